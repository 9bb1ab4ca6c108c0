#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>

// The built pv28d4n-sim as a child process: on a pseudo-terminal of its own
// or serving on a loopback TCP port. The test may keep a raw handle on the
// line (send, receive) or leave the line to a program under test.
class SimProcess {
public:
    enum class Line { Pty, Tcp };

    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts the simulator, reads the line it names and opens it.
    bool start(const QStringList& args = {}, Line line = Line::Pty);
    // Starts it for a program under test; the test keeps no handle. Over TCP
    // it serves on 127.0.0.1 at `tcpPort`, or at a free port when 0.
    bool startServing(const QStringList& args = {}, Line line = Line::Pty, quint16 tcpPort = 0);
    const QString& ptyPath() const { return ptyPath_; }
    // What a COM entry is mapped to: the pty's path, or tcp://127.0.0.1:PORT.
    QString lineAddress() const;
    quint16 tcpPort() const { return tcpPort_; }
    bool isRunning() const { return process_.state() == QProcess::Running; }
    qint64 processId() const { return process_.processId(); }
    // Why the simulator did not start, when it did not.
    QString problem() const { return problem_; }

    // SIGSTOP and SIGCONT: a line that is there but does not answer.
    void pause();
    void resume();

    // Starts it on a device of the test's own (--device); returns its first stdout line.
    QString startOnDevice(const QString& device, const QStringList& args = {});

    // The test's raw handle: the pty opened, or a connection to the TCP port.
    bool openLine();
    void closeLine();

    bool send(const QByteArray& bytes);
    // Waits until `count` bytes have come (or a generous time has passed) and returns what came.
    QByteArray receive(int count);
    // Everything that comes within `ms`; for checking that nothing is sent.
    QByteArray receiveFor(int ms);
    // Waits until the simulator closes the test's connection; false if it stays open.
    bool waitForHangUp();

    // Waits until the simulator's stderr (its --log) holds `text` at least `times` times.
    bool waitForLog(const QString& text, int times = 1);

    // SIGTERM (or SIGINT) and wait; returns the exit code, -1 on a crash or hang.
    int stop(int signal = 15);
    // Waits for the simulator to end by itself; returns the exit code, -1 on a crash or hang.
    int waitForExit();
    QString standardError() const { return stderr_; }

private:
    QString launch(const QStringList& args);
    bool openPty();
    bool connectTcp();

    QProcess process_;
    QString ptyPath_;
    quint16 tcpPort_ = 0;
    bool paused_ = false;
    QString problem_;
    QString stderr_;
    int fd_ = -1;
};

// Test-side CRC-16/MODBUS, bit by bit: a third implementation beside the
// simulator's table and the product's.
std::uint16_t modbusCrc(const QByteArray& bytes);
QByteArray withCrc(const QByteArray& body);
bool crcOk(const QByteArray& frame);
QByteArray hex(const char* text);
quint16 wordAt(const QByteArray& frame, int index);

#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>

// The built pv28d4n-sim as a child process, and the test's own raw handle on
// the pseudo-terminal it prints.
class SimProcess {
public:
    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts the simulator, reads its "PTY <path>" line and opens that path.
    bool start(const QStringList& args = {});
    const QString& ptyPath() const { return ptyPath_; }

    // Starts it on a device of the test's own (--device); returns its first stdout line.
    QString startOnDevice(const QString& device, const QStringList& args = {});

    bool openLine();
    void closeLine();

    bool send(const QByteArray& bytes);
    // Waits until `count` bytes have come (or a generous time has passed) and returns what came.
    QByteArray receive(int count);
    // Everything that comes within `ms`; for checking that nothing is sent.
    QByteArray receiveFor(int ms);

    // Waits until the simulator's stderr (its --log) holds `text` at least `times` times.
    bool waitForLog(const QString& text, int times = 1);

    // SIGTERM (or SIGINT) and wait; returns the exit code, -1 on a crash or hang.
    int stop(int signal = 15);
    // Waits for the simulator to end by itself; returns the exit code, -1 on a crash or hang.
    int waitForExit();
    QString standardError() const { return stderr_; }

private:
    QString launch(const QStringList& args);

    QProcess process_;
    QString ptyPath_;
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

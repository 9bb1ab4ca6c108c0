#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// A pseudo-terminal pair for serial tests: the program under test opens the
// slave device by its path, the test plays the far end on the master.
// Both ends start in raw mode. The helper keeps a slave descriptor of its own
// open, so that the master stays readable while the program has the port
// closed, and so that the line settings can be read back.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool IsOpen() const { return master_ >= 0; }
    QString SlavePath() const { return slavePath_; }
    int MasterFd() const { return master_; }
    int SlaveFd() const { return slave_; }

    // Writes all bytes, running the Qt event loop while the line is full so
    // that a reader in this thread can drain it. False on error or timeout.
    bool WriteMaster(const QByteArray& bytes, int timeoutMs = 5000);

    // Reads until `count` bytes have arrived or the wait is over, running the
    // Qt event loop meanwhile. Returns what arrived.
    QByteArray ReadMaster(qsizetype count, int timeoutMs = 5000);

    // Bytes waiting in the slave's input queue, not yet read by anybody.
    int SlaveInputQueued() const;

    // The line speed set on the slave, also for rates without a B constant.
    std::optional<int> SlaveBaudRate() const;

    // The far end goes away: the slave side is hung up.
    void CloseMaster();

private:
    int master_ = -1;
    int slave_ = -1;
    QString slavePath_;
};

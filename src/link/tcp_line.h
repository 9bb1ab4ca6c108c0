#pragma once

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QPointer>

#include "link/byte_line.h"

class QTcpSocket;
class QTimer;

namespace seriallink {

class ReadNotifierHold;

// A serial device server in "TCP server" mode: the bus's bytes, raw, on a TCP
// connection. The name look-up and the connection run on the event loop;
// Open() reports the outcome through Opened or OpenFailed later, and bytes
// written meanwhile are sent once connected. A connection the server closes
// or that breaks is a lost line, as an unplugged adapter is.
class TcpLine : public ByteLine {
    Q_OBJECT
public:
    // How long a connection may take before the server counts as not answering.
    static constexpr int kConnectTimeoutMs = 3000;

    TcpLine(const TcpAddress& address, QObject* parent);
    ~TcpLine() override;

    LineAddress Address() const override { return address_; }
    void Open(const LineSettings& settings) override;
    void Close() override;
    State CurrentState() const override { return state_; }
    // The server sets the rate of its serial side itself.
    bool ApplySettings(const LineSettings&) override { return state_ != State::Closed; }

    bool Write(const QByteArray& bytes) override;
    qint64 BytesToWrite() const override;
    void DiscardOutput() override { pending_.clear(); }
    qint64 BytesAvailable() const override;
    QByteArray ReadAll() override;
    void DiscardInput() override;
    QString ErrorString() const override { return errorString_; }

    // Tries a connection in the background; true once one is made, which
    // the next Open() then takes over.
    bool Returned() override;

    void HoldReads(std::chrono::milliseconds time) override;

private:
    QTcpSocket* Connect();
    void Drop(QPointer<QTcpSocket>& socket);
    void OnConnected();
    void OnSocketError(QAbstractSocket::SocketError error);
    void OnDisconnected();
    void OnConnectTimeout();
    void FailOpening(const LineFailure& failure);
    LineFailure FailureOf(QAbstractSocket::SocketError error, const QString& text) const;
    static void TuneConnection(QTcpSocket& socket);

    TcpAddress address_;
    State state_ = State::Closed;
    QPointer<QTcpSocket> socket_;
    QPointer<QTcpSocket> probe_;
    QElapsedTimer probeStarted_;
    QTimer* connectTimer_;
    ReadNotifierHold* readHold_;
    QByteArray pending_;
    QString errorString_;
};

}  // namespace seriallink

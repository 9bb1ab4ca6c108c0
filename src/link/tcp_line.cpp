#include "link/tcp_line.h"

#include <QTcpSocket>
#include <QTimer>
#ifdef Q_OS_WIN
#include <winsock2.h>
#include <mstcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include "link/read_notifier_hold.h"
#include "link/serial_log.h"

namespace seriallink {

namespace {

// A server that vanished without closing (power cut, cable pulled) is found
// by keep-alive probes: after 10 s of quiet, 3 probes 5 s apart.
constexpr int kKeepAliveIdleSeconds = 10;
constexpr int kKeepAliveIntervalSeconds = 5;
constexpr int kKeepAliveProbes = 3;
// Keep-alive only probes a quiet connection. While requests go out, a server
// that vanished leaves them unacknowledged, and the system would retransmit
// for a quarter of an hour before giving up; give up as soon as keep-alive would.
constexpr unsigned kUnacknowledgedTimeoutMs = 1000 * (kKeepAliveIdleSeconds + kKeepAliveIntervalSeconds * kKeepAliveProbes);

}  // namespace

TcpLine::TcpLine(const TcpAddress& address, QObject* parent)
    : ByteLine(parent),
      address_(address),
      connectTimer_(new QTimer(this)),
      readHold_(new ReadNotifierHold([this] { return socket_ && socket_->state() == QAbstractSocket::ConnectedState; }, this))
{
    connectTimer_->setSingleShot(true);
    connectTimer_->setInterval(kConnectTimeoutMs);
    connect(connectTimer_, &QTimer::timeout, this, &TcpLine::OnConnectTimeout);
}

TcpLine::~TcpLine()
{
    Drop(socket_);
    Drop(probe_);
}

QTcpSocket* TcpLine::Connect()
{
    auto* socket = new QTcpSocket(this);
    // Qt's buffer only grows while a handler runs a nested event loop; bound it.
    socket->setReadBufferSize(64 * 1024);
    socket->connectToHost(address_.host, address_.port);
    return socket;
}

void TcpLine::Drop(QPointer<QTcpSocket>& socket)
{
    if (!socket)
        return;
    socket->disconnect(this);
    socket->abort();
    // It may be the socket whose signal we are handling.
    socket->deleteLater();
    socket = nullptr;
}

void TcpLine::Open(const LineSettings&)
{
    if (state_ != State::Closed)
        return;
    pending_.clear();
    errorString_.clear();
    if (probe_ && probe_->state() == QAbstractSocket::ConnectedState) {
        socket_ = probe_;
        probe_ = nullptr;
        socket_->disconnect(this);
        state_ = State::Opening;
        OnConnected();
        return;
    }
    Drop(probe_);
    state_ = State::Opening;
    socket_ = Connect();
    connect(socket_, &QTcpSocket::connected, this, &TcpLine::OnConnected);
    connect(socket_, &QTcpSocket::errorOccurred, this, &TcpLine::OnSocketError);
    connectTimer_->start();
}

void TcpLine::Close()
{
    connectTimer_->stop();
    readHold_->End();
    Drop(socket_);
    pending_.clear();
    state_ = State::Closed;
}

void TcpLine::OnConnected()
{
    connectTimer_->stop();
    TuneConnection(*socket_);
    connect(socket_, &QTcpSocket::readyRead, this, &ByteLine::BytesArrived, Qt::UniqueConnection);
    connect(socket_, &QTcpSocket::disconnected, this, &TcpLine::OnDisconnected, Qt::UniqueConnection);
    connect(socket_, &QTcpSocket::errorOccurred, this, &TcpLine::OnSocketError, Qt::UniqueConnection);
    state_ = State::Open;
    if (!pending_.isEmpty()) {
        socket_->write(pending_);
        pending_.clear();
    }
    emit Opened();
    if (socket_ && socket_->bytesAvailable() > 0)
        emit BytesArrived();
}

// No Nagle delay: a request goes out as one segment at once. Keep-alive with
// Linux's own timing would notice a dead server after two hours, and
// unacknowledged requests after some fifteen minutes.
void TcpLine::TuneConnection(QTcpSocket& socket)
{
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
#ifdef Q_OS_WIN
    tcp_keepalive timing{1, kKeepAliveIdleSeconds * 1000, kKeepAliveIntervalSeconds * 1000};
    DWORD unused = 0;
    const auto descriptor = static_cast<SOCKET>(socket.socketDescriptor());
    WSAIoctl(descriptor, SIO_KEEPALIVE_VALS, &timing, sizeof timing, nullptr, 0, &unused, nullptr, nullptr);
    // Windows 10 1703 and later take the count as well; older ones keep 10.
    constexpr int kTcpKeepCount = 16;  // TCP_KEEPCNT, which MinGW's headers lack
    setsockopt(descriptor, IPPROTO_TCP, kTcpKeepCount, reinterpret_cast<const char*>(&kKeepAliveProbes),
               sizeof kKeepAliveProbes);
    constexpr int kTcpMaxRetransmit = 5;  // TCP_MAXRT, also missing there
    const DWORD retransmitSeconds = kUnacknowledgedTimeoutMs / 1000;
    setsockopt(descriptor, IPPROTO_TCP, kTcpMaxRetransmit, reinterpret_cast<const char*>(&retransmitSeconds),
               sizeof retransmitSeconds);
#else
    const auto descriptor = static_cast<int>(socket.socketDescriptor());
    setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleSeconds, sizeof kKeepAliveIdleSeconds);
    setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalSeconds, sizeof kKeepAliveIntervalSeconds);
    setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof kKeepAliveProbes);
    setsockopt(descriptor, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUnacknowledgedTimeoutMs, sizeof kUnacknowledgedTimeoutMs);
#endif
}

void TcpLine::OnSocketError(QAbstractSocket::SocketError error)
{
    if (!socket_)
        return;
    const LineFailure failure = FailureOf(error, socket_->errorString());
    qCWarning(lcSerial) << "tcp error" << LineAddressText(address_) << error << failure.text;
    if (state_ == State::Opening) {
        FailOpening(failure);
        return;
    }
    if (state_ == State::Open && socket_->state() != QAbstractSocket::ConnectedState) {
        errorString_ = failure.text;
        Close();
        emit Lost(failure);
    }
}

void TcpLine::OnDisconnected()
{
    if (state_ != State::Open)
        return;
    errorString_ = QStringLiteral("the server closed the connection");
    Close();
    emit Lost({LineFailureKind::Refused, errorString_});
}

void TcpLine::OnConnectTimeout()
{
    if (state_ == State::Opening)
        FailOpening({LineFailureKind::TimedOut, QStringLiteral("no answer within %1 ms").arg(kConnectTimeoutMs)});
}

void TcpLine::FailOpening(const LineFailure& failure)
{
    errorString_ = failure.text;
    Close();
    emit OpenFailed(failure);
}

LineFailure TcpLine::FailureOf(QAbstractSocket::SocketError error, const QString& text) const
{
    switch (error) {
    case QAbstractSocket::HostNotFoundError:
        return {LineFailureKind::Absent, text};
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::RemoteHostClosedError:
        return {LineFailureKind::Refused, text};
    case QAbstractSocket::NetworkError:
        return {LineFailureKind::Unreachable, text};
    case QAbstractSocket::SocketTimeoutError:
        return {LineFailureKind::TimedOut, text};
    case QAbstractSocket::SocketAccessError:
        return {LineFailureKind::NoPermission, text};
    default:
        return {LineFailureKind::Other, text};
    }
}

bool TcpLine::Write(const QByteArray& bytes)
{
    if (state_ == State::Closed) {
        errorString_ = QStringLiteral("not connected");
        return false;
    }
    if (state_ == State::Opening) {
        pending_.append(bytes);
        return true;
    }
    return socket_->write(bytes) == bytes.size();
}

qint64 TcpLine::BytesToWrite() const
{
    return pending_.size() + (socket_ ? socket_->bytesToWrite() : 0);
}

qint64 TcpLine::BytesAvailable() const
{
    return state_ == State::Open && socket_ ? socket_->bytesAvailable() : 0;
}

QByteArray TcpLine::ReadAll()
{
    return state_ == State::Open && socket_ ? socket_->readAll() : QByteArray();
}

void TcpLine::DiscardInput()
{
    ReadAll();
}

// A server sends the reply's bytes as they come off its serial side, often a
// few at a time: the socket's read notifier rests while they cannot all be
// there yet.
void TcpLine::HoldReads(std::chrono::milliseconds time)
{
    if (state_ == State::Open && socket_)
        readHold_->Start(*socket_, time);
}

bool TcpLine::Returned()
{
    if (state_ != State::Closed)
        return false;
    if (probe_ && probe_->state() == QAbstractSocket::ConnectedState)
        return true;
    // A server that does not answer is tried afresh, not waited for the minutes the system would wait.
    const bool probeGaveUp = probe_ && (probe_->state() == QAbstractSocket::UnconnectedState ||
                                        probeStarted_.hasExpired(kConnectTimeoutMs));
    if (!probe_ || probeGaveUp) {
        Drop(probe_);
        probeStarted_.start();
        probe_ = Connect();
        // A server that closes the probe it accepted is not back.
        connect(probe_, &QTcpSocket::disconnected, this, [this] { Drop(probe_); });
    }
    return false;
}

}  // namespace seriallink

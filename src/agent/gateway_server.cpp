/*
 * Serves a Modbus bus to TCP clients on up to two listening faces, RTU frames over TCP and Modbus
 * TCP. GatewayServer admits or refuses connections and keeps one GatewayConnection per admitted
 * client, keyed by the id BusPoller gave it. A connection cuts its byte stream into requests, and
 * each is refused, answered from a recent poll, or submitted to the poller. The result comes back
 * through ClientFinished to Finish, which answers in the client's framing and then looks for its
 * next request. A client has at most one request on the bus, so replies leave in the order of the
 * requests. Connections report through the server's signals, and Forget is the common way out for
 * a client that ends while the server runs.
 */
#include "agent/gateway_server.h"

#include <QHostInfo>
#include <QLoggingCategory>
#include <QTcpSocket>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "agent/bus_poller.h"
#include "agent/metrics_exporter.h"
#include "gateway/mbap_frames.h"
#include "gateway/mbap_request_parser.h"
#include "gateway/poll_replies.h"
#include "gateway/request_shapes.h"
#include "gateway/rtu_request_framer.h"
#include "model/register_map.h"
#include "protocol/byte_view.h"

Q_LOGGING_CATEGORY(lcGateway, "pv28d4n.agent.gateway")

namespace agent {

namespace {

// TCP keeps no silences between an RTU client's frames: bytes that start no
// frame and are followed by nothing for this long are dropped.
constexpr std::chrono::milliseconds kClientPause(100);
// What the socket holds for a client that has a request on the bus: enough
// for a few requests sent ahead, and TCP holds the sender back beyond it.
constexpr qint64 kSocketReadBuffer = 4096;

// In Modbus, address 0 is a write meant for all devices on the line, and none of them replies. The
// code below therefore treats it apart from the start, when judging a request, to the end, when
// counting and answering it.
constexpr std::uint8_t kBroadcastAddress = 0;

// A client that went away without a word (its computer off, its cable cut)
// is found by TCP within about a minute: the first probe after 30 s of
// silence, then one every 10 s, and 3 unanswered end the connection.
constexpr int kKeepAliveIdleS = 30;
constexpr int kKeepAliveIntervalS = 10;
constexpr int kKeepAliveProbes = 3;

// KeepAliveOption only switches probing on; the timings go straight to the socket through its
// descriptor, so the socket must already be connected. An option the system does not accept leaves
// its own default in place.
void KeepAlive(QTcpSocket& socket)
{
    socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    const int fd = static_cast<int>(socket.socketDescriptor());
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleS, sizeof kKeepAliveIdleS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalS, sizeof kKeepAliveIntervalS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof kKeepAliveProbes);
}

// An IPv4 client of a dual-stack server as the IPv4 address it is.
QString PeerAddressText(const QTcpSocket& socket)
{
    const QHostAddress address = socket.peerAddress();
    bool isV4 = false;
    // The conversion also accepts an IPv4 address mapped into IPv6. Access lists, write rules and
    // log lines thus see one form of a peer, whichever way the server socket is bound.
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

// An empty allow list means the built-in default networks, not that no one or everyone may
// connect.
gateway::AccessList AccessListOf(const GatewayConfig& config)
{
    const std::vector<std::string> written = config.allow.empty() ? gateway::DefaultAllowList() : config.allow;
    std::vector<gateway::IpNetwork> networks;
    for (const std::string& text : written) {
        // The file's reading has refused any entry that is not a network.
        if (const gateway::NetworkParse parse = gateway::ParseNetwork(text); parse.network)
            networks.push_back(*parse.network);
    }
    return gateway::AccessList(std::move(networks));
}

QString RegistersText(const gateway::RegisterWrite& write)
{
    QStringList values;
    for (const std::uint16_t value : write.values)
        values.append(QString::number(value));
    if (write.values.size() == 1)
        return QStringLiteral("register %1 = %2").arg(write.first).arg(values.first());
    // The last register is first + count - 1: three values from register 10 read "registers 10 to
    // 12 = 1, 2, 3".
    return QStringLiteral("registers %1 to %2 = %3").arg(write.first).arg(write.first + write.values.size() - 1).arg(values.join(QStringLiteral(", ")));
}

// The texts name the configuration key behind the refusal, so that the log line tells which
// setting to look at. None has no text, because RefuseWrite returns before logging it.
QString WriteRefusalText(gateway::WriteRefusal refusal)
{
    switch (refusal) {
    case gateway::WriteRefusal::WritesOff:
        return QStringLiteral("writes are not allowed (allow_writes)");
    case gateway::WriteRefusal::Client:
        return QStringLiteral("the client is not in write_clients");
    case gateway::WriteRefusal::AddressChange:
        return QStringLiteral("address changes are not allowed (address_changes)");
    case gateway::WriteRefusal::Unit:
        return QStringLiteral("the address is not in write_units");
    case gateway::WriteRefusal::Broadcast:
        return QStringLiteral("a broadcast writes every address, and write_units does not hold them all");
    case gateway::WriteRefusal::None:
        break;
    }
    return {};
}

gateway::WriteRules WriteRulesOf(const GatewayConfig& config)
{
    // Without write_clients the rules get no list at all; a key that is present but holds no
    // networks gives them an empty list. The two cases stay distinct up to WriteRules, so do not
    // merge them into one empty list here.
    std::optional<gateway::AccessList> writers;
    if (config.writeClients) {
        std::vector<gateway::IpNetwork> networks;
        for (const std::string& text : *config.writeClients) {
            if (const gateway::NetworkParse parse = gateway::ParseNetwork(text); parse.network)
                networks.push_back(*parse.network);
        }
        writers = gateway::AccessList(std::move(networks));
    }
    return gateway::WriteRules(config.allowWrites, std::move(writers), config.writeUnits, config.addressChanges);
}

// Finds the value a write puts into the address register, also when that register lies inside a
// longer block; nullopt when the block does not cover it.
std::optional<std::uint16_t> NewAddress(const gateway::RegisterWrite& write)
{
    // If the address register were 5, a write of four values from register 3 would give offset 2,
    // hence the third value. A write from register 6 would wrap around in this unsigned
    // subtraction, which is why the next line compares the registers before it trusts the offset.
    const std::size_t offset = model::kAddressRegister - write.first;
    if (model::kAddressRegister < write.first || offset >= write.values.size())
        return std::nullopt;
    return write.values[offset];
}

}  // namespace

const char* GatewayFaceName(GatewayFace face)
{
    return face == GatewayFace::RtuOverTcp ? "rtu_over_tcp" : "modbus_tcp";
}

// Short fixed names, one for each reason. The empty string after the switch is reached only by a
// value outside the enumeration.
const char* GatewayRefusalName(GatewayRefusal refusal)
{
    switch (refusal) {
    case GatewayRefusal::Write:
        return "write";
    case GatewayRefusal::Function:
        return "function";
    case GatewayRefusal::Line:
        return "line";
    case GatewayRefusal::Malformed:
        return "malformed";
    case GatewayRefusal::Client:
        return "client";
    case GatewayRefusal::Capacity:
        return "capacity";
    }
    return "";
}

// One client: its socket, the framing of its face, and its one request on
// the bus, if any.
class GatewayConnection : public QObject {
public:
    // The connection must be put into the server's map before TakeRequests is first called on it,
    // because a request can already end in Forget, which removes it from there. The constructor
    // itself reads no requests.
    GatewayConnection(GatewayServer& server, GatewayFace face, QTcpSocket* socket, int client)
        : server_(server), face_(face), socket_(socket), client_(client)
    {
        // The connection owns the socket from here on: deleting the connection deletes the socket
        // with it.
        socket_->setParent(this);
        socket_->setReadBufferSize(kSocketReadBuffer);
        peerAddress_ = PeerAddressText(*socket_);
        address_ = gateway::ParseIpAddress(peerAddress_.toStdString());
        peer_ = QStringLiteral("%1:%2").arg(peerAddress_).arg(socket_->peerPort());
        KeepAlive(*socket_);
        qCInfo(lcGateway, "bus %s: gateway %s client %s connected", qUtf8Printable(server_.BusText()), GatewayFaceName(face_), qUtf8Printable(peer_));
        // The server's signals reach all its connections, so each one filters by its own atWork_.
        // A request restarts the idle time even when it is refused or answered from a poll; bytes
        // that form no request do not.
        connect(&server_, &GatewayServer::Requested, this, [this] {
            if (atWork_) {
                ++requests_;
                WaitForRequest();
            }
        });
        connect(&server_, &GatewayServer::Refused, this, [this] { refusals_ += atWork_ ? 1 : 0; });
        const int idleTimeoutS = server_.Config().idleTimeoutS;
        idle_.setSingleShot(true);
        // A time-out of 0 gives an interval of 0, which WaitForRequest takes as "no limit" and
        // does not start.
        idle_.setInterval(std::chrono::seconds(idleTimeoutS));
        connect(&idle_, &QTimer::timeout, this, [this, idleTimeoutS] {
            Close(QStringLiteral("by the gateway after %1 s without a request").arg(idleTimeoutS));
        });
        // Started at once, so that a client that connects and asks nothing is closed too.
        WaitForRequest();
        pause_.setSingleShot(true);
        pause_.setInterval(kClientPause);
        connect(&pause_, &QTimer::timeout, this, [this] { TakeRequests(true); });
        connect(socket_, &QTcpSocket::readyRead, this, [this] { TakeRequests(false); });
        // The socket's own end, as opposed to Close: closedBy_ keeps its initial text, and the log
        // names the client as the one who closed.
        connect(socket_, &QTcpSocket::disconnected, this, [this] { server_.Forget(this); });
    }

    GatewayFace Face() const { return face_; }
    int Client() const { return client_; }

    // Works through the requests at hand until one goes on the bus, none is whole, or the
    // connection closes. With paused set, which only the pause timer does, the RTU framer is told
    // that no more bytes followed.
    void TakeRequests(bool paused)
    {
        const AtWork atWork(*this);
        // Requests sent ahead that are refused or answered from a poll are handled one after the
        // other here. The first that needs the bus ends the loop, and those behind it wait in the
        // framer or the socket, which keeps the replies in order.
        while (!onBus_ && !closing_) {
            const bool handled = face_ == GatewayFace::RtuOverTcp ? TakeRtuRequest(paused) : TakeMbapRequest();
            if (!handled)
                break;
        }
        // Part of a frame is left over. Each arrival of bytes restarts the timer, so it runs out
        // only after a full pause without any. While a request is on the bus it stays off, since
        // the leftover may well be a whole request not yet looked at.
        if (face_ == GatewayFace::RtuOverTcp && !onBus_ && !paused && rtu_.Buffered() > 0)
            pause_.start();
        // A slow bus must not count as the client's idleness; Finish starts the idle time again.
        if (onBus_)
            idle_.stop();
    }

    // Takes the result of the request PutOnBus submitted. onBus_ is cleared first, or the
    // TakeRequests at the end would do nothing. That call is queued so that the next request is
    // submitted from the event loop, not from inside the poller's ClientFinished signal, and it
    // lapses if the connection is deleted before.
    void Finish(const master::Result& result)
    {
        const AtWork atWork(*this);
        onBus_ = false;
        WaitForRequest();
        LogWrite(result);
        // Exactly one count at most follows: a line failure is a refusal, broadcast or not; no
        // bytes from an addressed sensor is a time-out; any bytes, an exception reply included,
        // are a reply. A broadcast that went out is counted as neither of the last two.
        const bool broadcast = !result.request.isEmpty() && std::uint8_t(result.request[0]) == kBroadcastAddress;
        // A broadcast awaits no reply: it neither times out nor is answered.
        if (result.outcome == master::Outcome::LineFailed)
            emit server_.Refused(face_, GatewayRefusal::Line);
        else if (result.reply.isEmpty() && !broadcast)
            emit server_.TimedOut(face_);
        else if (!broadcast)
            emit server_.Replied(face_);
        if (face_ == GatewayFace::RtuOverTcp)
            AnswerRtu(result);
        else
            AnswerMbap(result);
        // What the client sent meanwhile waited in the socket.
        QMetaObject::invokeMethod(this, [this] { TakeRequests(false); }, Qt::QueuedConnection);
    }

    // The order matters: Detach comes before abort, so that the socket's disconnected signal no
    // longer leads to Forget, which is then called once, here. The object lives on until the event
    // loop deletes it, so a caller further up the stack may still return through it.
    void Close(const QString& closedBy = QStringLiteral("by the gateway"))
    {
        closedBy_ = closedBy;
        Detach();
        socket_->abort();
        server_.Forget(this);
    }

    // The client has closed its end: the socket would say so at a later
    // turn of the event loop, when it reads the end of the stream.
    bool PeerClosed() const
    {
        if (socket_->state() != QAbstractSocket::ConnectedState)
            return true;
        char byte = 0;
        // Looks at one byte without taking it and without waiting. Only 0 means the end of the
        // stream: 1 means unread data, and -1, as when nothing has arrived, also counts as still
        // open.
        return ::recv(static_cast<int>(socket_->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }

    // Nothing from the socket reaches the server any more.
    void Detach()
    {
        // Ends the loop in TakeRequests and keeps WaitForRequest from starting the idle timer
        // again. Calling Detach twice does no harm, which Close relies on, as Forget calls it once
        // more.
        closing_ = true;
        pause_.stop();
        idle_.stop();
        socket_->disconnect(this);
    }

    // Who closed it, and what the client asked meanwhile.
    void LogClosed(const QString& closedBy) const
    {
        // An empty argument stands for the reason kept in closedBy_; the server's destructor
        // passes its own instead.
        qCInfo(lcGateway, "bus %s: gateway %s client %s closed %s: %d requests, %d refused", qUtf8Printable(server_.BusText()), GatewayFaceName(face_),
               qUtf8Printable(peer_), qUtf8Printable(closedBy.isEmpty() ? closedBy_ : closedBy), requests_, refusals_);
    }

private:
    // While it is set, the server's Requested and Refused signals are this
    // client's, and counted for its log line at close.
    class AtWork {
    public:
        // The former value is put back at the end rather than false, so that a scope inside
        // another does not end the outer one's counting.
        explicit AtWork(GatewayConnection& connection) : connection_(connection), was_(connection.atWork_) { connection_.atWork_ = true; }
        ~AtWork() { connection_.atWork_ = was_; }
        AtWork(const AtWork&) = delete;
        AtWork& operator=(const AtWork&) = delete;

    private:
        GatewayConnection& connection_;
        bool was_;
    };

    // The client has nothing on the bus: it is idle from now on, until its
    // next request.
    void WaitForRequest()
    {
        // start() on a running timer begins the interval anew, so each call grants the full idle
        // time again.
        if (idle_.interval() > 0 && !closing_)
            idle_.start();
    }

    // Reads what fits into the framer, one chunk at a time, until a request
    // is whole or the socket is empty.
    template <typename Framing>
    bool Fill(Framing& framing, std::size_t capacity)
    {
        // Reads no more than the framer may still hold: with a capacity of 256 and 6 bytes
        // buffered, at most 250. The rest stays in the socket, whose limited buffer slows the
        // sender down. The signed type makes a framer filled beyond its capacity show up as no
        // room instead of a huge number.
        const qint64 room = static_cast<qint64>(capacity - framing.Buffered());
        if (room <= 0 || socket_->bytesAvailable() == 0)
            return false;
        const QByteArray chunk = socket_->read(room);
        framing.Feed(protocol::ByteView(chunk));
        return !chunk.isEmpty();
    }

    // Returns true when a request was taken off the stream, whatever became of it, and false when
    // there is none to take; TakeRequests goes on or stops by this.
    bool TakeRtuRequest(bool paused)
    {
        std::optional<std::vector<std::uint8_t>> frame;
        // The framer is asked before the socket is read, because an earlier chunk may have left a
        // whole further request in it.
        while (!(frame = rtu_.Next(false))) {
            if (!Fill(rtu_, gateway::kLongestRtuFrame))
                break;
        }
        // Only after the silence may the framer settle what its remaining bytes are; before it,
        // they could be the start of a frame still on its way.
        if (!frame && paused)
            frame = rtu_.Next(true);
        if (!frame)
            return false;
        // The pause belonged to the bytes of this frame. If others are left behind it,
        // TakeRequests starts a new one for them.
        pause_.stop();
        emit server_.Requested(face_);
        // The frame without its address byte in front and its two checksum bytes at the end: of an
        // 8-byte read request, the 5 bytes from offset 1 to 5.
        const std::span<const std::uint8_t> pdu = std::span<const std::uint8_t>(*frame).subspan(1, frame->size() - 3);
        const std::uint8_t address = (*frame)[0];
        // Writes are judged before the poll cache and the bus are touched. The connection stays
        // open after a refusal, and the next request is taken as usual.
        if (RefuseWrite(address, pdu)) {
            // A broadcast is never answered, a refused one neither.
            if (address != kBroadcastAddress)
                Send(protocol::CopyBytes<QByteArray>(gateway::RtuExceptionReply(address, pdu[0], gateway::kIllegalFunction)));
            return true;
        }
        if (address == kBroadcastAddress && !gateway::IsWrite(gateway::ClassifyRequest(pdu))) {
            // No sensor answers a read at address 0: as on the line, nothing comes back.
            emit server_.Refused(face_, GatewayRefusal::Function);
            return true;
        }
        if (const auto cached = server_.ReplyFromPoll(address, pdu)) {
            emit server_.AnsweredFromPoll(face_);
            Send(protocol::CopyBytes<QByteArray>(*cached));
            return true;
        }
        PutOnBus(*frame);
        return true;
    }

    // Same contract as TakeRtuRequest. There is no pause here: a Modbus TCP header carries the
    // length of its frame, so an unfinished one simply waits for more bytes.
    bool TakeMbapRequest()
    {
        std::optional<gateway::MbapRequest> request;
        while (!(request = mbap_.Next()) && mbap_.Fault() == gateway::MbapFault::None) {
            if (!Fill(mbap_, gateway::kLongestMbapFrame))
                break;
        }
        // Once a header is wrong, the place where the next frame begins is unknown, so the stream
        // cannot be picked up again and the connection ends.
        if (mbap_.Fault() != gateway::MbapFault::None) {
            emit server_.Refused(face_, GatewayRefusal::Malformed);
            qCInfo(lcGateway, "bus %s: gateway client %s closed: its Modbus TCP header cannot be trusted", qUtf8Printable(server_.BusText()),
                   qUtf8Printable(peer_));
            Close();
            return false;
        }
        if (!request)
            return false;
        emit server_.Requested(face_);
        // A request whose length cannot be told from its function is not put on the bus; it gets
        // the illegal function exception.
        const gateway::PduLength length = gateway::RequestPduLength(request->pdu);
        const bool unknown = length.status != gateway::PduLength::Status::Known;
        // Only a write may go to unit 0, as a broadcast: a read there has no
        // sensor to answer it, and is refused as a function unit 0 does not serve.
        const bool readAtBroadcast = request->unitId == kBroadcastAddress && !gateway::IsWrite(gateway::ClassifyRequest(request->pdu));
        if (unknown || readAtBroadcast)
            emit server_.Refused(face_, GatewayRefusal::Function);
        // The order of the tests keeps the count right: the first two were counted above, and
        // RefuseWrite, which counts its own refusals, is not called for them.
        if (unknown || readAtBroadcast || RefuseWrite(request->unitId, request->pdu)) {
            // Every Modbus TCP request gets an answer, at unit 0 too: its
            // client waits for one.
            Send(protocol::CopyBytes<QByteArray>(gateway::MbapExceptionReply(request->transactionId, request->unitId, request->pdu[0], gateway::kIllegalFunction)));
            return true;
        }
        if (const auto cached = server_.ReplyFromPoll(request->unitId, request->pdu)) {
            emit server_.AnsweredFromPoll(face_);
            Send(protocol::CopyBytes<QByteArray>(*gateway::MbapReplyFromRtu(request->transactionId, request->unitId, *cached)));
            return true;
        }
        // Kept for AnswerMbap, since the RTU frame sent on the bus has no transaction id and the
        // reply must carry the one the client chose.
        mbapAsked_ = *request;
        PutOnBus(gateway::RtuFrameFor(*request));
        return true;
    }

    // A write the rules refuse is counted, and logged once per client and reason.
    bool RefuseWrite(std::uint8_t unit, std::span<const std::uint8_t> pdu)
    {
        // Requests of all kinds pass through here; None lets the caller go on. The client is
        // judged by the address parsed when it connected.
        const gateway::WriteRefusal refusal = server_.JudgeWrite(gateway::ClassifyRequest(pdu), unit, address_);
        if (refusal == gateway::WriteRefusal::None)
            return false;
        emit server_.Refused(face_, GatewayRefusal::Write);
        // The log gets the peer with its port for the text and without it for the memory of what
        // was said, so a client that reconnects from another port is not logged anew.
        server_.LogRefusedWrite(peer_, peerAddress_, unit, refusal);
        return true;
    }

    // Takes a whole RTU frame, address and checksum included, from either face. Both faces have
    // judged the write rules before calling it; nothing is checked again here.
    void PutOnBus(const std::vector<std::uint8_t>& frame)
    {
        master::Request request;
        request.bytes = protocol::CopyBytes<QByteArray>(frame);
        // The shape of the reply is derived from the request, so the master can tell what to
        // expect for it.
        request.expected = gateway::ReplyShapeFor(frame);
        request.broadcast = frame[0] == kBroadcastAddress;
        // What the polls read may change with a write: no answers from them until the next.
        if (gateway::IsWrite(gateway::ClassifyRequest(std::span<const std::uint8_t>(frame).subspan(1, frame.size() - 3))))
            server_.Poller().ForgetPoll(frame[0]);
        // From here until Finish, TakeRequests takes nothing more from this client, which keeps to
        // the poller's limit of one request per client.
        onBus_ = true;
        server_.Poller().SubmitForClient(client_, request);
    }

    // Each write is logged with what came of it; an address change the
    // sensor took is a warning, since the agent does not follow it.
    void LogWrite(const master::Result& result)
    {
        const QByteArray& frame = result.request;
        // The shortest frame with a function code has 4 bytes: address, function and two checksum
        // bytes. Anything shorter, an empty request too, would leave no function code to look at
        // below.
        if (frame.size() < 4)
            return;
        const std::span<const std::uint8_t> pdu = protocol::ByteView(frame).subspan(1, std::size_t(frame.size()) - 3);
        const std::optional<gateway::RegisterWrite> write = gateway::WrittenRegisters(pdu);
        if (!write)
            return;
        const int address = std::uint8_t(frame[0]);
        const std::optional<std::uint16_t> newAddress = NewAddress(*write);
        if (address == kBroadcastAddress) {
            LogBroadcastWrite(result, *write, newAddress);
            return;
        }
        // Only a reply with the outcome Answered proves that the sensor took the new address;
        // after silence or a damaged reply the log line alone remains, without the warning.
        const bool taken = result.outcome == master::Outcome::Answered;
        qCInfo(lcGateway, "bus %s: gateway client %s writes %s at address %d: %s", qUtf8Printable(server_.BusText()), qUtf8Printable(peer_),
               qUtf8Printable(RegistersText(*write)), address, qUtf8Printable(OutcomeText(result)));
        if (newAddress && taken) {
            qCWarning(lcGateway,
                      "bus %s: address change through the gateway: client %s gave %s the address %d; the agent goes on polling the "
                      "addresses its file names, so %s",
                      qUtf8Printable(server_.BusText()), qUtf8Printable(peer_), qUtf8Printable(server_.SensorText(address)), int(*newAddress),
                      qUtf8Printable(server_.PollsAfterAddressChange(address, *newAddress)));
        }
    }

    void LogBroadcastWrite(const master::Result& result, const gateway::RegisterWrite& write, std::optional<std::uint16_t> newAddress)
    {
        // Nobody confirms a broadcast, so having gone out is all that can be known, and it is
        // enough for the warning about a changed address.
        const bool sent = result.outcome != master::Outcome::LineFailed;
        qCInfo(lcGateway, "bus %s: gateway client %s writes %s at every address (a broadcast, which no sensor answers): %s",
               qUtf8Printable(server_.BusText()), qUtf8Printable(peer_), qUtf8Printable(RegistersText(write)),
               sent ? "sent" : "not sent, the line is down");
        if (newAddress && sent)
            qCWarning(lcGateway,
                      "bus %s: address change through the gateway: client %s gave every sensor the address %d by a broadcast; the agent goes "
                      "on polling the addresses its file names",
                      qUtf8Printable(server_.BusText()), qUtf8Printable(peer_), int(*newAddress));
    }

    static QString OutcomeText(const master::Result& result)
    {
        switch (result.outcome) {
        case master::Outcome::Answered:
            return QStringLiteral("done");
        case master::Outcome::LineFailed:
            return QStringLiteral("not sent, the line is down");
        case master::Outcome::NoReply:
            return QStringLiteral("no reply");
        case master::Outcome::Exception:
            // Two hexadecimal digits, padded with a zero: code 2 is written as "exception 02".
            return QStringLiteral("exception %1").arg(int(result.check.exceptionCode.value_or(0)), 2, 16, QLatin1Char('0'));
        default:
            return QStringLiteral("a damaged reply");
        }
    }

    // Out at once, not at the event loop's next turn: a client waits for it.
    void Send(const QByteArray& bytes)
    {
        socket_->write(bytes);
        socket_->flush();
    }

    void AnswerRtu(const master::Result& result)
    {
        // As a serial server does: the bytes as they came, or none.
        if (!result.reply.isEmpty())
            Send(result.reply);
    }

    // Unlike the RTU face, this one sends something for each result: an echo, the translated
    // reply, or an exception when there is neither.
    void AnswerMbap(const master::Result& result)
    {
        // Set by TakeMbapRequest before the request went on the bus. No other request can have
        // replaced it, because none is taken while onBus_ is set.
        const gateway::MbapRequest& asked = *mbapAsked_;
        const bool lineFailed = result.outcome == master::Outcome::LineFailed;
        std::optional<std::vector<std::uint8_t>> reply;
        // A broadcast once it has gone out, and an address change once the
        // sensor confirmed it in its own form, get the standard write echo.
        if (!lineFailed && (asked.unitId == kBroadcastAddress || gateway::ConfirmsAddressChange(asked.pdu, protocol::ByteView(result.reply))))
            reply = gateway::MbapWriteEcho(asked.transactionId, asked.unitId, asked.pdu);
        else if (!lineFailed && !result.reply.isEmpty())
            reply = gateway::MbapReplyFromRtu(asked.transactionId, asked.unitId, protocol::ByteView(result.reply));
        if (!reply) {
            // Tells the client whether the line itself was down or the line was up and no usable
            // reply came from the sensor.
            const std::uint8_t code = result.outcome == master::Outcome::LineFailed ? gateway::kGatewayPathUnavailable
                                                                                     : gateway::kGatewayTargetFailedToRespond;
            reply = gateway::MbapExceptionReply(asked.transactionId, asked.unitId, asked.pdu[0], code);
        }
        Send(protocol::CopyBytes<QByteArray>(*reply));
    }

    GatewayServer& server_;
    GatewayFace face_;
    QTcpSocket* socket_;
    int client_;
    QString peer_;
    QString peerAddress_;
    // Parsed once from peerAddress_ and handed to the write rules with each request.
    std::optional<gateway::IpAddress> address_;
    gateway::RtuRequestFramer rtu_;
    gateway::MbapRequestParser mbap_;
    std::optional<gateway::MbapRequest> mbapAsked_;
    bool onBus_ = false;
    // Set by Detach and not cleared again: the connection is on its way out.
    bool closing_ = false;
    QTimer pause_;
    QTimer idle_;
    bool atWork_ = false;
    int requests_ = 0;
    int refusals_ = 0;
    // Holds unless Close puts another reason in its place.
    QString closedBy_ = QStringLiteral("by the client");
};

// The lists are built from config_, not from the parameter, which has been moved from by then;
// config_ must therefore stay declared before them. The poller is held by reference and must
// outlive the server, whose destructor still calls it.
GatewayServer::GatewayServer(GatewayConfig config, BusPoller& poller, QObject* parent)
    : QObject(parent), config_(std::move(config)), poller_(poller), allow_(AccessListOf(config_)), writeRules_(WriteRulesOf(config_))
{
    connect(&poller_, &BusPoller::ClientFinished, this, &GatewayServer::OnClientFinished);
}

// Does by hand what Forget does, because Forget would erase from the map under this loop and
// delete only later. The poller lets go of each client first, then Detach silences the socket so
// that its closing cannot call back into the server, and the connection is deleted at once.
GatewayServer::~GatewayServer()
{
    for (const auto& [client, connection] : connections_) {
        poller_.RemoveClient(client);
        connection->LogClosed(QStringLiteral("by the gateway, which stops"));
        connection->Detach();
        delete connection;
    }
}

QString GatewayServer::BusText() const
{
    return QString::fromStdString(BusLabel(poller_.Config()));
}

QString GatewayServer::SensorText(int address) const
{
    if (const SensorConfig* sensor = PolledSensorAt(address))
        return QStringLiteral("the sensor %1 (address %2)").arg(QString::fromStdString(sensor->name)).arg(address);
    // The comma at the end belongs to the sentence of the address change warning, where the new
    // address follows this text.
    return QStringLiteral("the sensor at address %1, which the file does not name,").arg(address);
}

// Returns the first sensor with that address, or null. The pointer leads into the poller's
// configuration, so use it at once and do not keep it: ReplaceSensors may change what it points
// to.
const SensorConfig* GatewayServer::PolledSensorAt(int address) const
{
    for (const SensorConfig& sensor : poller_.Config().sensors) {
        if (sensor.address == address)
            return &sensor;
    }
    return nullptr;
}

// The polls follow the file, not the sensor: what is polled at the old
// address loses its sensor, and what is polled at the new one reads it.
QString GatewayServer::PollsAfterAddressChange(int from, int to) const
{
    const SensorConfig* polledAtFrom = PolledSensorAt(from);
    const SensorConfig* polledAtTo = PolledSensorAt(to);
    if (!polledAtFrom && !polledAtTo)
        return QStringLiteral("its polls do not change: it names neither address %1 nor address %2").arg(from).arg(to);
    // With a sensor A polled at 3 and nothing at 7, a change from 3 to 7 reads "the sensor A
    // (address 3) goes unavailable, and nothing is polled at address 7".
    QStringList outcomes;
    if (polledAtFrom)
        outcomes << QStringLiteral("the sensor %1 (address %2) goes unavailable").arg(QString::fromStdString(polledAtFrom->name)).arg(from);
    if (polledAtTo)
        outcomes << QStringLiteral("the sensor %1 (address %2) is read from this sensor from now on").arg(QString::fromStdString(polledAtTo->name)).arg(to);
    else
        outcomes << QStringLiteral("nothing is polled at address %1").arg(to);
    return outcomes.join(QStringLiteral(", and "));
}

// Tries each configured face even if the one before it failed, and returns true only if all of
// them listen; with none configured that is true as well. The error must not be null: failures are
// appended to it, joined by "; ".
bool GatewayServer::Listen(std::string* error)
{
    const std::pair<GatewayFace, std::string> faces[] = {{GatewayFace::RtuOverTcp, config_.rtuOverTcp}, {GatewayFace::ModbusTcp, config_.modbusTcp}};
    bool all = true;
    for (const auto& [face, listen] : faces) {
        if (listen.empty())
            continue;
        std::string faceError;
        const bool listening = ListenOn(face, listen, &faceError);
        emit FaceListening(face, listening);
        if (!listening)
            *error += (all ? "" : "; ") + faceError;
        all = all && listening;
    }
    return all;
}

// An entry gets into servers_ only once its server listens, so equal counts mean that no
// configured face is missing. With no face configured, 0 equals 0 and the answer is true.
bool GatewayServer::Listening() const
{
    const std::size_t faces = (config_.rtuOverTcp.empty() ? 0 : 1) + (config_.modbusTcp.empty() ? 0 : 1);
    return servers_.size() == faces;
}

// Opens one face. On failure the error is replaced, false returned, and the half-made server goes
// away with its pointer, leaving servers_ as it was.
bool GatewayServer::ListenOn(GatewayFace face, const std::string& listen, std::string* error)
{
    const std::optional<ListenAddress> parsed = ParseListenAddress(listen);
    const QString where = QString::fromStdString(listen);
    if (!parsed) {
        *error = "gateway " + std::string(GatewayFaceName(face)) + ": '" + listen + "' is not HOST:PORT";
        return false;
    }
    QHostAddress host(QString::fromStdString(parsed->host));
    if (host.isNull()) {
        // Only a host that is not a literal address is looked up. The lookup blocks the calling
        // thread until it is done, and the first address found is the one used.
        const QHostInfo found = QHostInfo::fromName(QString::fromStdString(parsed->host));
        if (found.addresses().isEmpty()) {
            *error = "gateway " + std::string(GatewayFaceName(face)) + ": no address for host '" + parsed->host + "'";
            return false;
        }
        host = found.addresses().first();
    }
    auto server = std::make_unique<QTcpServer>();
    if (!server->listen(host, static_cast<quint16>(parsed->port))) {
        *error = "gateway " + std::string(GatewayFaceName(face)) + " on " + listen + ": " + server->errorString().toStdString();
        return false;
    }
    server->setMaxPendingConnections(kMostClientsPerFace);
    connect(server.get(), &QTcpServer::newConnection, this, [this, face] { OnNewConnection(face); });
    servers_[face] = std::move(server);
    qCInfo(lcGateway, "bus %s: gateway %s at %s%s", qUtf8Printable(BusText()), GatewayFaceName(face), qUtf8Printable(where),
           config_.allowWrites ? ", writes allowed" : "");
    // Reports the face with zero clients, so listeners have a value before the first client comes.
    emit ClientsChanged(face, 0);
    return true;
}

int GatewayServer::ClientsOn(GatewayFace face) const
{
    return static_cast<int>(std::count_if(connections_.begin(), connections_.end(), [face](const auto& entry) { return entry.second->Face() == face; }));
}

// One signal can stand for several waiting connections, so they are taken until none is left. Each
// ends as a client or is aborted and deleted.
void GatewayServer::OnNewConnection(GatewayFace face)
{
    QTcpServer& server = *servers_.at(face);
    while (QTcpSocket* socket = server.nextPendingConnection()) {
        // A connection reset before it was taken (a port scan) has no peer
        // left: it is neither a client nor a refusal.
        if (socket->peerAddress().isNull()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const QString peer = PeerAddressText(*socket);
        const std::optional<gateway::IpAddress> address = gateway::ParseIpAddress(peer.toStdString());
        std::optional<GatewayRefusal> refusal;
        // The allow list comes first: a peer outside it is refused as such even when the face is
        // full, and does not set off the clearing of closed clients in HasRoomOn.
        if (!address || !allow_.Allows(*address))
            refusal = GatewayRefusal::Client;
        else if (!HasRoomOn(face))
            refusal = GatewayRefusal::Capacity;
        if (refusal) {
            emit Refused(face, *refusal);
            LogRefusedConnection(face, peer, *refusal);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const int client = poller_.AddClient();
        auto* connection = new GatewayConnection(*this, face, socket, client);
        // Entered before the first TakeRequests, which may close the connection and have Forget
        // take it out again; entered afterwards, a connection about to be deleted would stay in
        // the map.
        connections_[client] = connection;
        emit ClientsChanged(face, ClientsOn(face));
        // Bytes may have arrived before the connection listened for readyRead, and no further
        // signal need come for them.
        connection->TakeRequests(false);
    }
}

void GatewayServer::LogRefusedConnection(GatewayFace face, const QString& peer, GatewayRefusal refusal)
{
    // Bounded: a scan from many addresses is not remembered without end.
    constexpr std::size_t kMostRemembered = 1000;
    // The size is tested first, so at the limit nothing more is inserted or logged. The key is the
    // face and the address, so a peer refused on both faces is logged once for each.
    if (refusalsLogged_.size() >= kMostRemembered || !refusalsLogged_.insert({face, peer}).second)
        return;
    if (refusal == GatewayRefusal::Client)
        qCWarning(lcGateway, "bus %s: gateway %s refuses %s: not in its allow list (said once per address)", qUtf8Printable(BusText()),
                  GatewayFaceName(face), qUtf8Printable(peer));
    else
        qCWarning(lcGateway, "bus %s: gateway %s refuses %s: it serves %d clients at a time (said once per address)", qUtf8Printable(BusText()),
                  GatewayFaceName(face), qUtf8Printable(peer), kMostClientsPerFace);
}

void GatewayServer::LogRefusedWrite(const QString& peer, const QString& peerAddress, int unit, gateway::WriteRefusal refusal)
{
    constexpr std::size_t kMostRemembered = 1000;
    // Works like the memory of refused connections, but keyed by address and reason: a client
    // refused for two different reasons is logged twice, whatever units it tried.
    if (refusedWritesLogged_.size() >= kMostRemembered || !refusedWritesLogged_.insert({peerAddress, refusal}).second)
        return;
    const QString where = unit == kBroadcastAddress ? QStringLiteral("every address (a broadcast)") : QStringLiteral("address %1").arg(unit);
    qCWarning(lcGateway, "bus %s: gateway refuses client %s a write at %s: %s (said once per client and reason)", qUtf8Printable(BusText()),
              qUtf8Printable(peer), qUtf8Printable(where), qUtf8Printable(WriteRefusalText(refusal)));
}

// Answers in RTU form, checksum included, which the Modbus TCP face then translates. Nullopt sends
// the request to the bus: when cache_ms is 0 or less, at unit 0, without a recent enough poll, or
// when that poll does not yield the reply.
std::optional<std::vector<std::uint8_t>> GatewayServer::ReplyFromPoll(std::uint8_t unit, std::span<const std::uint8_t> readPdu) const
{
    if (config_.cacheMs <= 0 || unit == kBroadcastAddress)
        return std::nullopt;
    const std::optional<BusPoller::PollExchange> poll = poller_.RecentPoll(unit, std::chrono::milliseconds(config_.cacheMs));
    if (!poll)
        return std::nullopt;
    return gateway::ReadReplyFromPoll(unit, readPdu, protocol::ByteView(poll->request), protocol::ByteView(poll->reply));
}

void GatewayServer::OnClientFinished(int client, const master::Result& result)
{
    // Looked up by id instead of through a kept pointer, so a result for a client that is no
    // longer in the map is simply passed over.
    const auto found = connections_.find(client);
    if (found != connections_.end())
        found->second->Finish(result);
}

// Under quick connect/close churn, closed clients whose sockets have not
// read the end of their stream yet would hold the places of new ones.
bool GatewayServer::HasRoomOn(GatewayFace face)
{
    // The sockets are examined only when the face looks full; the count is taken again afterwards,
    // since there may have been none to clear.
    if (ClientsOn(face) < kMostClientsPerFace)
        return true;
    ForgetClosedClients(face);
    return ClientsOn(face) < kMostClientsPerFace;
}

void GatewayServer::ForgetClosedClients(GatewayFace face)
{
    // Collected first and forgotten afterwards, because Forget erases from the map this loop walks
    // through.
    std::vector<GatewayConnection*> closed;
    for (const auto& [client, connection] : connections_) {
        if (connection->Face() == face && connection->PeerClosed())
            closed.push_back(connection);
    }
    for (GatewayConnection* connection : closed)
        Forget(connection);
}

// Ends a client whose connection is still in the map. The poller drops its waiting request, and
// the result of one already on the line will not be reported.
void GatewayServer::Forget(GatewayConnection* connection)
{
    const int client = connection->Client();
    const GatewayFace face = connection->Face();
    poller_.RemoveClient(client);
    connections_.erase(client);
    connection->LogClosed({});
    connection->Detach();
    // Deleted later, not here: the call may come from the connection's own Close or from a signal
    // of its socket, and both still have to return through those objects.
    connection->deleteLater();
    // Sent after the erase, so that the count no longer includes this client.
    emit ClientsChanged(face, ClientsOn(face));
}

}  // namespace agent

/*
 * Carries a request from its body to the serial port and its reply back to the panel. Send looks
 * up the sequence, which stores what is awaited in the shared WindowState. HandleCommEvent later
 * reads CmdType from there to pick the treatment, and WalkBlock numbers registers from
 * StartReadId. The reply itself is not matched to a request, so the next Send changes how later
 * bytes are read.
 */
#include "exchange/request_engine.h"

#include <limits>

#include "protocol/byte_view.h"
#include "protocol/hex_text.h"
#include "protocol/reply_views.h"

namespace exchange {

namespace {

constexpr QRgb kBlack = 0xFF000000;

}  // namespace

// The panel, the serial component and the state are held by reference and must outlive the engine.
RequestEngine::RequestEngine(Panel& panel, seriallink::SerialComponent& serial, WindowState& state, QObject* parent)
    : QObject(parent), panel_(panel), serial_(serial), state_(state)
{
    connect(&serial_, &seriallink::SerialComponent::OnComm, this, &RequestEngine::HandleCommEvent);
}

bool RequestEngine::Send(const Request& request)
{
    const exchange::RequestCatalogueEntry& entry = exchange::Catalogue(request.kind);
    // Emitted before either sequence empties the receive buffer, so a listener can still look at
    // the bytes left there.
    emit RequestStarting();
    if (entry.sequence == exchange::SendSequence::Guarded)
        return SendGuarded(request, entry);
    return SendPlain(request, entry);
}

bool RequestEngine::SendGuarded(const Request& request, const exchange::RequestCatalogueEntry& entry)
{
    state_.TxHexText.clear();
    panel_.SetText(control::ReceivedFrame, QString());
    // On this path CmdType, ReplyLen and StartReadId keep the values of the request before.
    if (!serial_.PortOpen()) {
        // Cleared before the box, which waits in an event loop of its own: a
        // line that comes back while it is shown opens the port again and sets
        // the flag, and that must stand once the box is gone.
        state_.PortReady = false;
        panel_.ShowMessage(kPortClosedMessage);
        panel_.BringToFront(lamp::NotConnected);
        return false;
    }
    panel_.BringToFront(lamp::Yellow);
    ResetReceive();
    const protocol::Frame frame = BuildFrame(request.body);
    // Byte 5 is the low byte of the register count: 10 registers give 2 x 10 + 5 = 25 bytes. The
    // body must therefore have at least six bytes.
    state_.ReplyLen = static_cast<std::int16_t>(protocol::ReadReplyLength(frame[5]));
    // The request's own start wins over the catalogue's. With neither, the earlier number stays.
    if (const auto startReadId = request.startReadId ? request.startReadId : entry.startReadId)
        state_.StartReadId = *startReadId;
    // The threshold and CmdType are set before the write, so an event raised by the reply finds
    // this request's values.
    serial_.SetRThreshold(state_.ReplyLen);
    state_.CmdType = entry.cmdType;
    // A refused write is passed over like every failing step of this sequence:
    // the frame is still shown and the lamp waits for a reply that cannot come.
    const bool written = serial_.Output(protocol::CopyBytes<QByteArray>(frame));
    if (written)
        emit RequestSent(frame);
    ShowSentFrame();
    // Runs after a refused write too; only the closed port skips it.
    if (request.lastStep)
        request.lastStep();
    return written;
}

bool RequestEngine::SendPlain(const Request& request, const exchange::RequestCatalogueEntry& entry)
{
    state_.CmdType = entry.cmdType;
    state_.TxHexText.clear();
    panel_.SetText(control::ReceivedFrame, QString());
    ResetReceive();
    const protocol::Frame frame = BuildFrame(request.body);
    const int threshold = entry.fixedThreshold.value_or(6);
    // The other plain requests leave ReplyLen untouched, although the threshold is armed for all
    // of them.
    if (request.kind == exchange::RequestKind::AddressChange)
        state_.ReplyLen = static_cast<std::int16_t>(threshold);
    serial_.SetRThreshold(threshold);
    // Shown before the port is tested, so the operator sees the frame even when it cannot be sent.
    ShowSentFrame();
    if (!serial_.PortOpen()) {
        panel_.BringToFront(lamp::NotConnected);
        return false;
    }
    panel_.BringToFront(lamp::Connected);
    // Unlike the guarded sequence, a refused write is reported here and ends the sequence.
    if (!serial_.Output(protocol::CopyBytes<QByteArray>(frame))) {
        panel_.ShowMessage(kOutputFailedMessage.arg(serial_.LastErrorText()));
        return false;
    }
    emit RequestSent(frame);
    return true;
}

void RequestEngine::ResetReceive()
{
    serial_.SetInBufferCount(0);
    serial_.SetInputLen(0);
    serial_.SetInputMode(seriallink::comInputModeBinary);
    serial_.SetRThreshold(0);
}

// Also fills TxHexText, which both sequences have cleared, so it must run before ShowSentFrame.
protocol::Frame RequestEngine::BuildFrame(const protocol::Body& body)
{
    const protocol::Frame frame = protocol::AssembleFrame(body);
    state_.TxHexText = QString::fromStdString(protocol::SentFrameText(frame));
    return frame;
}

void RequestEngine::ShowSentFrame()
{
    panel_.SetText(control::SentFrame, state_.TxHexText);
}

void RequestEngine::HandleCommEvent()
{
    // An Integer counter that overflows stops counting instead of wrapping.
    if (state_.RxEventCount < std::numeric_limits<std::int32_t>::max())
        ++state_.RxEventCount;
    panel_.SetText(control::EventCounter, QString::number(state_.RxEventCount));
    // Other events are counted above but take no bytes and leave the lamp alone.
    if (serial_.CommEvent() != seriallink::comEvReceive)
        return;
    // The bytes are taken before the buffer is emptied; in the other order the reply would be
    // lost.
    const QByteArray reply = serial_.Input();
    serial_.SetInBufferCount(0);
    panel_.SetText(control::ReceivedFrame, QString::fromStdString(protocol::ReceivedText(protocol::ByteView(reply))));
    // CmdType is not reset afterwards, so a further receive event is treated the same way. A
    // parameter write has no case: its reply is only shown as hex.
    switch (state_.CmdType) {
    case exchange::CmdBlockRead:
        WalkBlock(reply);
        break;
    case exchange::CmdSingleParamRead:
        if (rules_)
            rules_->ShowSingleParam(reply);
        break;
    case exchange::CmdAddress:
        if (rules_)
            rules_->ShowAddress(reply);
        break;
    default:
        break;
    }
    panel_.BringToFront(lamp::Connected);
    emit ReplyTaken(reply);
}

void RequestEngine::WalkBlock(const QByteArray& reply)
{
    QList<WalkedRegister> walked;
    // Only registers whose two bytes arrived are walked, whatever the byte count claims.
    const protocol::BlockReplyView block(protocol::ByteView(reply));
    // With StartReadId 10, position 2 is register 12. The registers are collected even when no
    // rules are set.
    for (int position = 0; position < block.RegisterCount(); ++position) {
        if (rules_)
            rules_->ShowRegister(position + state_.StartReadId, block.Register(position));
        panel_.SetTextColor(control::ValueBox(position), kBlack);
        walked.append({position + state_.StartReadId, block.Register(position)});
    }
    if (!walked.isEmpty())
        emit BlockWalked(walked);
}

}  // namespace exchange

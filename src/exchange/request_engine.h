#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <functional>
#include <optional>

#include "exchange/panel.h"
#include "exchange/reply_rules.h"
#include "exchange/request_catalogue.h"
#include "exchange/window_state.h"
#include "link/serial_component.h"
#include "protocol/frame.h"

namespace exchange {

// One request, after the command's own input checks have passed.
struct Request {
    exchange::RequestKind kind;
    protocol::Body body;
    // Overrides the catalogue's start register for a block read.
    std::optional<std::int16_t> startReadId;
    // Runs after the frame is written and shown (guarded sequence only).
    std::function<void()> lastStep;
};

// One register of a block reply, as the walk numbered it.
struct WalkedRegister {
    int number;
    std::uint16_t value;
};

inline const QString kPortClosedMessage = QStringLiteral("打开串口出错，请确定串口是否已被占用");
inline const QString kOutputFailedMessage = QStringLiteral("串口发送失败，命令未发出：%1");

// Sends requests by the guarded or the plain sequence, and handles every
// event of the serial component: counts it, shows received bytes as hex,
// and hands them to the rules of the pending request kind.
class RequestEngine : public QObject {
    Q_OBJECT
public:
    RequestEngine(Panel& panel, seriallink::SerialComponent& serial, WindowState& state, QObject* parent = nullptr);

    void SetReplyRules(ReplyRules* rules) { rules_ = rules; }

    // Runs the request's sequence (catalogue). True when the frame was written.
    bool Send(const Request& request);

    // The OnComm handler.
    void HandleCommEvent();

    // Cuts a block reply into registers numbered from StartReadId.
    void WalkBlock(const QByteArray& reply);

signals:
    // A command is about to send: the previous request is no longer pending.
    void RequestStarting();
    // The frame went out on the line.
    void RequestSent(const protocol::Frame& frame);
    // A receive event took these bytes, after the handler's own steps.
    void ReplyTaken(const QByteArray& reply);
    // After a block walk that reached at least one register, in walk order.
    void BlockWalked(const QList<exchange::WalkedRegister>& registers);

private:
    bool SendGuarded(const Request& request, const exchange::RequestCatalogueEntry& entry);
    bool SendPlain(const Request& request, const exchange::RequestCatalogueEntry& entry);
    void ResetReceive();
    protocol::Frame BuildFrame(const protocol::Body& body);
    void ShowSentFrame();

    Panel& panel_;
    seriallink::SerialComponent& serial_;
    WindowState& state_;
    ReplyRules* rules_ = nullptr;
};

}  // namespace exchange

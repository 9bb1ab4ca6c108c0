/*
 * Feeds the request engine's signals into the reply diagnostics and shows the outcome in the
 * window. Start, sending and reply of a request each reach diagnostics_, whose description becomes
 * the tooltip of the received frame box. The totals appear in that frame's context menu, next to
 * the action that resets them.
 */
#include "app/diagnostics_wiring.h"

#include <QAction>
#include <QMenu>

#include "app/extra_menus.h"

namespace app {

// Both lambdas hold references and read input and rate when called, so a rate changed later is
// seen. serial and state must therefore outlive this object.
DiagnosticsWiring::DiagnosticsWiring(FrmMain& window, exchange::RequestEngine& engine, exchange::WindowState& state,
                                     seriallink::MSComm& serial, QObject* parent)
    : QObject(parent),
      diagnostics_([&serial] { return serial.PeekInput(); }, [&state] { return int(state.CommRate); })
{
    resetTotalsAction_ = new QAction(QStringLiteral("统计清零"), this);
    connect(resetTotalsAction_, &QAction::triggered, this, [this] { diagnostics_.ResetTotals(); });
    connect(&engine, &exchange::RequestEngine::RequestStarting, &diagnostics_,
            &diagnostics::ReplyDiagnostics::OnRequestStarting);
    connect(&engine, &exchange::RequestEngine::RequestSent, &diagnostics_, &diagnostics::ReplyDiagnostics::OnRequestSent);
    connect(&engine, &exchange::RequestEngine::ReplyTaken, &diagnostics_, &diagnostics::ReplyDiagnostics::OnReplyTaken);
    connect(&diagnostics_, &diagnostics::ReplyDiagnostics::DescriptionChanged, this, [&window](const QString& text) {
        if (QWidget* box = window.Control(exchange::control::ReceivedFrame))
            box->setToolTip(text);
    });
}

void DiagnosticsWiring::FillMenu(const QString& container, QMenu& menu)
{
    if (container != kFrameTextsFrame)
        return;
    // The counts are turned into text here, so a menu already filled does not follow later
    // replies. The entries are disabled because they only inform; the reset is the one that can be
    // chosen.
    const diagnostics::ReplyTotals& totals = diagnostics_.Totals();
    const std::pair<const char*, long> lines[] = {
        {"回复", totals.replies},
        {"CRC 错误", totals.crcErrors},
        {"异常回复", totals.exceptionReplies},
        {"长度不符", totals.unexpectedLengths},
        {"未应答的请求", totals.unanswered},
    };
    for (const auto& [caption, count] : lines)
        menu.addAction(QStringLiteral("%1: %2").arg(QString::fromUtf8(caption)).arg(count))->setEnabled(false);
    menu.addSeparator();
    menu.addAction(resetTotalsAction_);
}

}  // namespace app

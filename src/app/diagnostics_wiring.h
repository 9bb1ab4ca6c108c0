#pragma once

#include <QObject>

#include "app/frm_main.h"
#include "diagnostics/reply_diagnostics.h"
#include "exchange/request_engine.h"
#include "exchange/window_state.h"
#include "link/ms_comm.h"

class QAction;
class QMenu;

namespace app {

// Reply diagnostics in the window: each reply described in the received-frame
// box's tooltip, the running totals in the menu of "二次开发命令观察窗口".
class DiagnosticsWiring : public QObject {
    Q_OBJECT
public:
    DiagnosticsWiring(FrmMain& window, exchange::RequestEngine& engine, exchange::WindowState& state,
                      seriallink::MSComm& serial, QObject* parent = nullptr);

    diagnostics::ReplyDiagnostics& Diagnostics() { return diagnostics_; }
    void FillMenu(const QString& container, QMenu& menu);

private:
    diagnostics::ReplyDiagnostics diagnostics_;
    QAction* resetTotalsAction_ = nullptr;
};

}  // namespace app

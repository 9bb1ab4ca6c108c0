#pragma once

#include <QRgb>
#include <QString>

#include "exchange/control_names.h"

namespace exchange {

enum class MessageIcon { None, Exclamation };

// What the rules read and write of the window, keyed by control name
// (txtStationID, txtValue(2), lblErrCounter, imgConnected, Combo1). The window
// implements it; tests use an in-memory panel. Writes to a control that does
// not exist are refused and change nothing.
class Panel {
public:
    virtual ~Panel() = default;

    // Text of a text box or caption of a label; empty for an unknown name.
    virtual QString Text(const QString& name) const = 0;
    virtual bool SetText(const QString& name, const QString& text) = 0;
    virtual bool SetTextColor(const QString& name, QRgb color) = 0;
    virtual bool SetVisible(const QString& name, bool visible) = 0;

    // Status lamp: imgNotConnected, ImgYellow or imgConnected.
    virtual void BringToFront(const QString& imageName) = 0;

    // Modal, OK button only. An empty title means the program's own title.
    virtual void ShowMessage(const QString& text, const QString& title = {},
                             MessageIcon icon = MessageIcon::None) = 0;
    // Closes the open message boxes that show `text`, as if OK had been
    // pressed; a panel that keeps no boxes open has none to close.
    virtual void DismissMessage(const QString& /*text*/) {}

    // Drop-down lists (Combo1, Combo2). Selecting from code raises no Click:
    // the caller runs the Click handler itself where it wants it to run.
    virtual int ListCount(const QString& name) const = 0;
    virtual QString ListText(const QString& name, int index) const = 0;  // empty past the end
    virtual int ListIndex(const QString& name) const = 0;                // -1: no selection
    virtual void SetListIndex(const QString& name, int index) = 0;
};

}  // namespace exchange

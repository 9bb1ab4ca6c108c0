#pragma once

#include <QHash>
#include <QWidget>
#include <functional>

#include "exchange/panel.h"

namespace app {

struct ControlLayout;

// The program's one window, built from the layout table. It holds no rules:
// clicks leave it through Clicked, and the rules read and write it through
// the Panel members, keyed by objectName ("txtValue(2)", "Combo1").
class FrmMain : public QWidget, public exchange::Panel {
    Q_OBJECT

public:
    explicit FrmMain(QWidget* parent = nullptr);

    QString Text(const QString& name) const override;
    bool SetText(const QString& name, const QString& text) override;
    bool SetTextColor(const QString& name, QRgb color) override;
    bool SetVisible(const QString& name, bool visible) override;
    void BringToFront(const QString& imageName) override;
    void ShowMessage(const QString& text, const QString& title = {},
                     exchange::MessageIcon icon = exchange::MessageIcon::None) override;
    void DismissMessage(const QString& text) override;
    int ListCount(const QString& name) const override;
    QString ListText(const QString& name, int index) const override;
    int ListIndex(const QString& name) const override;
    void SetListIndex(const QString& name, int index) override;

    // The control with this objectName, or nullptr.
    QWidget* Control(const QString& name) const;
    // Where the controls of a container sit: the frame itself, or the inner
    // area of a picture box; the window for an empty name.
    QWidget* ContainerArea(const QString& container) const;

    // Says why the port list entry COMn could not be opened on `device`, or
    // nothing; added below the device in that entry's tooltip.
    using PortNotes = std::function<QString(int commPort, const QString& device)>;
    void SetPortNotes(PortNotes notes) { portNotes_ = std::move(notes); }

signals:
    // A button was pressed ("cmdREADS", 3; "comDoOnce", -1), or the operator
    // picked an entry of the port list ("Combo1", -1).
    void Clicked(const QString& controlName, int index);

private:
    QWidget* CreateControl(const ControlLayout& entry, QWidget* parent);
    QWidget* CreatePictureBox(const ControlLayout& entry, QWidget* parent);
    QWidget* CreateButton(const ControlLayout& entry, QWidget* parent);
    QWidget* CreateCombo(const ControlLayout& entry, QWidget* parent);
    void ApplyLook(QWidget* widget, const ControlLayout& entry);
    void ArrangeLamps();
    void ArrangeTabOrder();
    void CentreOnScreen();
    QStringList PortEntryToolTips(int count) const;

    QHash<QString, QWidget*> controls_;
    QHash<QString, QWidget*> areas_;
    PortNotes portNotes_;
};

}  // namespace app

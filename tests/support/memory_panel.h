#pragma once

#include <QHash>
#include <QList>
#include <QStringList>

#include "exchange/panel.h"

// A window without widgets: controls are created by name and hold their text,
// colour, visibility and list entries; message boxes are recorded.
class MemoryPanel : public exchange::Panel {
public:
    struct Message {
        QString text;
        QString title;
        exchange::MessageIcon icon;
    };

    void AddControl(const QString& name, const QString& text = {});
    void AddList(const QString& name, const QStringList& entries, const QString& shownText);

    QString Text(const QString& name) const override;
    bool SetText(const QString& name, const QString& text) override;
    bool SetTextColor(const QString& name, QRgb color) override;
    bool SetVisible(const QString& name, bool visible) override;
    void BringToFront(const QString& imageName) override;
    void ShowMessage(const QString& text, const QString& title, exchange::MessageIcon icon) override;
    int ListCount(const QString& name) const override;
    QString ListText(const QString& name, int index) const override;
    int ListIndex(const QString& name) const override;
    void SetListIndex(const QString& name, int index) override;

    bool Has(const QString& name) const { return controls_.contains(name); }
    QRgb TextColor(const QString& name) const { return controls_.value(name).color; }
    bool Visible(const QString& name) const { return controls_.value(name).visible; }
    QString FrontLamp() const { return frontLamp_; }
    const QList<Message>& Messages() const { return messages_; }
    QStringList MessageTexts() const;
    void ClearMessages() { messages_.clear(); }

private:
    struct Control {
        QString text;
        QRgb color = 0;
        bool visible = true;
        QStringList entries;
        int listIndex = -1;
    };
    QHash<QString, Control> controls_;
    QString frontLamp_ = exchange::lamp::NotConnected;
    QList<Message> messages_;
};

// The controls of the window that the rules read and write, with their start
// texts (txtStationID as start-up leaves it).
void AddWindowControls(MemoryPanel& panel);

/*
 * Holds a window's controls in a hash keyed by name, so that rules written against the Panel
 * interface can run without a display. AddControl() and AddList() create the entries; the
 * interface's setters change only entries that exist, and its getters fall back to default values
 * for unknown names. AddWindowControls() must therefore run, or the controls be added singly,
 * before the rules write to them.
 */
#include "memory_panel.h"

#include "model/parameters.h"

void MemoryPanel::AddControl(const QString& name, const QString& text)
{
    // The lookup creates a missing control. For an existing one only the text changes; colour,
    // visibility and list entries stay.
    controls_[name].text = text;
}

void MemoryPanel::AddList(const QString& name, const QStringList& entries, const QString& shownText)
{
    Control& control = controls_[name];
    control.entries = entries;
    // The shown text is stored apart from the selection: a new list can show COM4 while its index
    // is still -1.
    control.text = shownText;
}

QString MemoryPanel::Text(const QString& name) const
{
    return controls_.value(name).text;
}

bool MemoryPanel::SetText(const QString& name, const QString& text)
{
    auto it = controls_.find(name);
    // An unknown name is reported instead of created, so a mistyped control name shows up as
    // false.
    if (it == controls_.end())
        return false;
    it->text = text;
    return true;
}

bool MemoryPanel::SetTextColor(const QString& name, QRgb color)
{
    auto it = controls_.find(name);
    if (it == controls_.end())
        return false;
    it->color = color;
    return true;
}

bool MemoryPanel::SetVisible(const QString& name, bool visible)
{
    auto it = controls_.find(name);
    if (it == controls_.end())
        return false;
    it->visible = visible;
    return true;
}

void MemoryPanel::BringToFront(const QString& imageName)
{
    frontLamp_ = imageName;
}

void MemoryPanel::ShowMessage(const QString& text, const QString& title, exchange::MessageIcon icon)
{
    messages_.append({text, title, icon});
}

int MemoryPanel::ListCount(const QString& name) const
{
    return static_cast<int>(controls_.value(name).entries.size());
}

QString MemoryPanel::ListText(const QString& name, int index) const
{
    // QStringList::value() gives an empty string for an index outside the list.
    return controls_.value(name).entries.value(index);
}

int MemoryPanel::ListIndex(const QString& name) const
{
    return controls_.value(name).listIndex;
}

void MemoryPanel::SetListIndex(const QString& name, int index)
{
    auto it = controls_.find(name);
    // -1 is accepted as no selection. Other values must lie within the entries, so with four
    // entries 3 is the last one taken; the rest leave the control unchanged.
    if (it == controls_.end() || index < -1 || index >= it->entries.size())
        return;
    it->listIndex = index;
    // Selecting an entry also shows it, while clearing the selection leaves the old text in place.
    if (index >= 0)
        it->text = it->entries.at(index);
}

QStringList MemoryPanel::MessageTexts() const
{
    QStringList texts;
    for (const Message& message : messages_)
        texts << message.text;
    return texts;
}

void AddWindowControls(MemoryPanel& panel)
{
    panel.AddControl("txtStationID", "1");
    panel.AddControl("txtFunID", "3");
    panel.AddControl("txtStartID", "0");
    panel.AddControl("txtDataLength", "5");
    panel.AddControl("txtCommand");
    panel.AddControl("txtState");
    panel.AddControl("txtTimerSet", "1000");
    panel.AddControl("lblErrCounter", "0");
    panel.AddControl("lblCounter", "0");
    panel.AddControl("PictureShow");
    for (int i = 0; i < model::kMeasuredRegisterCount; ++i)
        panel.AddControl(exchange::Indexed("txtValue", i), "0");
    // The names come from each row's own index, not from its position in the table.
    for (const model::ParamRow& row : model::ParamTable())
        panel.AddControl(exchange::Indexed("txtsetValue", row.index), QString::fromUtf8(row.startText));
    panel.AddControl(exchange::Indexed("txtSetID", 0), "1");
    panel.AddControl(exchange::Indexed("txtSetID", 1), "1");
    QStringList ports;
    for (int i = 1; i <= 16; ++i)
        ports << QStringLiteral("COM%1").arg(i);
    panel.AddList("Combo1", ports, "COM4");
    panel.AddList("Combo2", {"4800", "9600", "14400", "19200"}, "19200");
}

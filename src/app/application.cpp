/*
 * Builds the window and the objects behind it, then sends each click by control name to the object
 * that handles it. The constructor fills clickHandlers_ and connects the window's Clicked signal
 * to OnClicked. Start loads the settings before it shows the window.
 */
#include "app/application.h"

#include "app/message_box.h"

namespace app {

// Members are built in the order the header declares them, so window_, comm_ and state_ must stay
// ahead of the objects that are given them.
Application::Application()
    : engine_(window_, comm_, state_), sensor_(window_, engine_, state_), setup_(window_, comm_, state_),
      extras_(window_, engine_, state_, comm_, setup_, sensor_)
{
    // Only reading and writing a single parameter use the index, which says which one.
    clickHandlers_ = {
        {exchange::control::PortList, [this](int) { setup_.PortChoice(); }},
        {QStringLiteral("cmdCom"), [this](int) { setup_.SaveSettings(); }},
        {QStringLiteral("comDoOnce"), [this](int) { sensor_.SinglePoll(); }},
        {QStringLiteral("cmdOneM"), [this](int) { sensor_.StartCycle(); }},
        {QStringLiteral("cmdStopOnce"), [this](int) { sensor_.StopCycle(); }},
        {QStringLiteral("cmdReadRef"), [this](int) { sensor_.ReadAllParams(); }},
        {QStringLiteral("cmdREADS"), [this](int index) { sensor_.ReadParam(index); }},
        {QStringLiteral("cmdSet"), [this](int index) { sensor_.WriteParam(index); }},
        {QStringLiteral("cmdReadAdd"), [this](int) { sensor_.QueryAddress(); }},
        {QStringLiteral("cmdChangeID"), [this](int) { sensor_.ChangeAddress(); }},
    };
    sensor_.HoldTicksWhile([] { return MessageBoxOpen(); });
    connect(&window_, &FrmMain::Clicked, this, &Application::OnClicked);
    window_.SetPortNotes(
        [this](int commPort, const QString& device) { return comm_.OpenFailureNote(commPort, device); });
}

void Application::Start()
{
    setup_.Load();
    window_.show();
}

void Application::OnClicked(const QString& controlName, int index)
{
    // A control without an entry is ignored.
    const auto handler = clickHandlers_.find(controlName);
    if (handler != clickHandlers_.end())
        handler->second(index);
}

}  // namespace app

#pragma once

#include <QByteArray>
#include <QLocale>
#include <functional>

#include "exchange/request_engine.h"
#include "exchange/window_state.h"
#include "fake_serial.h"
#include "memory_panel.h"
#include "sensor/sensor_commands.h"

// A panel whose message box can run code while it is "open", as a modal box
// runs the window's event loop.
class ModalPanel : public MemoryPanel {
public:
    void ShowMessage(const QString& text, const QString& title, exchange::MessageIcon icon) override
    {
        MemoryPanel::ShowMessage(text, title, icon);
        if (whileOpen)
            whileOpen();
    }
    std::function<void()> whileOpen;
};

// The window's controls at their start texts, an open port and the commands
// wired to the engine as the window wires them.
struct SensorFixture {
    ModalPanel panel;
    FakeSerial serial;
    exchange::WindowState state;
    exchange::RequestEngine engine{panel, serial, state};
    sensor::SensorCommands commands{panel, engine, state};

    SensorFixture()
    {
        AddWindowControls(panel);
        serial.SetPortOpen(true);
        state.PortReady = true;
    }

    QString Sent() const { return panel.Text(QStringLiteral("txtCommand")); }
    QString Box(const char* name, int index) const { return panel.Text(exchange::Indexed(name, index)); }
    void SetBox(const char* name, int index, const QString& text) { panel.SetText(exchange::Indexed(name, index), text); }

    // Bytes from the line. The receive event is raised even when fewer bytes
    // than the armed threshold came, so the rules can be shown short replies.
    void Reply(const char* hex)
    {
        const QByteArray bytes = QByteArray::fromHex(hex);
        serial.Receive(bytes);
        if (serial.InBufferCount() > 0)
            serial.RaiseEvent(seriallink::comEvReceive);
    }
};

// Switches the default locale for one test and restores it.
class LocaleScope {
public:
    explicit LocaleScope(const QLocale& locale) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(previous_); }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

private:
    QLocale previous_;
};

#pragma once

#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#include "app/application.h"

// The real window as a Windows program, started on the line the test run was
// given: Windows' own COM1 (in Wine, mapped to the simulator's pty), or what
// PV28D4N_COM1 names, such as tcp://127.0.0.1:PORT for the simulator as a
// serial server. comm.set (COM1 at 9600 baud) lives in a folder of its own;
// message boxes are recorded.
class WindowSession {
public:
    WindowSession();
    ~WindowSession();
    WindowSession(const WindowSession&) = delete;
    WindowSession& operator=(const WindowSession&) = delete;

    bool Ready() const { return program_ && program_->MSComm1().PortOpen(); }
    // Why the port did not open at start-up.
    QString Problem() const;

    app::Application& Program() { return *program_; }
    QString Text(const QString& name) const;
    void SetText(const QString& name, const QString& text);
    void Click(const QString& name);
    // The lamp in front: imgConnected, imgNotConnected or ImgYellow.
    QString FrontLamp() const;
    QStringList Messages() const { return messages_; }

private:
    QTemporaryDir configDir_;
    std::unique_ptr<app::Application> program_;
    QStringList messages_;
};

// For QTRY_* waits: a reply at 9600 baud takes tens of milliseconds, more
// under Wine on a busy machine.
constexpr int kReplyWaitMs = 3000;

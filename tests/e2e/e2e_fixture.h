#pragma once

#include <QPointer>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "app/application.h"
#include "sim_process.h"

// The real program (window, MSComm, rules) on the offscreen platform, with COM1
// mapped to a simulated sensor (on a pty, or a serial server on a loopback TCP
// port) and its own comm.set. Message boxes are recorded.
class E2eSession {
public:
    explicit E2eSession(const QStringList& simArguments = {}, const QByteArray& commSet = "1,9600\r\n",
                        SimProcess::Line line = SimProcess::Line::Pty);
    ~E2eSession();

    bool Ready() const;
    QString Problem() const;

    app::Application& Program() { return *program_; }
    SimProcess& Sim() { return *sim_; }
    QString Text(const QString& name) const;
    void SetText(const QString& name, const QString& text);
    void Click(const QString& name);
    QString FrontLamp() const;
    QStringList Messages() const { return messages_; }
    void ClearMessages() { messages_.clear(); }
    QString ConfigDir() const { return configDir_.path(); }

private:
    QTemporaryDir configDir_;
    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<app::Application> program_;
    QStringList messages_;
};

// A modal box that stays open holds every wait of a test inside it; one
// still open on two looks 2.5 s apart is closed, and `closedOne` tells.
class StuckBoxWatch {
public:
    StuckBoxWatch();
    bool closedOne = false;

private:
    QTimer timer_;
    QPointer<QWidget> lastSeen_;
};

// For QTRY_* waits: a reply at 9600 baud takes tens of milliseconds.
constexpr int kReplyWaitMs = 3000;

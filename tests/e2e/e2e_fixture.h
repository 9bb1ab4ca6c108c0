#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#include "app/application.h"

// pv28d4n-sim started as a child process on a pseudo-terminal of its own.
class SimulatedSensor {
public:
    explicit SimulatedSensor(const QStringList& arguments = {});
    ~SimulatedSensor();

    bool IsRunning() const { return process_.state() == QProcess::Running; }
    QString DevicePath() const { return devicePath_; }
    QString ErrorText() const { return errorText_; }
    // Ends the simulator, as an adapter being unplugged ends the line.
    void Stop();

private:
    QProcess process_;
    QString devicePath_;
    QString errorText_;
};

// The real program (window, MSComm, rules) on the offscreen platform, with COM1
// mapped to a simulated sensor and its own comm.set. Message boxes are recorded.
class E2eSession {
public:
    explicit E2eSession(const QStringList& simArguments = {}, const QByteArray& commSet = "1,9600\r\n");
    ~E2eSession();

    bool Ready() const;
    QString Problem() const;

    app::Application& Program() { return *program_; }
    SimulatedSensor& Sim() { return *sim_; }
    QString Text(const QString& name) const;
    void SetText(const QString& name, const QString& text);
    void Click(const QString& name);
    QString FrontLamp() const;
    QStringList Messages() const { return messages_; }
    void ClearMessages() { messages_.clear(); }
    QString ConfigDir() const { return configDir_.path(); }

private:
    QTemporaryDir configDir_;
    std::unique_ptr<SimulatedSensor> sim_;
    std::unique_ptr<app::Application> program_;
    QStringList messages_;
};

// For QTRY_* waits: a reply at 9600 baud takes tens of milliseconds.
constexpr int kReplyWaitMs = 3000;

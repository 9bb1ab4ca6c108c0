#pragma once

// The agent as a child process, and its metrics endpoint read as Prometheus
// would: what the tests of the running agent share.
#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <csignal>
#include <sys/types.h>

// A port nobody listens on now, for the agent's metrics.
int FreePort();

// Writes `text` as agent.toml in `folder` (over the one before) and returns its path.
QString WriteConfig(const QTemporaryDir& folder, const QByteArray& text);

// The body of GET /metrics, empty when nothing answered.
QByteArray Scrape(int port);

// The value of `name` for the sensor, or NaN when it is not there.
double Sample(const QByteArray& text, const QString& name, const QString& sensor);

// What `promtool check metrics` finds wrong; empty when all is well.
QString PromtoolFindings(const QByteArray& text);

// The agent as a child process, its log kept. PV28D4N_AGENT_PATH names the
// built program.
class AgentProcess {
public:
    ~AgentProcess()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }

    bool Start(const QString& config, const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
    {
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&process_, &QProcess::readyReadStandardError, [this] { log_ += QString::fromUtf8(process_.readAllStandardError()); });
        process_.start(QStringLiteral(PV28D4N_AGENT_PATH), {"--config", config});
        return process_.waitForStarted(10000);
    }

    void Signal(int signalNumber) { ::kill(static_cast<pid_t>(process_.processId()), signalNumber); }
    bool Running() const { return process_.state() == QProcess::Running; }
    qint64 ProcessId() const { return process_.processId(); }
    int Count(const QString& text) const { return static_cast<int>(log_.count(text)); }

    // The exit code, or -1 when it did not end normally.
    int WaitForExit()
    {
        if (!process_.waitForFinished(20000) || process_.exitStatus() != QProcess::NormalExit)
            return -1;
        return process_.exitCode();
    }

    const QString& Log() const { return log_; }

private:
    QProcess process_;
    QString log_;
};

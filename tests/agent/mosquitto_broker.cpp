/*
 * Runs a real mosquitto process for tests and records what it publishes through libmosquitto. The
 * broker writes its configuration into a temporary folder, starts the program and learns from its
 * log that it listens; the log is kept over restarts, so a start reads just the part added since.
 * The subscriber's callbacks run on libmosquitto's own thread and fill a state guarded by a mutex,
 * while the waiting methods sleep on its condition variable until the state matches. Start the
 * broker first: a subscriber connects in its constructor.
 */
#include "mosquitto_broker.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <mosquitto.h>
#include <pwd.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>

namespace {

constexpr int kStartWaitMs = 15000;
constexpr int kStartAttempts = 5;
// Together with kStopWaitMs this gives a broker 30 × 500 ms = 15 s to end before it is killed.
constexpr int kStopAttempts = 30;
constexpr int kStopWaitMs = 500;

// The system picks the port, and the server closes on return so that mosquitto can bind it.
int FreeLoopbackPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

QString UserName()
{
    const passwd* entry = ::getpwuid(::getuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

}  // namespace

MosquittoBroker::MosquittoBroker(QString listenerLines, QString generalLines, Logging logging)
    : listenerLines_(std::move(listenerLines)), generalLines_(std::move(generalLines)), logging_(logging)
{
    // Clients without a name are let in unless the caller's lines mention the setting; a caller's
    // "allow_anonymous false" therefore stands.
    if (!generalLines_.contains(QStringLiteral("allow_anonymous")))
        generalLines_ += QStringLiteral("\nallow_anonymous true\n");
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardOutputFile(LogPath(), QIODevice::Append);
}

QString MosquittoBroker::LogPath() const
{
    return dir_.filePath(QStringLiteral("mosquitto.log"));
}

// `offset` is in bytes. A log that cannot be opened gives an empty string, the same as one with
// nothing new.
QString MosquittoBroker::LogSince(qint64 offset) const
{
    QFile log(LogPath());
    if (!log.open(QIODevice::ReadOnly) || !log.seek(offset))
        return {};
    return QString::fromUtf8(log.readAll());
}

MosquittoBroker::~MosquittoBroker()
{
    Stop();
}

bool MosquittoBroker::Start()
{
    // port_ is set by a successful start alone, so a restart returns to the port that clients
    // already know, with a single attempt.
    if (port_ != 0)
        return StartOn(port_);
    // Another program may take the port between the look and the start: try another.
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        if (StartOn(FreeLoopbackPort()))
            return true;
    }
    return false;
}

bool MosquittoBroker::StartOn(int port)
{
    const QString configPath = dir_.filePath("mosquitto.conf");
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // As root, mosquitto would change to its own user, who cannot read this folder.
    // At debug level every message is two lines of the log: a long run under load leaves them out.
    const QString logTypes = logging_ == Logging::EveryMessage ? QStringLiteral("log_type all\n")
                                                               : QStringLiteral("log_type error\nlog_type warning\nlog_type notice\nlog_type information\n");
    // The listener's lines must directly follow `listener` to apply to it. The last three texts go
    // in with one arg() call, so a "%1" inside them is not taken for a place marker.
    config.write(QStringLiteral("user %1\nlistener %2 127.0.0.1\n%3\npersistence false\nlog_dest stderr\n%4%5\n")
                     .arg(UserName())
                     .arg(port)
                     .arg(listenerLines_, logTypes, generalLines_)
                     .toUtf8());
    config.close();

    // Its log goes to a file, not a pipe: a test that waits on a subscriber
    // runs no event loop to empty a pipe, and a full pipe stalls the broker.
    // The log is not buffered: "running" comes when it listens.
    const qint64 logStart = QFileInfo(LogPath()).size();
    process_.start(QStringLiteral("/usr/sbin/mosquitto"), {QStringLiteral("-c"), configPath});
    QDeadlineTimer deadline(kStartWaitMs);
    while (!deadline.hasExpired() && !LogSince(logStart).contains(QStringLiteral(" running"))) {
        // Also paces the loop at 100 ms a look. An early exit, as when the port is taken, ends the
        // wait at once.
        if (process_.waitForFinished(100) || process_.state() == QProcess::NotRunning)
            break;
    }
    if (LogSince(logStart).contains(QStringLiteral(" running"))) {
        port_ = port;
        return true;
    }
    // A process that is still alive must go before the next attempt can use process_ again.
    Stop();
    return false;
}

void MosquittoBroker::Stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    // A SIGTERM that comes just as mosquitto starts can be lost (its main loop
    // sets its run flag after the handler may have cleared it): say it again.
    for (int attempt = 0; attempt < kStopAttempts && process_.state() != QProcess::NotRunning; ++attempt) {
        process_.terminate();
        process_.waitForFinished(kStopWaitMs);
    }
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished();
    }
    QFile log(LogPath());
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write("-- stopped --\n");
}

// Shared by the test's thread and libmosquitto's; take the mutex for every access.
struct MqttSubscriber::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool connected = false;
    bool subscribed = false;
    std::map<QString, Message> last;
    std::map<QString, int> received;
};

MqttSubscriber::MqttSubscriber(int port, Options options) : state_(new State)
{
    client_ = mosquitto_new(nullptr, true, state_);
    mosquitto_connect_callback_set(client_, [](mosquitto* client, void* self, int result) {
        auto* state = static_cast<State*>(self);
        // Subscribing from the callback repeats it after a reconnect.
        if (result == 0)
            mosquitto_subscribe(client, nullptr, "#", 1);
        std::lock_guard lock(state->mutex);
        state->connected = result == 0;
        state->changed.notify_all();
    });
    mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, const int*) {
        auto* state = static_cast<State*>(self);
        std::lock_guard lock(state->mutex);
        state->subscribed = true;
        state->changed.notify_all();
    });
    mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* message) {
        auto* state = static_cast<State*>(self);
        std::lock_guard lock(state->mutex);
        const QString topic = QString::fromUtf8(message->topic);
        // Copies the payload, which libmosquitto frees after the callback.
        state->last[topic] = {QByteArray(static_cast<const char*>(message->payload), message->payloadlen), message->retain};
        ++state->received[topic];
        state->changed.notify_all();
    });
    if (!options.username.isEmpty())
        mosquitto_username_pw_set(client_, options.username.toUtf8().constData(), options.password.toUtf8().constData());
    if (!options.caFile.isEmpty())
        mosquitto_tls_set(client_, options.caFile.toUtf8().constData(), nullptr, nullptr, nullptr, nullptr);
    // Name and TLS must be set before this. A failure leaves ready_ false.
    if (mosquitto_connect(client_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS || mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS)
        return;
    std::unique_lock lock(state_->mutex);
    // Waits for the subscription, not just the connection: a message published in between could be
    // missed.
    ready_ = state_->changed.wait_for(lock, std::chrono::milliseconds(kStartWaitMs), [this] { return state_->subscribed; });
}

MqttSubscriber::~MqttSubscriber()
{
    // The thread must have ended before the client and the state its callbacks use are freed.
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
    delete state_;
}

// A message that came before the call counts too, but one already replaced by a newer payload does
// not.
std::optional<MqttSubscriber::Message> MqttSubscriber::WaitFor(const QString& topic, const QByteArray& payload, int timeoutMs)
{
    std::unique_lock lock(state_->mutex);
    const auto arrived = [&] {
        const auto found = state_->last.find(topic);
        return found != state_->last.end() && (payload.isEmpty() || found->second.payload == payload);
    };
    if (!state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), arrived))
        return std::nullopt;
    return state_->last[topic];
}

bool MqttSubscriber::WaitForRemoval(const QString& topic, int timeoutMs)
{
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        const auto found = state_->last.find(topic);
        // A topic without any message yet does not count as removed.
        return found != state_->last.end() && found->second.payload.isEmpty();
    });
}

int MqttSubscriber::Received(const QString& topic) const
{
    std::lock_guard lock(state_->mutex);
    const auto found = state_->received.find(topic);
    return found == state_->received.end() ? 0 : found->second;
}

#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A real mosquitto broker on a free loopback port, with a generated
// configuration and no persistence: a restart forgets every retained message.
class MosquittoBroker {
public:
    enum class Logging { EveryMessage, WithoutMessages };

    // `listenerLines` go under the listener (TLS files); `generalLines` after it.
    explicit MosquittoBroker(QString listenerLines = {}, QString generalLines = {}, Logging logging = Logging::EveryMessage);
    ~MosquittoBroker();

    // The first start picks a free port; a later one uses the same port again.
    bool Start();
    void Stop();

    int Port() const { return port_; }
    qint64 ProcessId() const { return process_.processId(); }
    QString Log() const { return LogSince(0); }
    QString Folder() const { return dir_.path(); }

private:
    bool StartOn(int port);
    QString LogPath() const;
    QString LogSince(qint64 offset) const;

    QString listenerLines_;
    QString generalLines_;
    Logging logging_;
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
};

// A subscriber on libmosquitto that keeps the last message of every topic.
struct mosquitto;

class MqttSubscriber {
public:
    struct Options {
        QString username;
        QString password;
        QString caFile;
    };
    struct Message {
        QByteArray payload;
        bool retained = false;
    };

    MqttSubscriber(int port, Options options);
    explicit MqttSubscriber(int port) : MqttSubscriber(port, Options{}) {}
    ~MqttSubscriber();

    // True once connected and subscribed to every topic.
    bool Ready() const { return ready_; }

    // The last message on `topic` once it has `payload` (any payload when
    // empty); nothing after `timeoutMs`.
    std::optional<Message> WaitFor(const QString& topic, const QByteArray& payload = {}, int timeoutMs = 20000);
    // True once the last message on `topic` is empty: what the broker kept
    // there was removed.
    bool WaitForRemoval(const QString& topic, int timeoutMs = 20000);
    // How many messages have come on `topic` so far.
    int Received(const QString& topic) const;

private:
    struct State;
    mosquitto* client_ = nullptr;
    State* state_ = nullptr;
    bool ready_ = false;
};

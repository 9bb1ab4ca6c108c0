#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

#include "protocol/frame.h"

namespace diagnostics {

// Counted since start or since the last reset.
struct ReplyTotals {
    long replies = 0;
    long crcErrors = 0;
    long exceptionReplies = 0;
    long unexpectedLengths = 0;
    long unanswered = 0;  // requests that had no byte when the next one was sent
};

// Watches the exchange without taking part in it: each reply is checked
// against the pending request and described. A reply too short to reach the
// receive threshold (an exception reply always is) raises no receive event;
// it is looked at in the receive buffer, without taking it, once the line
// time of the request and its reply has passed.
class ReplyDiagnostics : public QObject {
    Q_OBJECT
public:
    // Extra wait beyond the line time: the sensor's turnaround and the system's.
    static constexpr int kMarginMs = 100;

    using PeekInput = std::function<QByteArray()>;
    using LineRate = std::function<int()>;

    ReplyDiagnostics(PeekInput peekInput, LineRate lineRate, QObject* parent = nullptr);

    void OnRequestStarting();
    void OnRequestSent(const protocol::Frame& request);
    void OnReplyTaken(const QByteArray& reply);

    const ReplyTotals& Totals() const { return totals_; }
    void ResetTotals() { totals_ = {}; }
    QString Description() const { return description_; }

signals:
    void DescriptionChanged(const QString& description);

private:
    void OnLineTimePassed();
    void Count(const QByteArray& reply);
    void SetDescription(const QString& description);

    PeekInput peekInput_;
    LineRate lineRate_;
    QTimer lineTimer_;
    std::optional<protocol::Frame> pending_;
    bool concluded_ = false;  // a reply to the pending request has been counted
    QByteArray lookedAt_;     // the reply counted by a look at the buffer, not yet taken
    ReplyTotals totals_;
    QString description_;
};

}  // namespace diagnostics

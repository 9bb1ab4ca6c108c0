#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

#include "exchange/panel.h"
#include "exchange/window_state.h"

namespace sensor {

inline const QString kIntervalNotNumericMessage =
    QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为100-60000!");
inline const QString kIntervalRangeMessage = QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为50-60000!");

// The poll cycle: Timer2 repeats the single poll while the port is ready and
// keeps the poll counter (lblCounter) beside the event counter (lblErrCounter).
class CyclicPolling {
public:
    CyclicPolling(exchange::Panel& panel, exchange::WindowState& state, std::function<void()> singlePoll);

    QTimer& Timer2() { return timer_; }

    void Start();  // cmdOneM "循环"
    void Stop();   // cmdStopOnce "停止"
    void Tick();

private:
    double PollCount() const;

    exchange::Panel& panel_;
    exchange::WindowState& state_;
    std::function<void()> singlePoll_;
    QTimer timer_;  // interval 0 and idle until the cycle is started
};

}  // namespace sensor

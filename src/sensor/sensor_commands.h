#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>

#include "exchange/panel.h"
#include "exchange/reply_rules.h"
#include "exchange/request_engine.h"
#include "exchange/window_state.h"
#include "sensor/cyclic_polling.h"
#include "sensor/device_address.h"
#include "sensor/measured_quantities.h"
#include "sensor/measured_values.h"
#include "sensor/parameters.h"

namespace sensor {

// What the window's buttons and Timer2 run, and the register and reply rules
// the request engine hands replies to.
class SensorCommands : public QObject, public exchange::ReplyRules {
    Q_OBJECT
public:
    SensorCommands(exchange::Panel& panel, exchange::RequestEngine& engine, exchange::WindowState& state,
                   QObject* parent = nullptr);
    ~SensorCommands() override;

    void SinglePoll();  // comDoOnce "单次"
    void StartCycle();  // cmdOneM "循环"
    void StopCycle();   // cmdStopOnce "停止"
    void CycleTick();   // Timer2 tick
    QTimer& Timer2();
    // Ticks are dropped while `held` says so (the window: while any message
    // box is open, whoever opened it).
    void HoldTicksWhile(std::function<bool()> held);
    void ReadAllParams();        // cmdReadRef "批量读参数"
    void ReadParam(int index);   // cmdREADS(index)
    void WriteParam(int index);  // cmdSet(index)
    void QueryAddress();         // cmdReadAdd "读地址"
    void ChangeAddress();        // cmdChangeID "修改"
    void ShowRegister(int registerNumber, std::uint16_t value) override;  // 0..5 measured, 6..17 params
    void ShowSingleParam(const QByteArray& reply) override;
    void ShowAddress(const QByteArray& reply) override;

signals:
    // A reply brought measured values: for the record file and the trend chart.
    void SampleTaken(const sensor::MeasuredSample& sample);

private:
    void OnBlockWalked(const QList<exchange::WalkedRegister>& registers);

    // Counts the commands still running. Message boxes are modal and run a
    // nested event loop, so a tick can arrive while a command waits in one.
    class Running {
    public:
        explicit Running(int& depth) : depth_(depth) { ++depth_; }
        ~Running() { --depth_; }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;

    private:
        int& depth_;
    };

    exchange::Panel& panel_;
    exchange::RequestEngine& engine_;
    exchange::WindowState& state_;
    MeasuredValues measured_;
    CyclicPolling polling_;
    Parameters parameters_;
    DeviceAddress address_;
    int running_ = 0;
    std::function<bool()> ticksHeld_;
};

}  // namespace sensor

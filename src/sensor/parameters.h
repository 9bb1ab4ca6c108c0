#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

#include "exchange/panel.h"
#include "exchange/request_engine.h"
#include "exchange/window_state.h"
#include "model/parameters.h"

namespace sensor {

inline const QString kBadValueMessage = QStringLiteral("你输入的值有误!");

// Shows the register value v in parameter i's box.
void ShowParamValue(exchange::Panel& panel, int i, int v);

// The commands of "传感器校正参数" and the rules for their replies.
class Parameters {
public:
    Parameters(exchange::Panel& panel, exchange::RequestEngine& engine, exchange::WindowState& state);

    void ReadAllParams();       // cmdReadRef
    void ReadParam(int index);  // cmdREADS(index)
    void WriteParam(int index); // cmdSet(index)

    // True when the register is a parameter register (6..17) and was shown.
    bool ShowRegister(int registerNumber, std::uint16_t value);
    void ShowSingleParam(const QByteArray& reply);

private:
    exchange::Panel& panel_;
    exchange::RequestEngine& engine_;
    exchange::WindowState& state_;
};

}  // namespace sensor

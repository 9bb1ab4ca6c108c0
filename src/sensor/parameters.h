#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

#include "exchange/panel.h"
#include "exchange/request_engine.h"
#include "exchange/window_state.h"

namespace sensor {

// Scaled: the register holds the value times 10000. Signed: the sensor's own
// encoding, v above 32768 meaning v - 65535. Unsigned: 0..65535 as it is.
enum class ParamKind { Scaled, Signed, Unsigned };

struct ParamRow {
    int index;
    const char* group;      // caption of the frame that holds the row
    const char* caption;
    const char* hint;       // empty: no hint under the box
    const char* startText;  // placeholder until the first read
    std::uint16_t readRegister;
    std::optional<std::uint16_t> writeRegister;  // none: read-only in the window
    ParamKind kind;
};

constexpr int kParamCount = protocol::kParamCount;
const std::array<ParamRow, kParamCount>& ParamTable();

inline const QString kBadValueMessage = QStringLiteral("你输入的值有误!");

// Text of parameter i's box for the register value v; empty for an unknown i.
std::optional<QString> ParamValueText(int i, std::uint16_t v);
void ShowParamValue(exchange::Panel& panel, int i, int v);

// The 16-bit value a write sends for the box text of parameter i, or nothing
// when the text is refused (not a number, outside -65535..65535 as entered,
// or a scaled value without a 16-bit form).
std::optional<std::uint16_t> EncodeParamValue(int i, const QString& text);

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

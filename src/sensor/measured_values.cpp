/*
 * Checks the Modbus panel, sends the single poll built from it and shows measured registers in
 * their boxes. SinglePoll validates first and reads the boxes again afterwards to build the frame.
 * The values come back separately through ShowRegister, one register at a time.
 */
#include "sensor/measured_values.h"

#include <array>

#include "exchange/box_numbers.h"
#include "model/measured_quantities.h"
#include "model/requests.h"
#include "protocol/numeric_text.h"

namespace sensor {

namespace {

namespace control = exchange::control;

struct PanelCheck {
    // A reference, not a copy: the named string must live as long as the table.
    const QString& box;
    const char* message;
};

// The order decides which message appears when several boxes are wrong, since the first failure
// ends the check.
const std::array<PanelCheck, 4> kNumericChecks{{
    {control::StationId, "你输入的设备地址格式有误!"},
    {control::FunctionCode, "你输入的功能码格式有误!"},
    {control::DataLength, "你输入的数据长度格式有误!"},
    {control::StartRegister, "你输入的起始地址格式有误!"},
}};

const QString kCountRangeMessage = QStringLiteral("你输入的数据长度格式有误,正确的值应该为1-7!");

}  // namespace

std::optional<QString> ModbusPanelFault(const exchange::Panel& panel)
{
    for (const PanelCheck& check : kNumericChecks)
        if (!exchange::BoxNumber(panel, check.box))
            return QString::fromUtf8(check.message);
    // The dereference relies on DataLength being in kNumericChecks; without that entry the number
    // could be missing here. A count of 7 passes, 8 is refused.
    const double count = protocol::IntegerPart(*exchange::BoxNumber(panel, control::DataLength));
    if (count < 1 || count > 7)
        return kCountRangeMessage;
    return std::nullopt;
}

ReadAddressing ReadAddressingFromPanel(const exchange::Panel& panel)
{
    return {exchange::FlooredBoxByte(panel, control::StationId).value_or(0),
            exchange::RoundedBoxByte(panel, control::FunctionCode).value_or(0)};
}

MeasuredValues::MeasuredValues(exchange::Panel& panel, exchange::RequestEngine& engine)
    : panel_(panel), engine_(engine)
{
}

void MeasuredValues::SinglePoll()
{
    if (const auto fault = ModbusPanelFault(panel_)) {
        panel_.ShowMessage(*fault);
        return;
    }
    const ReadAddressing target = ReadAddressingFromPanel(panel_);
    // The check above proves only that this box holds a number; one that makes no byte falls back
    // to 0.
    const std::uint8_t start = exchange::FlooredBoxByte(panel_, control::StartRegister).value_or(0);
    const std::uint8_t count = exchange::FlooredBoxByte(panel_, control::DataLength).value_or(0);
    // The reply is numbered from the register the frame actually asks for, so
    // with start 1 the humidity lands in the humidity box.
    engine_.Send({exchange::RequestKind::SinglePoll, model::PollBody(target.station, target.function, start, count), start, {}});
}

bool MeasuredValues::ShowRegister(int registerNumber, std::uint16_t value)
{
    // No text means this is not a measured register, and false lets the caller try the parameters.
    const auto text = model::MeasuredValueText(registerNumber, value);
    if (!text)
        return false;
    panel_.SetText(control::ValueBox(registerNumber), *text);
    return true;
}

}  // namespace sensor

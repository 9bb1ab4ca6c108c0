#include "sensor/parameters.h"

#include "exchange/box_numbers.h"
#include "exchange/reply_bytes.h"
#include "protocol/reply_views.h"
#include "protocol/request_catalogue.h"
#include "sensor/measured_values.h"

namespace sensor {

namespace {

bool ValidIndex(int i)
{
    return i >= 0 && i < kParamCount;
}

}  // namespace

void ShowParamValue(exchange::Panel& panel, int i, int v)
{
    if (v < 0 || v > 0xFFFF)
        return;
    if (const auto text = ParamValueText(i, static_cast<std::uint16_t>(v)))
        panel.SetText(exchange::Indexed("txtsetValue", i), *text);
}

Parameters::Parameters(exchange::Panel& panel, exchange::RequestEngine& engine, exchange::WindowState& state)
    : panel_(panel), engine_(engine), state_(state)
{
}

void Parameters::ReadAllParams()
{
    // The whole panel is checked although start and length are not used.
    if (const auto fault = ModbusPanelFault(panel_)) {
        panel_.ShowMessage(*fault);
        return;
    }
    const ReadAddressing target = ReadAddressingFromPanel(panel_);
    const protocol::Body body = protocol::BatchParamReadBody(target.station, target.function);
    engine_.Send({protocol::RequestKind::BatchParamRead, body, {}, {}});
}

void Parameters::ReadParam(int index)
{
    if (!ValidIndex(index))
        return;
    const ReadAddressing target = ReadAddressingFromPanel(panel_);
    // ParamIndex is stored last, so a read stopped by a closed port keeps the old one.
    const protocol::Body body = protocol::SingleParamReadBody(target.station, target.function, index);
    engine_.Send({protocol::RequestKind::SingleParamRead, body, {},
                  [this, index] { state_.ParamIndex = static_cast<std::int16_t>(index); }});
}

void Parameters::WriteParam(int index)
{
    if (!ValidIndex(index) || !ParamTable()[static_cast<std::size_t>(index)].writeRegister)
        return;
    const auto value = EncodeParamValue(index, panel_.Text(exchange::Indexed("txtsetValue", index)));
    if (!value) {
        panel_.ShowMessage(kBadValueMessage);
        return;
    }
    const auto station = exchange::FlooredBoxByte(panel_, QStringLiteral("txtStationID"));
    if (!station) {
        panel_.ShowMessage(kBadStationMessage);
        return;
    }
    engine_.Send({protocol::RequestKind::ParamWrite, protocol::ParamWriteBody(*station, index, *value), {}, {}});
}

bool Parameters::ShowRegister(int registerNumber, std::uint16_t value)
{
    const int index = registerNumber - protocol::kFirstParamRegister;
    if (!ValidIndex(index))
        return false;
    ShowParamValue(panel_, index, value);
    return true;
}

void Parameters::ShowSingleParam(const QByteArray& reply)
{
    // A reply too short to hold the value leaves the box as it is.
    if (const auto value = protocol::SingleValue(exchange::ReplyBytes(reply)))
        ShowParamValue(panel_, state_.ParamIndex, *value);
}

}  // namespace sensor

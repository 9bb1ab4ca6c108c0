/*
 * Reads and writes the sensor's correction parameters and shows their values. Values come back by
 * two paths: ShowRegister gets a register number and looks up its parameter, while ShowSingleParam
 * relies on the ParamIndex stored when the read was sent. Both end in ShowParamValue, which picks
 * the box by parameter index.
 */
#include "sensor/parameters.h"

#include "exchange/box_numbers.h"
#include "exchange/request_catalogue.h"
#include "model/requests.h"
#include "protocol/byte_view.h"
#include "protocol/reply_views.h"
#include "sensor/measured_values.h"

namespace sensor {

namespace {

bool ValidIndex(int i)
{
    return i >= 0 && i < model::kParamCount;
}

}  // namespace

void ShowParamValue(exchange::Panel& panel, int i, int v)
{
    // Checked before the cast, which would otherwise wrap: 70000 would be shown as 4464.
    if (v < 0 || v > 0xFFFF)
        return;
    if (const auto text = model::ParamValueText(i, static_cast<std::uint16_t>(v)))
        panel.SetText(exchange::control::ParamBox(i), *text);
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
    const protocol::Body body = model::BatchParamReadBody(target.station, target.function);
    engine_.Send({exchange::RequestKind::BatchParamRead, body, {}, {}});
}

void Parameters::ReadParam(int index)
{
    if (!ValidIndex(index))
        return;
    // Unlike ReadAllParams, this does not check the panel first; a box that makes no byte sends 0.
    const ReadAddressing target = ReadAddressingFromPanel(panel_);
    // ParamIndex is stored last, so a read stopped by a closed port keeps the old one.
    const protocol::Body body = model::SingleParamReadBody(target.station, target.function, index);
    // A Modbus read reply does not name its register, so the index has to be remembered for
    // ShowSingleParam.
    engine_.Send({exchange::RequestKind::SingleParamRead, body, {},
                  [this, index] { state_.ParamIndex = static_cast<std::int16_t>(index); }});
}

void Parameters::WriteParam(int index)
{
    // The index must be tested first, as it is used to look into the table. A parameter without a
    // write register is read-only and is ignored without a message.
    if (!ValidIndex(index) || !model::ParamTable()[static_cast<std::size_t>(index)].writeRegister)
        return;
    const auto value = model::EncodeParamValue(index, panel_.Text(exchange::control::ParamBox(index)));
    if (!value) {
        panel_.ShowMessage(kBadValueMessage);
        return;
    }
    // A write does not fall back to station 0 as the reads do; a box that makes no byte stops it.
    const auto station = exchange::FlooredBoxByte(panel_, exchange::control::StationId);
    if (!station) {
        panel_.ShowMessage(kBadStationMessage);
        return;
    }
    engine_.Send({exchange::RequestKind::ParamWrite, model::ParamWriteBody(*station, index, *value), {}, {}});
}

bool Parameters::ShowRegister(int registerNumber, std::uint16_t value)
{
    const model::ParamRow* row = model::ParamByReadRegister(registerNumber);
    if (!row)
        return false;
    // The row's index picks the box, not the register number.
    ShowParamValue(panel_, row->index, value);
    return true;
}

void Parameters::ShowSingleParam(const QByteArray& reply)
{
    // A reply too short to hold the value leaves the box as it is.
    if (const auto value = protocol::SingleValue(protocol::ByteView(reply)))
        ShowParamValue(panel_, state_.ParamIndex, *value);
}

}  // namespace sensor

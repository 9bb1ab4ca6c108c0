/*
 * Reads the sensor's bus address and changes it, using the address boxes of the panel. Both
 * commands only hand a request to the engine; the boxes change later, when a reply reaches
 * ShowAddress. ChangeAddress checks its input step by step, and the first check that fails shows
 * its message and sends nothing.
 */
#include "sensor/device_address.h"

#include "exchange/box_numbers.h"
#include "exchange/request_catalogue.h"
#include "model/register_map.h"
#include "model/requests.h"
#include "protocol/byte_view.h"
#include "protocol/numeric_text.h"
#include "protocol/reply_views.h"

namespace sensor {

namespace {

constexpr double kHighestByte = 255;

using exchange::control::SourceAddress;
using exchange::control::TargetAddress;

}  // namespace

DeviceAddress::DeviceAddress(exchange::Panel& panel, exchange::RequestEngine& engine) : panel_(panel), engine_(engine)
{
}

void DeviceAddress::QueryAddress()
{
    engine_.Send({exchange::RequestKind::AddressQuery, model::AddressQueryBody(), {}, {}});
}

void DeviceAddress::ChangeAddress()
{
    const auto sourceNumber = exchange::BoxNumber(panel_, SourceAddress);
    if (!sourceNumber) {
        panel_.ShowMessage(kBadSourceAddressMessage);
        return;
    }
    const auto targetNumber = exchange::BoxNumber(panel_, TargetAddress);
    if (!targetNumber) {
        panel_.ShowMessage(kBadTargetAddressMessage);
        return;
    }
    const double source = protocol::IntegerPart(*sourceNumber);
    const double target = protocol::IntegerPart(*targetNumber);
    // Zero is tested before the ranges so that it gets a message of its own; a target of -1 passes
    // here and is caught by the next check.
    if (source == 0 || target == 0) {
        panel_.ShowMessage(kZeroAddressMessage);
        return;
    }
    if (target < 0 || target > model::kHighestAddress) {
        panel_.ShowMessage(kTargetRangeMessage);
        return;
    }
    // Any source that makes a byte is sent, so a device outside 1..35 can be moved into it.
    if (source < 0 || source > kHighestByte) {
        panel_.ShowMessage(kBadSourceAddressMessage);
        return;
    }
    // Source is now at most 255 and target at most kHighestAddress, so both fit a byte. Source 200
    // with target 5 is sent; source 5 with target 200 is not.
    const auto body = model::AddressChangeBody(static_cast<std::uint8_t>(source), static_cast<std::uint8_t>(target));
    engine_.Send({exchange::RequestKind::AddressChange, body, {}, {}});
}

void DeviceAddress::ShowAddress(const QByteArray& reply)
{
    const auto address = protocol::ReportedAddress(protocol::ByteView(reply));
    if (!address)
        return;
    const QString text = QString::number(*address);
    panel_.SetText(SourceAddress, text);
    // Reads and parameter writes take their station from this box, so they now go to the device
    // that answered.
    panel_.SetText(exchange::control::StationId, text);
}

}  // namespace sensor

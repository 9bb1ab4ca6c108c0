#include "sensor/device_address.h"

#include "exchange/box_numbers.h"
#include "exchange/reply_bytes.h"
#include "protocol/numeric_text.h"
#include "protocol/reply_views.h"
#include "protocol/request_catalogue.h"

namespace sensor {

namespace {

constexpr double kHighestTarget = 35;
constexpr double kHighestByte = 255;

const QString kSourceBox = exchange::Indexed("txtSetID", 0);
const QString kTargetBox = exchange::Indexed("txtSetID", 1);

}  // namespace

DeviceAddress::DeviceAddress(exchange::Panel& panel, exchange::RequestEngine& engine) : panel_(panel), engine_(engine)
{
}

void DeviceAddress::QueryAddress()
{
    engine_.Send({protocol::RequestKind::AddressQuery, protocol::AddressQueryBody(), {}, {}});
}

void DeviceAddress::ChangeAddress()
{
    const auto sourceNumber = exchange::BoxNumber(panel_, kSourceBox);
    if (!sourceNumber) {
        panel_.ShowMessage(kBadSourceAddressMessage);
        return;
    }
    const auto targetNumber = exchange::BoxNumber(panel_, kTargetBox);
    if (!targetNumber) {
        panel_.ShowMessage(kBadTargetAddressMessage);
        return;
    }
    const double source = protocol::IntegerPart(*sourceNumber);
    const double target = protocol::IntegerPart(*targetNumber);
    if (source == 0 || target == 0) {
        panel_.ShowMessage(kZeroAddressMessage);
        return;
    }
    if (target < 0 || target > kHighestTarget) {
        panel_.ShowMessage(kTargetRangeMessage);
        return;
    }
    // Any source that makes a byte is sent, so a device outside 1..35 can be moved into it.
    if (source < 0 || source > kHighestByte) {
        panel_.ShowMessage(kBadSourceAddressMessage);
        return;
    }
    const auto body = protocol::AddressChangeBody(static_cast<std::uint8_t>(source), static_cast<std::uint8_t>(target));
    engine_.Send({protocol::RequestKind::AddressChange, body, {}, {}});
}

void DeviceAddress::ShowAddress(const QByteArray& reply)
{
    const auto address = protocol::ReportedAddress(exchange::ReplyBytes(reply));
    if (!address)
        return;
    const QString text = QString::number(*address);
    panel_.SetText(kSourceBox, text);
    panel_.SetText(QStringLiteral("txtStationID"), text);
}

}  // namespace sensor

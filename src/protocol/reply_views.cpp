/*
 * Reads register values and single bytes out of a reply without copying it. BlockReplyView keeps
 * only a span, so the received bytes must outlive the view.
 */
#include "reply_views.h"

#include <algorithm>

namespace protocol {

namespace {
constexpr std::size_t kFirstDataByte = 3;
}  // namespace

BlockReplyView::BlockReplyView(std::span<const std::uint8_t> bytes) : bytes_(bytes)
{
    if (bytes.size() < kFirstDataByte)
        return;
    const int announced = bytes[2] / 2;
    const int arrived = static_cast<int>((bytes.size() - kFirstDataByte) / 2);
    // With 26 announced but only 7 data bytes here, min(13, 3) gives 3; the odd byte is dropped.
    registerCount_ = std::min(announced, arrived);
}

std::uint16_t BlockReplyView::Register(int position) const
{
    // Position 2 reads bytes 7 and 8; the position is not checked here.
    const std::size_t at = kFirstDataByte + 2 * static_cast<std::size_t>(position);
    return static_cast<std::uint16_t>(bytes_[at] << 8 | bytes_[at + 1]);
}

std::optional<std::uint16_t> SingleValue(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 5)
        return std::nullopt;
    return static_cast<std::uint16_t>(bytes[3] << 8 | bytes[4]);
}

std::optional<std::uint8_t> ReportedAddress(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 4)
        return std::nullopt;
    return bytes[3];
}

}  // namespace protocol

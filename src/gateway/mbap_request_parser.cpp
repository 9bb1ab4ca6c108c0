/*
 * Gathers stream bytes in a fixed buffer and cuts complete requests off its front. Feed appends
 * what fits, and Next has FrameLength check the header and the PDU before it copies a request out
 * and closes the gap. A fault is kept for good: from then on Feed takes nothing and Next returns
 * nothing. Since Feed may take only part of its input, the caller has to alternate the two calls.
 */
#include "gateway/mbap_request_parser.h"

#include <algorithm>
#include <cstring>

namespace gateway {

namespace {

// The length field counts the bytes from this offset on, so a frame is this much longer than its
// length field says.
constexpr std::size_t kLengthFieldEnd = 6;
constexpr std::uint16_t kShortestLength = 2;  // unit id and function code
constexpr std::uint16_t kLongestLength = 1 + kLongestPdu;

std::uint16_t WordAt(const std::uint8_t* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

}  // namespace

std::size_t MbapRequestParser::Feed(std::span<const std::uint8_t> bytes)
{
    if (fault_ != MbapFault::None)
        return 0;
    const std::size_t taken = std::min(bytes.size(), buffer_.size() - size_);
    std::copy_n(bytes.begin(), taken, buffer_.begin() + static_cast<std::ptrdiff_t>(size_));
    size_ += taken;
    return taken;
}

// The whole frame's length once the header is in, checked against the PDU
// as far as it has come; nothing while it cannot be told or on a fault.
std::optional<std::size_t> MbapRequestParser::FrameLength()
{
    if (size_ < kLengthFieldEnd)
        return std::nullopt;
    if (WordAt(&buffer_[2]) != 0) {
        fault_ = MbapFault::ProtocolId;
        return std::nullopt;
    }
    const std::uint16_t length = WordAt(&buffer_[4]);
    if (length < kShortestLength || length > kLongestLength) {
        fault_ = MbapFault::Length;
        return std::nullopt;
    }
    // A length of 6 means a frame of 12 bytes with a PDU of 5.
    const std::size_t frameLength = kLengthFieldEnd + length;
    const std::size_t pduLength = length - 1u;
    // The buffer may already hold the start of the next request; the minimum keeps those bytes
    // from being read as part of this PDU.
    const std::size_t pduArrived = size_ > kMbapHeaderLength ? std::min(size_, frameLength) - kMbapHeaderLength : 0;
    const PduLength shape = RequestPduLength({&buffer_[kMbapHeaderLength], pduArrived});
    const bool complete = size_ >= frameLength;
    // A PDU too short to judge is a mismatch only once its whole frame is in; before that it just
    // needs more bytes. An unknown function meets none of the three conditions.
    const bool mismatch = shape.status == PduLength::Status::Inconsistent
        || (shape.status == PduLength::Status::Known && shape.length != pduLength)
        || (shape.status == PduLength::Status::NeedMore && complete);
    if (mismatch) {
        fault_ = MbapFault::LengthMismatch;
        return std::nullopt;
    }
    return frameLength;
}

std::optional<MbapRequest> MbapRequestParser::Next()
{
    if (fault_ != MbapFault::None)
        return std::nullopt;
    const std::optional<std::size_t> frameLength = FrameLength();
    if (!frameLength || size_ < *frameLength)
        return std::nullopt;
    MbapRequest request;
    request.transactionId = WordAt(&buffer_[0]);
    request.unitId = buffer_[6];
    request.pdu.assign(buffer_.begin() + kMbapHeaderLength, buffer_.begin() + static_cast<std::ptrdiff_t>(*frameLength));
    // Bytes of a following request move to the front, where the next header is expected. The two
    // areas may overlap, hence memmove.
    std::memmove(buffer_.data(), buffer_.data() + *frameLength, size_ - *frameLength);
    size_ -= *frameLength;
    return request;
}

}  // namespace gateway

// The Modbus TCP request parser on an arbitrary stream, in chunks the input
// chooses. Every request handed out is the stream's next frame, read back
// byte for byte, with a length its function allows; nothing is held beyond
// one frame; after a fault nothing more is taken.
//
// Input: a chunk length byte, then that many bytes, again and again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "gateway/mbap_request_parser.h"
#include "protocol/byte_view.h"

namespace {

void Check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

void CheckLength(const gateway::MbapRequest& request)
{
    Check(!request.pdu.empty() && request.pdu.size() <= gateway::kLongestPdu);
    const gateway::PduLength shape = gateway::RequestPduLength(request.pdu);
    Check(shape.status == gateway::PduLength::Status::Known || shape.status == gateway::PduLength::Status::UnknownFunction);
    if (shape.status == gateway::PduLength::Status::Known)
        Check(request.pdu.size() == shape.length);
}

// The request as it came: header and PDU.
void AppendFrame(std::vector<std::uint8_t>& frames, const gateway::MbapRequest& request)
{
    const std::size_t length = 1 + request.pdu.size();
    frames.insert(frames.end(), {static_cast<std::uint8_t>(request.transactionId >> 8), static_cast<std::uint8_t>(request.transactionId), 0, 0,
                                 static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), request.unitId});
    frames.insert(frames.end(), request.pdu.begin(), request.pdu.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    gateway::MbapRequestParser parser;
    std::vector<std::uint8_t> fed;
    std::vector<std::uint8_t> frames;
    while (!input.Empty()) {
        const QByteArray chunk = input.Bytes(input.Byte());
        auto rest = protocol::ByteView(chunk);
        do {
            const std::size_t taken = parser.Feed(rest);
            fed.insert(fed.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(taken));
            rest = rest.subspan(taken);
            Check(parser.Buffered() <= gateway::kLongestMbapFrame);
            while (const auto request = parser.Next()) {
                CheckLength(*request);
                AppendFrame(frames, *request);
            }
            if (parser.Fault() != gateway::MbapFault::None) {
                Check(parser.Feed(rest) == 0 && !parser.Next());
                break;
            }
            Check(fed.size() == frames.size() + parser.Buffered());
            // Room is made whenever a whole frame is held.
            Check(rest.empty() || parser.Buffered() < gateway::kLongestMbapFrame);
        } while (!rest.empty());
        Check(frames.size() <= fed.size() && std::equal(frames.begin(), frames.end(), fed.begin()));
        if (parser.Fault() != gateway::MbapFault::None)
            break;
    }
    return 0;
}

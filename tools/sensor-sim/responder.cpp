/*
 * Answers one request frame as a simulated Modbus RTU sensor. handle sorts out broadcasts and
 * frames for other addresses, lets a forced exception override everything else, then passes the
 * frame on by function code. Reads take values from the register model and may make it drift;
 * writes change a parameter or the sensor's own address, which later requests must then use.
 * Replies get their CRC in answer or exception.
 */
#include "responder.h"

#include "sim_crc.h"

namespace sim {

namespace {

constexpr std::uint8_t kReadHolding = 0x03;
constexpr std::uint8_t kWriteSingle = 0x06;
constexpr std::uint16_t kQueryRegister = 0x0200;
constexpr std::uint16_t kQueryCount = 1;
constexpr int kMaxReadCount = 125;

// High byte first. The caller must make sure that index + 1 is inside the frame; handle does so by
// requiring 8 bytes.
std::uint16_t word_at(const Frame& frame, std::size_t index)
{
    return static_cast<std::uint16_t>(frame[index] << 8 | frame[index + 1]);
}

void append_word(Frame& frame, std::uint16_t value)
{
    frame.push_back(static_cast<std::uint8_t>(value >> 8));
    frame.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

}  // namespace

Responder::Responder(std::uint8_t address, RegisterModel& model) : address_(address), model_(model) {}

Response Responder::handle(const Frame& request)
{
    // Address, function code and two CRC bytes are the least a frame can hold.
    if (request.size() < 4)
        return {};
    const std::uint8_t target = request[0];
    const std::uint8_t function = request[1];
    // The body is everything between the function code and the CRC.
    const bool fullBody = request.size() == 8;

    // A broadcast write is carried out without a reply, and a forced exception suppresses it as it
    // does an addressed one.
    if (target == kBroadcastAddress) {
        if (function == kWriteSingle && fullBody && forcedException_ == 0)
            apply_write(word_at(request, 2), word_at(request, 4));
        return {Disposition::Broadcast, {}};
    }
    const bool query = target == kQueryAddress && function == kQueryAddressFunction;
    if (target != address_ && !query)
        return {};
    if (forcedException_ != 0)
        return exception(function, forcedException_);

    if (function == kReadHolding && fullBody)
        return read_registers(request);
    if (function == kWriteSingle && fullBody)
        return write_register(request);
    if (function == kQueryAddressFunction && fullBody)
        return query_address(request);
    // Reached by known functions only when the length is wrong.
    if (function == kReadHolding || function == kWriteSingle || function == kQueryAddressFunction)
        return exception(function, exception_code::kIllegalDataValue);
    return exception(function, exception_code::kIllegalFunction);
}

Response Responder::read_registers(const Frame& request)
{
    const int start = word_at(request, 2);
    const int count = word_at(request, 4);
    if (count < 1 || count > kMaxReadCount)
        return exception(request[1], exception_code::kIllegalDataValue);
    // Start 18 with count 1 makes 19 and passes; count 2 is refused.
    if (start + count > RegisterModel::kRegisterCount)
        return exception(request[1], exception_code::kIllegalDataAddress);

    Frame reply{address_, request[1], static_cast<std::uint8_t>(2 * count)};
    for (int reg = start; reg < start + count; ++reg)
        append_word(reply, model_.read(reg));
    // Drifts after the reply is filled, so the change shows in the next read. As count is at least
    // 1, the start alone tells whether a measured value was covered.
    if (start < RegisterModel::kMeasuredCount)
        model_.drift();
    return answer(std::move(reply));
}

Responder::WriteResult Responder::apply_write(std::uint16_t reg, std::uint16_t value)
{
    // Worked out as int, so registers below the first give 0 or less and fail the test.
    const int index = reg - kFirstParameterWriteRegister + 1;
    if (index >= 1 && index < RegisterModel::kParameterCount) {
        if (!ignoreWrites_)
            model_.set_parameter(index, value);
        return WriteResult::Parameter;
    }
    if (reg != kAddressRegister)
        return WriteResult::NoSuchRegister;
    // Checked before narrowing to 8 bits, where 257 would become 1.
    if (value < kLowestAddress || value > kHighestSettableAddress)
        return WriteResult::AddressRefused;
    if (heldElsewhere_ && heldElsewhere_(static_cast<std::uint8_t>(value)))
        return WriteResult::AddressRefused;
    if (!ignoreWrites_)
        address_ = static_cast<std::uint8_t>(value);
    return WriteResult::Address;
}

Response Responder::write_register(const Frame& request)
{
    const std::uint16_t value = word_at(request, 4);
    switch (apply_write(word_at(request, 2), value)) {
    case WriteResult::Parameter:
        return answer(Frame(request.begin(), request.begin() + 6));
    case WriteResult::Address: {
        // Answered from the new address, also when the write is ignored.
        const auto changed = static_cast<std::uint8_t>(value);
        return answer(Frame{changed, request[1], 0x01, changed});
    }
    case WriteResult::AddressRefused:
        return exception(request[1], exception_code::kIllegalDataValue);
    case WriteResult::NoSuchRegister:
        break;
    }
    // Sent from the current address, since a refused write changes nothing.
    return exception(request[1], exception_code::kIllegalDataAddress);
}

Response Responder::query_address(const Frame& request)
{
    if (word_at(request, 2) != kQueryRegister || word_at(request, 4) != kQueryCount)
        return exception(request[1], exception_code::kIllegalDataAddress);
    return answer(Frame{address_, request[1], 0x01, address_});
}

Response Responder::exception(std::uint8_t function, std::uint8_t code) const
{
    // The high bit marks a refusal: function 03 comes back as 83.
    Frame reply{address_, static_cast<std::uint8_t>(function | 0x80), code};
    append_crc(reply);
    return {Disposition::Exception, std::move(reply)};
}

Response Responder::answer(Frame reply) const
{
    append_crc(reply);
    return {Disposition::Answered, std::move(reply)};
}

}  // namespace sim

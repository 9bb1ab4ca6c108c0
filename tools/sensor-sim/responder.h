#pragma once

#include "frame_parser.h"
#include "register_model.h"

#include <cstdint>
#include <functional>
#include <utility>

namespace sim {

enum class Disposition {
    Answered,      // normal reply
    Exception,     // Modbus exception reply
    Broadcast,     // write to address 0: applied, never answered
    NotForUs,      // another address: ignored
};

struct Response {
    Disposition disposition = Disposition::NotForUs;
    Frame reply;  // with CRC; empty unless Answered or Exception
};

namespace exception_code {
constexpr std::uint8_t kIllegalFunction = 0x01;
constexpr std::uint8_t kIllegalDataAddress = 0x02;
constexpr std::uint8_t kIllegalDataValue = 0x03;
}  // namespace exception_code

constexpr std::uint8_t kBroadcastAddress = 0;
constexpr std::uint8_t kQueryAddress = 250;
constexpr std::uint8_t kQueryAddressFunction = 0x25;
constexpr std::uint16_t kFirstParameterWriteRegister = 0x0A07;
constexpr std::uint16_t kAddressRegister = 0x0B00;
constexpr int kLowestAddress = 1;
constexpr int kHighestSettableAddress = 35;

// The sensor's answer to one request frame whose CRC has already been checked.
class Responder {
public:
    Responder(std::uint8_t address, RegisterModel& model);

    Response handle(const Frame& request);

    // Every request addressed to us is refused with this code instead of being
    // carried out; 0 turns it off.
    void set_forced_exception(std::uint8_t code) { forcedException_ = code; }

    // Writes are answered as if carried out but change nothing.
    void set_ignore_writes(bool ignore) { ignoreWrites_ = ignore; }

    // Tells whether another sensor on the line holds an address; a change to
    // such an address is refused like one out of range.
    void set_address_held_elsewhere(std::function<bool(std::uint8_t)> held) { heldElsewhere_ = std::move(held); }

    std::uint8_t address() const { return address_; }

private:
    Response read_registers(const Frame& request);
    enum class WriteResult { Parameter, Address, AddressRefused, NoSuchRegister };

    WriteResult apply_write(std::uint16_t reg, std::uint16_t value);
    Response write_register(const Frame& request);
    Response query_address(const Frame& request);
    Response exception(std::uint8_t function, std::uint8_t code) const;
    Response answer(Frame reply) const;

    std::uint8_t address_;
    RegisterModel& model_;
    std::uint8_t forcedException_ = 0;
    bool ignoreWrites_ = false;
    std::function<bool(std::uint8_t)> heldElsewhere_;
};

}  // namespace sim

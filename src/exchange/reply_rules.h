#pragma once

#include <QByteArray>
#include <cstdint>

namespace exchange {

// What the sensor's rules do with a reply, by the kind of request pending.
class ReplyRules {
public:
    virtual ~ReplyRules() = default;
    // One register of a block reply; a register number without a rule shows nothing.
    virtual void ShowRegister(int registerNumber, std::uint16_t value) = 0;
    // Reply to a single parameter read.
    virtual void ShowSingleParam(const QByteArray& reply) = 0;
    // Reply to an address query or change.
    virtual void ShowAddress(const QByteArray& reply) = 0;
};

}  // namespace exchange

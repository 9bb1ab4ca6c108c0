/*
 * Closes a six-byte body with its CRC; Crc16 takes the last covered index, inclusive.
 */
#include "frame.h"

namespace protocol {

Frame AssembleFrame(const Body& body)
{
    Frame frame{};
    for (std::size_t i = 0; i < body.size(); ++i)
        frame[i] = body[i];
    const CrcPair crc = Crc16(frame, 5);
    frame[6] = crc.HiByte;
    frame[7] = crc.LoByte;
    return frame;
}

}  // namespace protocol

#pragma once

#include <QString>
#include <cstdint>

#include "exchange/request_catalogue.h"

namespace exchange {

// Variables that tie a reply to the request that caused it, and the port
// pair restored from comm.set. They live as long as the window and are never
// reset between commands.
struct WindowState {
    bool PortReady = false;  // the port has been opened; the next guarded send finds out whether it worked
    exchange::CmdType CmdType = exchange::CmdNone;
    std::int16_t ReplyLen = 0;
    std::int16_t StartReadId = 0;
    std::int16_t ParamIndex = 0;
    QString TxHexText;
    std::int32_t RxEventCount = 0;
    std::int16_t CommNum = 0;
    std::int16_t CommRate = 0;
};

}  // namespace exchange

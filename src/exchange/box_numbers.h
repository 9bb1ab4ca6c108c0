#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "exchange/panel.h"

namespace exchange {

// Numbers typed into the window's boxes. Besides '.', the user's own decimal
// separator is accepted, so a value the window showed can be typed back.
std::optional<double> BoxNumber(const Panel& panel, const QString& name);
std::optional<double> TextNumber(const QString& text);

// Box to frame byte: integer part (address, start, count) or nearest whole
// number with halves to even (function code); empty when it does not fit 0..255.
std::optional<std::uint8_t> FlooredBoxByte(const Panel& panel, const QString& name);
std::optional<std::uint8_t> RoundedBoxByte(const Panel& panel, const QString& name);

}  // namespace exchange

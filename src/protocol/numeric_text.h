#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace protocol {

// A box text is numeric when it reads completely as a decimal number: blanks
// around it, an optional sign, digits with an optional fraction, an optional
// exponent. '.' is always the decimal point; `localeDecimalPoint` may name a
// second one (',' for users whose numbers are shown with a comma), so that a
// value the window has shown can be typed back. Empty text, "nan", "inf" and
// anything else are not numeric. A number beyond the range of a double gives
// the largest double of its sign, one below its smallest step gives 0.
std::optional<double> ParseNumber(std::string_view text, char localeDecimalPoint = '.');

inline bool IsNumeric(std::string_view text, char localeDecimalPoint = '.')
{
    return ParseNumber(text, localeDecimalPoint).has_value();
}

// The largest whole number not above x: 2.9 -> 2, -0.5 -> -1.
double IntegerPart(double x);

// Nearest whole number, a half going to the even neighbour: 2.5 -> 2, 3.5 -> 4.
double RoundHalfEven(double x);

// A whole value fits a frame byte when it lies in 0..255.
std::optional<std::uint8_t> FitByte(double wholeValue);

// Box-to-byte conversions of the request fields.
std::optional<std::uint8_t> FlooredByte(std::string_view text, char localeDecimalPoint = '.');
std::optional<std::uint8_t> RoundedByte(std::string_view text, char localeDecimalPoint = '.');

}  // namespace protocol

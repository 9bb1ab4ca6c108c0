#include "numeric_text.h"

#include <cctype>
#include <charconv>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace protocol {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::size_t SkipDigits(std::string_view text, std::size_t pos)
{
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])))
        ++pos;
    return pos;
}

// Checks the shape [sign] digits [point digits] [e [sign] digits] and returns
// the text with '.' as its point, ready for strtod in the "C" notation.
std::optional<std::string> CanonicalDecimal(std::string_view text, char localeDecimalPoint)
{
    std::string canonical(text);
    std::size_t pos = 0;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        ++pos;
    const std::size_t intStart = pos;
    pos = SkipDigits(text, pos);
    std::size_t digits = pos - intStart;
    if (pos < text.size() && (text[pos] == '.' || text[pos] == localeDecimalPoint)) {
        canonical[pos] = '.';
        const std::size_t fracStart = ++pos;
        pos = SkipDigits(text, pos);
        digits += pos - fracStart;
    }
    if (digits == 0)
        return std::nullopt;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
            ++pos;
        const std::size_t expStart = pos;
        pos = SkipDigits(text, pos);
        if (pos == expStart)
            return std::nullopt;
    }
    if (pos != text.size())
        return std::nullopt;
    return canonical;
}

// Whole exponent text, held at a bound far beyond any double's exponent.
long SaturatedExponent(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    constexpr long kBound = 1'000'000'000;
    long value = 0;
    for (char c : text)
        value = std::min(kBound, value * 10 + (c - '0'));
    return negative ? -value : value;
}

// For a canonical decimal too large or too small for a double: is it too large?
// Its first non-zero digit stands for 10^(m-1), and it is at least 1 when m > 0.
bool BeyondLargest(std::string_view canonical)
{
    const std::size_t exponentAt = canonical.find_first_of("eE");
    const std::string_view mantissa = canonical.substr(0, exponentAt);
    const long exponent = exponentAt == std::string_view::npos ? 0 : SaturatedExponent(canonical.substr(exponentAt + 1));
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    long position = 0;  // of the first non-zero digit, counted from the point: 1 is the units digit
    for (std::size_t i = 0; i < mantissa.size(); ++i) {
        if (mantissa[i] >= '1' && mantissa[i] <= '9') {
            position = i < point ? static_cast<long>(point - i) : -static_cast<long>(i - point - 1);
            break;
        }
    }
    return position + exponent > 0;
}

}  // namespace

std::optional<double> ParseNumber(std::string_view text, char localeDecimalPoint)
{
    const auto canonical = CanonicalDecimal(TrimBlanks(text), localeDecimalPoint);
    if (!canonical)
        return std::nullopt;
    // from_chars ignores the process locale, which Qt sets from the user's environment.
    std::string_view digits = *canonical;
    if (digits.front() == '+')
        digits.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (end != digits.data() + digits.size())
        return std::nullopt;
    if (error == std::errc::result_out_of_range) {
        // Still a number: beyond the largest double it stands at the largest,
        // which every rule treats as it would the number itself; below the
        // smallest step it is 0.
        if (!BeyondLargest(digits))
            return 0.0;
        const double largest = std::numeric_limits<double>::max();
        return digits.front() == '-' ? -largest : largest;
    }
    if (error != std::errc() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

double IntegerPart(double x)
{
    return std::floor(x);
}

double RoundHalfEven(double x)
{
    const double lower = std::floor(x);
    const double fraction = x - lower;
    if (fraction > 0.5)
        return lower + 1;
    if (fraction < 0.5)
        return lower;
    return std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
}

std::optional<std::uint8_t> FitByte(double wholeValue)
{
    if (!(wholeValue >= 0 && wholeValue <= 255))
        return std::nullopt;
    return static_cast<std::uint8_t>(wholeValue);
}

std::optional<std::uint8_t> FlooredByte(std::string_view text, char localeDecimalPoint)
{
    const auto number = ParseNumber(text, localeDecimalPoint);
    return number ? FitByte(IntegerPart(*number)) : std::nullopt;
}

std::optional<std::uint8_t> RoundedByte(std::string_view text, char localeDecimalPoint)
{
    const auto number = ParseNumber(text, localeDecimalPoint);
    return number ? FitByte(RoundHalfEven(*number)) : std::nullopt;
}

}  // namespace protocol

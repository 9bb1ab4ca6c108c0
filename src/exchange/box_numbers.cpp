/*
 * Reads numbers from the window's text and narrows them to frame bytes. Text that is no number and
 * a number outside the byte range both come back empty.
 */
#include "exchange/box_numbers.h"

#include "model/value_texts.h"
#include "protocol/numeric_text.h"

namespace exchange {

std::optional<double> TextNumber(const QString& text)
{
    return model::TextNumber(text);
}

std::optional<double> BoxNumber(const Panel& panel, const QString& name)
{
    return TextNumber(panel.Text(name));
}

std::optional<std::uint8_t> FlooredBoxByte(const Panel& panel, const QString& name)
{
    const auto number = BoxNumber(panel, name);
    return number ? protocol::FitByte(protocol::IntegerPart(*number)) : std::nullopt;
}

// Rounding precedes the range test: 2.5 gives 2, but 255.5 becomes 256 and is refused, where
// FlooredBoxByte gives 255.
std::optional<std::uint8_t> RoundedBoxByte(const Panel& panel, const QString& name)
{
    const auto number = BoxNumber(panel, name);
    return number ? protocol::FitByte(protocol::RoundHalfEven(*number)) : std::nullopt;
}

}  // namespace exchange

// Numeric box text: the parser with both decimal points, the rounding rules
// and the parameter encoding of every parameter.
#include <QString>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/numeric_text.h"
#include "model/parameters.h"

// Parses the input as a number twice, with a point and then a comma as the decimal mark, and
// checks how each parsed value rounds. The other calls drop their results, so only a failure
// inside them shows.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (char point : {'.', ','}) {
        const auto number = protocol::ParseNumber(text, point);
        if (!number)
            continue;
        if (!std::isfinite(*number))
            std::abort();
        const double whole = protocol::IntegerPart(*number);
        const double nearest = protocol::RoundHalfEven(*number);
        // The whole part must round down: for -2.5, -3 passes and -2 aborts.
        if (whole > *number || std::fabs(nearest - *number) > 0.5)
            std::abort();
        protocol::FitByte(whole);
        protocol::FitByte(nearest);
    }
    protocol::FlooredByte(text);
    protocol::RoundedByte(text);

    const QString boxText = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // Goes one past each end, so out-of-range indexes are tried too.
    for (int i = -1; i <= model::kParamCount; ++i)
        model::EncodeParamValue(i, boxText);
    return 0;
}

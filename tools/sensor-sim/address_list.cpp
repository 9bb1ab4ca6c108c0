/*
 * Turns the two list syntaxes of the command line into checked bus addresses or a map from address
 * to exception code. Both parsers split the text at commas and pass each number through the same
 * strict range check. The first bad entry ends the parse with a message in `problem`, while
 * entries read before it stay in the result, so a caller must look at `problem` first.
 */
#include "address_list.h"

#include <algorithm>
#include <charconv>

namespace sim {

namespace {

constexpr int kLowestCode = 1;
constexpr int kHighestCode = 255;

// Empty pieces are kept: "1,,2" gives three parts and an empty text gives one, which lets the
// callers refuse them.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(separator, from);
        // For the last piece `at` is npos, and the huge count that results is clipped by substr to
        // the end of the text.
        parts.push_back(text.substr(from, at - from));
        if (at == std::string::npos)
            return parts;
        from = at + 1;
    }
}

// The whole text must be the number: "7x" stops before the end and fails, and so does a leading
// space or plus sign. `out` is written only on success.
bool read_number(const std::string& text, int low, int high, int& out)
{
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < low || value > high)
        return false;
    out = value;
    return true;
}

std::string not_an_address(const std::string& text)
{
    return "'" + text + "' is not an address from 1 to 247";
}

// One entry of a list: an address or a range A-B; appends to `out`, or says what is wrong.
std::string read_entry(const std::string& entry, std::vector<int>& out)
{
    if (entry.empty())
        return "an entry is empty";
    const std::size_t dash = entry.find('-');
    const std::string first = entry.substr(0, dash);
    int low = 0;
    if (!read_number(first, kLowestBusAddress, kHighestBusAddress, low))
        return not_an_address(first);
    int high = low;
    if (dash != std::string::npos) {
        const std::string last = entry.substr(dash + 1);
        if (!read_number(last, kLowestBusAddress, kHighestBusAddress, high))
            return not_an_address(last);
        // Equal ends are accepted, so "5-5" yields one address, while "9-5" is refused.
        if (high < low)
            return "the range " + entry + " runs downwards";
    }
    for (int address = low; address <= high; ++address)
        out.push_back(address);
    return {};
}

}  // namespace

AddressList parse_address_list(const std::string& text)
{
    AddressList list;
    for (const std::string& entry : split(text, ',')) {
        list.problem = read_entry(entry, list.addresses);
        if (!list.problem.empty())
            return list;
    }
    std::sort(list.addresses.begin(), list.addresses.end());
    // adjacent_find sees only neighbours, so it depends on the sort: "1-3,2" becomes 1, 2, 2, 3
    // and address 2 is reported.
    const auto twice = std::adjacent_find(list.addresses.begin(), list.addresses.end());
    if (twice != list.addresses.end())
        list.problem = "address " + std::to_string(*twice) + " is named twice";
    return list;
}

AddressCodes parse_address_codes(const std::string& text)
{
    AddressCodes pairs;
    for (const std::string& entry : split(text, ',')) {
        const std::size_t colon = entry.find(':');
        if (colon == std::string::npos) {
            pairs.problem = "'" + entry + "' is not ADDRESS:CODE";
            return pairs;
        }
        const std::string addressText = entry.substr(0, colon);
        const std::string codeText = entry.substr(colon + 1);
        int address = 0;
        int code = 0;
        // The tests run in this order so that only a valid pair reaches emplace, which refuses an
        // address already in the map, even when its code is the same.
        if (!read_number(addressText, kLowestBusAddress, kHighestBusAddress, address))
            pairs.problem = not_an_address(addressText);
        else if (!read_number(codeText, kLowestCode, kHighestCode, code))
            pairs.problem = "'" + codeText + "' is not an exception code from 1 to 255";
        else if (!pairs.codes.emplace(address, code).second)
            pairs.problem = "address " + std::to_string(address) + " is given two exception codes";
        if (!pairs.problem.empty())
            return pairs;
    }
    return pairs;
}

}  // namespace sim

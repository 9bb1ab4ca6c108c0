#pragma once

#include <map>
#include <string>
#include <vector>

namespace sim {

constexpr int kLowestBusAddress = 1;
constexpr int kHighestBusAddress = 247;

// Bus addresses as the command line names them: "7", "1-32", "1,3,5-9".
struct AddressList {
    std::vector<int> addresses;  // ascending, each once
    std::string problem;         // non-empty: the text is refused, and why
};

AddressList parse_address_list(const std::string& text);

// Address and exception code pairs: "9:2" or "9:2,10:4".
struct AddressCodes {
    std::map<int, int> codes;
    std::string problem;  // non-empty: the text is refused, and why
};

AddressCodes parse_address_codes(const std::string& text);

}  // namespace sim

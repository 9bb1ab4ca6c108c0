#pragma once

#include <QString>
#include <vector>

namespace busview {

// Addresses typed by the operator: single addresses and ranges separated by
// commas or spaces, "1-32" or "1,3,5-9". Each address from 1 to 247, each
// once, kept in the order given.
struct AddressList {
    std::vector<int> addresses;
    QString problem;  // in the window's language; empty when the text is good
};

AddressList ParseAddressList(const QString& text);

}  // namespace busview

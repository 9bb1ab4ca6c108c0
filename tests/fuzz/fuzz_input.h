#pragma once

#include <QByteArray>
#include <algorithm>
#include <cstddef>
#include <cstdint>

// A fuzzer's input read front to back; past its end every read gives zeros
// or nothing, so a target never has to check the length first.
class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Empty() const { return pos_ >= size_; }
    std::uint8_t Byte() { return Empty() ? 0 : data_[pos_++]; }
    std::int16_t Int16() { return static_cast<std::int16_t>(Byte() << 8 | Byte()); }
    QByteArray Bytes(std::size_t count)
    {
        count = std::min(count, size_ - pos_);
        QByteArray bytes(reinterpret_cast<const char*>(data_ + pos_), static_cast<qsizetype>(count));
        pos_ += count;
        return bytes;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// SPDX-License-Identifier: MIT
// A growable byte block that the hot loop writes into through a raw pointer,
// without the zero-filling that std::string::resize would do first.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace zuntconv {

class Buffer {
public:
    // Room for at least `extra` bytes after the current end; returns the end.
    char* reserveTail(std::size_t extra) {
        if (capacity_ - size_ < extra) {
            grow(extra);
        }
        return data_.get() + size_;
    }
    // Marks everything up to `end` (a pointer into the tail) as written.
    void commitTail(const char* end) { size_ = static_cast<std::size_t>(end - data_.get()); }

    void append(std::string_view bytes) {
        char* tail = reserveTail(bytes.size());
        if (!bytes.empty()) {
            std::memcpy(tail, bytes.data(), bytes.size());
        }
        size_ += bytes.size();
    }

    [[nodiscard]] std::string_view view() const { return {data_.get(), size_}; }
    [[nodiscard]] std::size_t size() const { return size_; }
    void clear() { size_ = 0; }
    void truncate(std::size_t size) { size_ = size < size_ ? size : size_; }

private:
    void grow(std::size_t extra) {
        std::size_t capacity = capacity_ == 0 ? 4096 : capacity_;
        while (capacity - size_ < extra) {
            capacity *= 2;
        }
        auto data = std::make_unique_for_overwrite<char[]>(capacity);
        if (size_ != 0) {
            std::memcpy(data.get(), data_.get(), size_);
        }
        data_ = std::move(data);
        capacity_ = capacity;
    }

    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace zuntconv

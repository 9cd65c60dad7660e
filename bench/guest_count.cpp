// SPDX-License-Identifier: MIT
// Counts the guest instructions a program ran under qemu-user, from the log
// of `qemu-ARCH -d in_asm,exec,nochain`, read from standard input (a FIFO:
// the log of one run is about a gigabyte per MiB of history):
//   guest_count < LOG
// Prints the count. Each translation block's instructions are counted once,
// from the listing that follows its "IN:" line (one line per instruction,
// each starting with its address), and added for every "Trace" line of a
// block run: with chaining off, qemu logs each block it runs. A block
// translated again (its code changed, or its translation was dropped) takes
// the count of its latest listing. Lines of threads do not interleave
// within a block's listing: qemu holds its log for the whole of it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// The number at the start of `text` in hexadecimal, with or without "0x".
std::uint64_t hexAt(std::string_view text) {
    if (text.starts_with("0x")) {
        text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else {
            break;
        }
        value = value * 16 + digit;
    }
    return value;
}

class Counter {
public:
    void line(std::string_view text) {
        if (listing_) {
            if (text.starts_with("0x")) {
                if (size_ == 0) {
                    start_ = hexAt(text);
                }
                ++size_;
                return;
            }
            endListing();
        }
        if (text.starts_with("IN:")) {
            listing_ = true;
            size_ = 0;
        } else if (text.starts_with("Trace ")) {
            trace(text);
        }
    }

    void finish() {
        if (listing_) {
            endListing();
        }
    }

    [[nodiscard]] std::uint64_t total() const { return total_; }
    [[nodiscard]] std::uint64_t unknown() const { return unknown_; }

private:
    void endListing() {
        listing_ = false;
        if (size_ != 0) {
            sizes_[start_] = size_;
        }
    }

    // "Trace CPU: HOST [CS_BASE/PC/FLAGS/CFLAGS] SYMBOL"
    void trace(std::string_view text) {
        const std::size_t open = text.find('[');
        const std::size_t slash = open == std::string_view::npos ? open : text.find('/', open);
        if (slash == std::string_view::npos) {
            return;
        }
        const auto found = sizes_.find(hexAt(text.substr(slash + 1)));
        if (found == sizes_.end()) {
            ++unknown_;
            return;
        }
        total_ += found->second;
    }

    std::unordered_map<std::uint64_t, std::uint32_t> sizes_;
    bool listing_ = false;
    std::uint64_t start_ = 0;
    std::uint32_t size_ = 0;
    std::uint64_t total_ = 0;
    std::uint64_t unknown_ = 0;
};

}  // namespace

int main() {
    Counter counter;
    std::vector<char> buffer(std::size_t{1} << 22U);
    std::size_t held = 0;  // bytes of an unfinished line at the buffer's start
    while (true) {
        const std::size_t got = std::fread(buffer.data() + held, 1, buffer.size() - held, stdin);
        if (got == 0) {
            break;
        }
        const char* p = buffer.data();
        const char* const end = p + held + got;
        while (true) {
            const auto* nl =
                static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (nl == nullptr) {
                break;
            }
            counter.line(std::string_view(p, static_cast<std::size_t>(nl - p)));
            p = nl + 1;
        }
        held = static_cast<std::size_t>(end - p);
        if (held == buffer.size()) {
            std::fputs("guest_count: a line longer than the buffer\n", stderr);
            return 1;
        }
        std::memmove(buffer.data(), p, held);
    }
    if (held != 0) {
        counter.line(std::string_view(buffer.data(), held));
    }
    counter.finish();
    if (counter.unknown() != 0) {
        std::fprintf(stderr, "guest_count: %llu blocks ran with no listing\n",
                     static_cast<unsigned long long>(counter.unknown()));
        return 1;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(counter.total()));
    return 0;
}

// SPDX-License-Identifier: MIT
// Writes a benchmark history file to standard output, the same bytes for the
// same arguments:
//   generate realistic MIB [SEED]   dated records with quotes, blanks and
//                                   about one field in five empty
//   generate commas BYTES           one record of a date and BYTES commas
//   generate record BYTES           one record of about BYTES of fields
//   generate header KIB RECORDS [SKIPPED]
//                                   a KIB KiB header, a skipped line of
//                                   SKIPPED bytes (default 1) and RECORDS
//                                   tiny records
//   generate skipped BYTES          a skipped line of BYTES, then one record
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A small, fixed generator so the file does not depend on the library's.
class SplitMix {
public:
    explicit SplitMix(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30U)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27U)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31U);
    }
    unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }

private:
    std::uint64_t state_;
};

void put(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

int realistic(std::uint64_t mib, std::uint64_t seed) {
    SplitMix random(seed);
    const std::uint64_t target = mib << 20U;
    std::string block =
        "\"Harvest Grain Co\"\r\n\"Date\",\"Open\",\"High\",\"Low\",\"Close\",\"Volume\",\"Note\"\r\n";
    std::uint64_t written = 0;
    static const char* const notes[] = {"late wire", "holiday", "est", "revised", "no trade"};
    while (written < target) {
        std::string line;
        char date[16];
        std::snprintf(date, sizeof date, "\"%02u/%02u\"", random.below(12) + 1, random.below(28) + 1);
        line += date;
        for (int field = 0; field < 7; ++field) {
            line += ", ";
            if (random.below(5) == 0) {
                continue;  // an empty field
            }
            if (field == 6) {
                line += '"';
                line += notes[random.below(5)];
                line += '"';
            } else {
                line += std::to_string(100 + random.below(field == 5 ? 90000 : 900));
            }
        }
        line += "\r\n";
        block += line;
        if (block.size() >= (1U << 16U)) {
            written += block.size();
            put(block);
            block.clear();
        }
    }
    put(block);
    return 0;
}

int commas(std::uint64_t bytes) {
    put("H\r\nS\r\n1/1");
    const std::string chunk(1U << 16U, ',');
    for (std::uint64_t left = bytes; left > 0;) {
        const std::uint64_t n = left < chunk.size() ? left : chunk.size();
        std::fwrite(chunk.data(), 1, n, stdout);
        left -= n;
    }
    put("\r\n");
    return 0;
}

// `count` bytes made of `pattern` repeated.
void repeat(const std::string& pattern, std::uint64_t count) {
    std::string chunk;
    while (chunk.size() < (1U << 16U)) {
        chunk += pattern;
    }
    for (std::uint64_t left = count; left > 0;) {
        const std::uint64_t n = left < chunk.size() ? left : chunk.size();
        std::fwrite(chunk.data(), 1, n, stdout);
        left -= n;
    }
}

int record(std::uint64_t bytes) {
    put("H\r\nS\r\n\"1/1\"");
    repeat(", 123, \"x\",", bytes);
    put(" 9\r\n");
    return 0;
}

int header(std::uint64_t kib, std::uint64_t records, std::uint64_t skippedBytes) {
    put("\"");
    repeat("Header ", kib << 10U);
    put("\"\r\n");
    repeat("S", skippedBytes);
    put("\r\n");
    repeat("1/2,3\r\n", records * 7);
    return 0;
}

int skipped(std::uint64_t bytes) {
    put("H\r\n");
    repeat("\"skipped\", ", bytes);
    put("\r\n1/1,a\r\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "realistic") == 0) {
        return realistic(std::strtoull(argv[2], nullptr, 10),
                         argc >= 4 ? std::strtoull(argv[3], nullptr, 10) : 1);
    }
    if (argc == 3 && std::strcmp(argv[1], "commas") == 0) {
        return commas(std::strtoull(argv[2], nullptr, 10));
    }
    if (argc == 3 && std::strcmp(argv[1], "record") == 0) {
        return record(std::strtoull(argv[2], nullptr, 10));
    }
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "header") == 0) {
        return header(std::strtoull(argv[2], nullptr, 10), std::strtoull(argv[3], nullptr, 10),
                      argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 1);
    }
    if (argc == 3 && std::strcmp(argv[1], "skipped") == 0) {
        return skipped(std::strtoull(argv[2], nullptr, 10));
    }
    std::fputs(
        "usage: generate realistic MIB [SEED] | commas BYTES | record BYTES | header KIB RECORDS [SKIPPED] | "
        "skipped BYTES\n",
        stderr);
    return 2;
}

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
//   generate SHAPE MIB [SEED]       the record shapes the kernels are timed on:
//     typical                       the same as realistic
//     short                         records of five bytes, "1/2,3"
//     long                          records of 200 to 2,000 bytes, one field
//                                   in three empty
//     quotes                        every field quoted, blanks around and inside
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

// Writes `frontMatter` (the header and the skipped line, with their line
// ends), then the lines `record` makes until about `mib` MiB are written.
template <class Record>
int shaped(std::uint64_t mib, const char* frontMatter, Record record) {
    const std::uint64_t target = mib << 20U;
    std::string block = frontMatter;
    std::uint64_t written = 0;
    while (written < target) {
        record(block);
        block += "\r\n";
        if (block.size() >= (1U << 16U)) {
            written += block.size();
            put(block);
            block.clear();
        }
    }
    put(block);
    return 0;
}

int realistic(std::uint64_t mib, std::uint64_t seed) {
    SplitMix random(seed);
    static const char* const notes[] = {"late wire", "holiday", "est", "revised", "no trade"};
    return shaped(
        mib, "\"Harvest Grain Co\"\r\n\"Date\",\"Open\",\"High\",\"Low\",\"Close\",\"Volume\",\"Note\"\r\n",
        [&](std::string& out) {
            char date[16];
            std::snprintf(date, sizeof date, "\"%02u/%02u\"", random.below(12) + 1, random.below(28) + 1);
            out += date;
            for (int field = 0; field < 7; ++field) {
                out += ", ";
                if (random.below(5) == 0) {
                    continue;  // an empty field
                }
                if (field == 6) {
                    out += '"';
                    out += notes[random.below(5)];
                    out += '"';
                } else {
                    out += std::to_string(100 + random.below(field == 5 ? 90000 : 900));
                }
            }
        });
}

void date(SplitMix& random, std::string& out) {
    out += std::to_string(random.below(12) + 1);
    out += '/';
    out += std::to_string(random.below(28) + 1);
}

int shortRecords(std::uint64_t mib, std::uint64_t seed) {
    SplitMix random(seed);
    return shaped(mib, "Date\r\nskipped\r\n", [&](std::string& out) {
        out += static_cast<char>('1' + random.below(9));
        out += '/';
        out += static_cast<char>('1' + random.below(9));
        out += ',';
        out += static_cast<char>('0' + random.below(10));
    });
}

int longRecords(std::uint64_t mib, std::uint64_t seed) {
    SplitMix random(seed);
    return shaped(mib, "\"Date\",\"Readings\"\r\nskipped\r\n", [&](std::string& out) {
        const std::size_t start = out.size();
        const std::size_t length = 200 + random.below(1801);
        date(random, out);
        while (out.size() - start < length) {
            out += ',';
            if (random.below(3) != 0) {
                out += std::to_string(random.below(100000));
            }
        }
    });
}

int quotedRecords(std::uint64_t mib, std::uint64_t seed) {
    SplitMix random(seed);
    static const char* const words[] = {"Harvest Grain Co", "a b c", " late  wire ", "est", "no trade today"};
    return shaped(mib, "\" Date \" , \" Name \" , \" Note \"\r\nskipped\r\n", [&](std::string& out) {
        out += "\" ";
        date(random, out);
        out += " \"";
        for (int field = 0; field < 6; ++field) {
            out += random.below(2) == 0 ? " , " : ",  ";
            if (random.below(6) == 0) {
                continue;
            }
            out += '"';
            if (random.below(2) == 0) {
                out += words[random.below(5)];
            } else {
                out += ' ';
                out += std::to_string(random.below(1000));
                out += " . 5 ";
            }
            out += '"';
        }
    });
}

int commas(std::uint64_t bytes) {
    put("H\r\nS\r\n1/1");
    const std::string chunk(1U << 16U, ',');
    for (std::uint64_t left = bytes; left > 0;) {
        const std::size_t n = left < chunk.size() ? static_cast<std::size_t>(left) : chunk.size();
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
        const std::size_t n = left < chunk.size() ? static_cast<std::size_t>(left) : chunk.size();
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
    if (argc >= 3) {
        const std::uint64_t mib = std::strtoull(argv[2], nullptr, 10);
        const std::uint64_t seed = argc >= 4 ? std::strtoull(argv[3], nullptr, 10) : 1;
        if (std::strcmp(argv[1], "typical") == 0) {
            return realistic(mib, seed);
        }
        if (std::strcmp(argv[1], "short") == 0) {
            return shortRecords(mib, seed);
        }
        if (std::strcmp(argv[1], "long") == 0) {
            return longRecords(mib, seed);
        }
        if (std::strcmp(argv[1], "quotes") == 0) {
            return quotedRecords(mib, seed);
        }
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
        "skipped BYTES\n"
        "       generate typical|short|long|quotes MIB [SEED]\n",
        stderr);
    return 2;
}

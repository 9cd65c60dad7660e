// SPDX-License-Identifier: MIT
// Times the record conversion in memory, without any file: the per-line
// steps as the run used them (convertRecordInto on each line) and
// convertWholeLines on every kernel this processor runs, each on the records
// of the given history files. Prints nanoseconds per input byte, the fastest
// of the repetitions:
//   kernel [--repeat N] [--month M] [--only KERNEL] FILE...
//   kernel --list
// --only times just that kernel (and the per-line form), for a profile.
// --list prints the kernels this processor runs, one per line, fastest first,
// the one chosen at start-up marked "chosen".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "text/bulk.hpp"
#include "text/kernels.hpp"
#include "text/text.hpp"

namespace {

using zuntconv::DateContext;

constexpr std::size_t outBlock = std::size_t{1} << 20U;  // flushed (dropped) when full

struct History {
    std::string header;  // cleaned, with its ","
    std::string_view records;
};

// The header and the records after the second line.
History split(const std::string& file) {
    History history;
    const std::size_t first = file.find('\n');
    const std::size_t second = file.find('\n', first + 1);
    if (first == std::string::npos || second == std::string::npos) {
        return history;
    }
    std::string_view header(file.data(), first);
    if (!header.empty() && header.back() == '\r') {
        header.remove_suffix(1);
    }
    history.header = zuntconv::cleanLine(header) + ",";
    history.records = std::string_view(file).substr(second + 1);
    return history;
}

// The per-line form: split, header, convertRecordInto, CR LF. Returns the output size.
std::size_t perLine(const History& h, DateContext context, std::vector<char>& out) {
    const char* p = h.records.data();
    const char* const end = p + h.records.size();
    std::size_t used = 0;
    std::size_t total = 0;
    while (p < end) {
        const char* lineEnd = zuntconv::kernels::findLineEnd(p, end);
        const std::string_view line(p, static_cast<std::size_t>(lineEnd - p));
        const std::size_t room = h.header.size() + zuntconv::maxConvertedSize(line.size()) + 2;
        if (out.size() - used < room) {
            total += used;
            used = 0;
        }
        char* tail = out.data() + used;
        std::memcpy(tail, h.header.data(), h.header.size());
        const zuntconv::ConvertedRecord record =
            zuntconv::convertRecordInto(line, context, tail + h.header.size());
        if (record.fault != zuntconv::DateFault::none) {
            std::fputs("kernel: a record cannot be completed\n", stderr);
            std::exit(1);
        }
        char* e = record.end;
        *e++ = '\r';
        *e++ = '\n';
        used = static_cast<std::size_t>(e - out.data());
        p = lineEnd + 1;
        if (p < end && lineEnd[0] == '\r' && *p == '\n') {
            ++p;
        }
    }
    return total + used;
}

// The bulk form, fed everything at once and flushing its output block
// whenever it stops for room.
std::size_t bulk(const History& h, DateContext context, std::vector<char>& out) {
    const zuntconv::BulkContext ctx(h.header, context);
    std::size_t pos = 0;
    std::size_t total = 0;
    while (pos < h.records.size()) {
        const zuntconv::BulkResult r = zuntconv::convertWholeLines(
            h.records.data() + pos, h.records.size() - pos, out.data(), out.size(), ctx);
        if (r.lines == 0) {
            std::fputs("kernel: the bulk converter took no line\n", stderr);
            std::exit(1);
        }
        pos += r.consumed;
        total += static_cast<std::size_t>(r.out - out.data());
    }
    return total;
}

template <class Run>
double nsPerByte(const History& h, int repeat, const Run& run) {
    double best = 1e300;
    for (int i = 0; i < repeat; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count() / static_cast<double>(h.records.size()));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int repeat = 5;
    DateContext context{6, 94};
    std::vector<std::string> files;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            repeat = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--month") == 0 && i + 1 < argc) {
            context.currentMonth = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--list") == 0) {
            for (const auto kernel : zuntconv::kernels::availableBulkKernels()) {
                std::printf("%s%s\n", std::string(zuntconv::kernels::name(kernel)).c_str(),
                            kernel == zuntconv::kernels::chosenBulkKernel() ? " chosen" : "");
            }
            return 0;
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else {
            files.emplace_back(argv[i]);
        }
    }
    if (files.empty()) {
        std::fputs("usage: kernel [--repeat N] [--month M] [--only KERNEL] FILE... | kernel --list\n",
                   stderr);
        return 2;
    }
    std::vector<char> out(outBlock + 65536);
    std::vector<zuntconv::kernels::BulkKernel> kernels = zuntconv::kernels::availableBulkKernels();
    if (!only.empty()) {
        std::erase_if(kernels, [&](auto kernel) { return zuntconv::kernels::name(kernel) != only; });
    }
    std::printf("%-28s %10s", "ns per input byte", "per-line");
    for (const auto kernel : kernels) {
        std::printf(" %13s", std::string(zuntconv::kernels::name(kernel)).c_str());
    }
    std::printf("   (chosen: %s)\n",
                std::string(zuntconv::kernels::name(zuntconv::kernels::chosenBulkKernel())).c_str());
    for (const std::string& path : files) {
        std::ifstream stream(path, std::ios::binary);
        const std::string file((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
        const History h = split(file);
        std::vector<char> lineOut(outBlock);
        std::size_t expected = 0;
        const double before = nsPerByte(h, repeat, [&] { expected = perLine(h, context, lineOut); });
        std::string name = path.substr(path.find_last_of('/') + 1);
        std::printf("%-28s %10.3f", name.c_str(), before);
        for (const auto kernel : kernels) {
            zuntconv::kernels::forceBulkKernel(kernel);
            std::size_t got = 0;
            const double after = nsPerByte(h, repeat, [&] { got = bulk(h, context, out); });
            if (got != expected) {
                std::fprintf(stderr, "kernel: %s gave %zu bytes, the per-line form %zu\n",
                             std::string(zuntconv::kernels::name(kernel)).c_str(), got, expected);
                return 1;
            }
            std::printf(" %13.3f", after);
        }
        std::printf("\n");
    }
    return 0;
}

// SPDX-License-Identifier: MIT
// Times the record conversion in memory, without any file: convertRecords
// on every kernel this processor runs, each on the records of the given
// history files, its output checked against the size the three text steps
// give. Prints nanoseconds per input byte, the fastest of the repetitions:
//   kernel [--repeat N] [--month M] [--only KERNEL] FILE...
//   kernel --list
//   kernel --alternate KERNEL,REFERENCE [--blocks N] [--calls M] [--month M] FILE...
// --only times just that kernel, for a profile.
// --alternate times two kernels against each other: N blocks of M calls of
// one, then M of the other, the first of each block's calls not counted (it
// warms the caches and the branch predictors for its kernel). Prints the
// minimum and the median of each kernel's calls in ns per input byte, and
// REFERENCE's over KERNEL's (above 1: KERNEL is faster). In blocks, not
// call by call: alternating every call slowed both by their interference.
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

#include "text/kernels/kernel.hpp"
#include "text/kernels/testing.hpp"
#include "text/rule/rule.hpp"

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

// The size of the output the three text steps give, line by line.
std::size_t bySteps(const History& h, DateContext context) {
    std::size_t total = 0;
    std::string_view rest = h.records;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find_first_of("\r\n"), rest.size());
        const zuntconv::CompletedDate dated =
            zuntconv::completeDate(zuntconv::cleanLine(rest.substr(0, end)), context);
        if (dated.fault != zuntconv::DateFault::none) {
            std::fputs("kernel: a record cannot be completed\n", stderr);
            std::exit(1);
        }
        total += h.header.size() + zuntconv::fillEmptyFields(dated.text).size() + 2;
        const std::size_t next = end + (rest.substr(end, 2) == "\r\n" ? 2 : 1);
        rest.remove_prefix(std::min(next, rest.size()));
    }
    return total;
}

// The stream's conversion, fed everything at once and flushing its output
// block whenever it stops for room.
std::size_t converted(const History& h, DateContext context, std::vector<char>& out) {
    const zuntconv::RunContext ctx(h.header, context);
    zuntconv::LineState state;
    std::size_t pos = 0;
    std::size_t total = 0;
    while (pos < h.records.size()) {
        const zuntconv::KernelResult r = zuntconv::convertRecords(
            h.records.data() + pos, h.records.size() - pos, out.data(), out.size(), ctx, state);
        if (r.stop != zuntconv::KernelStop::input && r.stop != zuntconv::KernelStop::room) {
            std::fputs("kernel: the conversion stopped at a record\n", stderr);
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

// One call's time in ns per input byte.
template <class Run>
double timedOnce(const History& h, const Run& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return took.count() / static_cast<double>(h.records.size());
}

struct Spread {
    double least;
    double median;
};

Spread spreadOf(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const std::size_t n = times.size();
    const double median = n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    return {times.front(), median};
}

// Both kernels in turn, a block of calls each, for every file; false if a
// kernel gave other bytes than the steps' count.
bool alternate(const std::string& pair, int blocks, int calls, const std::vector<std::string>& files,
               DateContext context, std::vector<char>& out) {
    const std::size_t comma = pair.find(',');
    const std::string names[2] = {pair.substr(0, comma),
                                  comma == std::string::npos ? "" : pair.substr(comma + 1)};
    for (const std::string& name : names) {
        if (!zuntconv::kernels::forceKernel(name)) {
            std::fprintf(stderr, "kernel: this processor does not run a kernel \"%s\"\n", name.c_str());
            return false;
        }
    }
    std::printf("%-28s %9s %9s %9s %9s %7s %7s\n", "ns per input byte", "min", "median", "min", "median",
                "min", "median");
    std::printf("%-28s %19s %19s %15s\n", "", names[0].c_str(), names[1].c_str(), "ratio");
    for (const std::string& path : files) {
        std::ifstream stream(path, std::ios::binary);
        const std::string file((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
        const History h = split(file);
        const std::size_t expected = bySteps(h, context);
        std::vector<double> times[2];
        for (int block = 0; block < blocks; ++block) {
            // The order swapped every block, so that neither always follows the other.
            for (int turn = 0; turn < 2; ++turn) {
                const int k = (block + turn) % 2;
                zuntconv::kernels::forceKernel(names[k]);
                for (int call = 0; call <= calls; ++call) {
                    std::size_t got = 0;
                    const double t = timedOnce(h, [&] { got = converted(h, context, out); });
                    if (got != expected) {
                        std::fprintf(stderr, "kernel: %s gave %zu bytes, the text steps %zu\n",
                                     names[k].c_str(), got, expected);
                        return false;
                    }
                    if (call != 0) {
                        times[k].push_back(t);
                    }
                }
            }
        }
        const Spread a = spreadOf(times[0]);
        const Spread b = spreadOf(times[1]);
        const std::string name = path.substr(path.find_last_of('/') + 1);
        std::printf("%-28s %9.4f %9.4f %9.4f %9.4f %7.3f %7.3f\n", name.c_str(), a.least, a.median, b.least,
                    b.median, b.least / a.least, b.median / a.median);
        std::fflush(stdout);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int repeat = 5;
    DateContext context{6, 94};
    std::vector<std::string> files;
    std::string only;
    std::string pair;
    int blocks = 20;
    int calls = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            repeat = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--month") == 0 && i + 1 < argc) {
            context.currentMonth = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--list") == 0) {
            for (const auto kernel : zuntconv::kernels::availableKernels()) {
                std::printf("%s%s\n", std::string(zuntconv::kernels::name(kernel)).c_str(),
                            kernel == zuntconv::kernels::chosenKernel() ? " chosen" : "");
            }
            return 0;
        } else if (std::strcmp(argv[i], "--alternate") == 0 && i + 1 < argc) {
            pair = argv[++i];
        } else if (std::strcmp(argv[i], "--blocks") == 0 && i + 1 < argc) {
            blocks = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--calls") == 0 && i + 1 < argc) {
            calls = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else {
            files.emplace_back(argv[i]);
        }
    }
    if (files.empty()) {
        std::fputs(
            "usage: kernel [--repeat N] [--month M] [--only KERNEL] FILE... | kernel --list\n"
            "       kernel --alternate KERNEL,REFERENCE [--blocks N] [--calls M] [--month M] FILE...\n",
            stderr);
        return 2;
    }
    std::vector<char> out(outBlock + 65536);
    if (!pair.empty()) {
        return alternate(pair, blocks, calls, files, context, out) ? 0 : 1;
    }
    std::vector<zuntconv::kernels::Kernel> kernels = zuntconv::kernels::availableKernels();
    if (!only.empty()) {
        std::erase_if(kernels, [&](auto kernel) { return zuntconv::kernels::name(kernel) != only; });
    }
    std::printf("%-28s", "ns per input byte");
    for (const auto kernel : kernels) {
        std::printf(" %13s", std::string(zuntconv::kernels::name(kernel)).c_str());
    }
    std::printf("   (chosen: %s)\n",
                std::string(zuntconv::kernels::name(zuntconv::kernels::chosenKernel())).c_str());
    for (const std::string& path : files) {
        std::ifstream stream(path, std::ios::binary);
        const std::string file((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
        const History h = split(file);
        const std::size_t expected = bySteps(h, context);
        std::string name = path.substr(path.find_last_of('/') + 1);
        std::printf("%-28s", name.c_str());
        for (const auto kernel : kernels) {
            zuntconv::kernels::forceKernel(kernel);
            std::size_t got = 0;
            const double after = nsPerByte(h, repeat, [&] { got = converted(h, context, out); });
            if (got != expected) {
                std::fprintf(stderr, "kernel: %s gave %zu bytes, the text steps %zu\n",
                             std::string(zuntconv::kernels::name(kernel)).c_str(), got, expected);
                return 1;
            }
            std::printf(" %13.3f", after);
        }
        std::printf("\n");
    }
    return 0;
}

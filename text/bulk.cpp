// SPDX-License-Identifier: MIT
// The kernels behind convertWholeLines, one row each, and the choice among
// them, made once from what the processor offers: on x86-64 among
// avx2-pext, avx2-shuffle, ssse3 and portable; on every other architecture
// (i386, arm64, armhf, s390x, ...) there is only the portable kernel
// (text/bulk_kernels.hpp says why).
#include "bulk.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "bulk_kernels.hpp"
#include "cpu.hpp"

namespace zuntconv {

namespace kernels {

namespace {

struct KernelRow {
    BulkKernel kernel;
    std::string_view name;
    bulk::KernelFunction run;  // null where this architecture does not build it
    unsigned features;         // the cpu::Feature bits it needs
    bool needsFastPext;        // chosen only where pext is fast (it runs anywhere else, slowly)
};

#if defined(ZUNTCONV_X86_BULK_KERNELS)
constexpr bulk::KernelFunction avx2PextEntry = bulk::convertAvx2Pext;
constexpr bulk::KernelFunction avx2ShuffleEntry = bulk::convertAvx2Shuffle;
constexpr bulk::KernelFunction ssse3Entry = bulk::convertSsse3;
#else
constexpr bulk::KernelFunction avx2PextEntry = nullptr;
constexpr bulk::KernelFunction avx2ShuffleEntry = nullptr;
constexpr bulk::KernelFunction ssse3Entry = nullptr;
#endif

constexpr unsigned ssse3Features = cpu::ssse3 | cpu::popcnt;
constexpr unsigned avx2Features = ssse3Features | cpu::avx2 | cpu::pclmul;

// Fastest first, in the order of BulkKernel; the first this processor runs
// well is chosen.
constexpr KernelRow registry[] = {
    {BulkKernel::avx2Pext, "avx2-pext", avx2PextEntry, avx2Features | cpu::bmi | cpu::bmi2, true},
    {BulkKernel::avx2Shuffle, "avx2-shuffle", avx2ShuffleEntry, avx2Features, false},
    {BulkKernel::ssse3, "ssse3", ssse3Entry, ssse3Features, false},
    {BulkKernel::portable, "portable", bulk::convertPortable, 0, false},
};

constexpr bool inKernelOrder() {
    for (std::size_t i = 0; i < std::size(registry); ++i) {
        if (static_cast<std::size_t>(registry[i].kernel) != i) {
            return false;
        }
    }
    return true;
}
static_assert(inKernelOrder());

const KernelRow& row(BulkKernel kernel) {
    return registry[static_cast<std::size_t>(kernel)];
}

bool canRun(const KernelRow& kernel) {
    return kernel.run != nullptr && cpu::has(kernel.features);
}

BulkKernel choose() {
    for (const KernelRow& kernel : registry) {
        if (canRun(kernel) && (!kernel.needsFastPext || cpu::thisProcessor().fastPext)) {
            return kernel.kernel;
        }
    }
    return BulkKernel::portable;
}

bulk::KernelFunction& active() {
    static bulk::KernelFunction current = row(chosenBulkKernel()).run;
    return current;
}

}  // namespace

std::string_view name(BulkKernel kernel) {
    return row(kernel).name;
}

std::vector<BulkKernel> availableBulkKernels() {
    std::vector<BulkKernel> usable;
    for (const KernelRow& kernel : registry) {
        if (canRun(kernel)) {
            usable.push_back(kernel.kernel);
        }
    }
    return usable;
}

BulkKernel chosenBulkKernel() {
    static const BulkKernel chosen = choose();
    return chosen;
}

void forceBulkKernel(BulkKernel kernel) {
    const bulk::KernelFunction run = row(kernel).run;
    active() = run != nullptr ? run : bulk::convertPortable;
}

bool forceBulkKernel(std::string_view kernelName) {
    for (const KernelRow& kernel : registry) {
        if (kernel.name == kernelName && canRun(kernel)) {
            forceBulkKernel(kernel.kernel);
            return true;
        }
    }
    return false;
}

}  // namespace kernels

BulkContext::BulkContext(std::string_view headerPrefix, DateContext date)
    : header(headerPrefix), currentMonth(date.currentMonth) {
    const int years[2] = {date.currentYear, zuntconv::previousYear(date.currentYear)};
    std::size_t digitCount[2] = {};
    for (std::size_t i = 0; i < 2; ++i) {
        digitCount[i] =
            static_cast<std::size_t>(std::to_chars(digits[i], digits[i] + 15, years[i]).ptr - digits[i]);
    }
    yearRoom = 1 + std::max(digitCount[0], digitCount[1]);
    yearDigits = digitCount[0] == digitCount[1] ? digitCount[0] : 0;
    headerInline = header.size() + 3 <= slot;
    for (unsigned kind = 0; kind < kinds; ++kind) {
        const bool isYear = (kind & year) != 0;
        const bool isEnd = (kind & lineEnd) != 0;
        if ((isYear && isEnd) || ((kind & previousYear) != 0 && !isYear)) {
            continue;
        }
        std::size_t n = 0;
        char* t = text[kind];
        if (isYear) {
            const std::size_t which = (kind & previousYear) != 0 ? 1 : 0;
            t[n++] = '/';
            std::memcpy(t + n, digits[which], digitCount[which]);
            n += digitCount[which];
        }
        if (isEnd) {
            t[n++] = '\r';
            t[n++] = '\n';
            beforeHeader[kind] = static_cast<std::uint8_t>(n);
            if (headerInline) {
                std::memcpy(t + n, header.data(), header.size());
                n += header.size();
            }
        }
        size[kind] = static_cast<std::uint8_t>(n);
        wide = wide || n > 32;
    }
}

BulkResult convertRecords(const char* in, std::size_t n, char* out, std::size_t outRoom, const BulkContext& ctx,
                          LineState& state) {
    return kernels::active()(in, n, out, outRoom, ctx, state);
}

}  // namespace zuntconv

// SPDX-License-Identifier: MIT
// The kernels behind convertRecords, one row each, and the choice among
// them, made once from what the processor offers: on x86-64 among
// avx2-pext, avx2-shuffle, ssse3 and portable; on arm64 neon; on every
// other architecture (i386, armhf, s390x, ...) there is only the portable
// kernel (text/kernel_entries.hpp says why).
#include "kernel.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "cpu.hpp"
#include "kernel_entries.hpp"

namespace zuntconv {

namespace kernels {

namespace {

// Chooses one of several implementations of the same conversion, sends convertRecords to it
// through a function pointer, and prepares constants for them. The table is searched fastest
// first, once, when the choice is first needed. One function-local static keeps that choice and
// another the pointer in use, so forcing a kernel changes what runs but not what chosenKernel
// reports. RunContext's constructor formats the year and line-end texts once per context.
struct KernelRow {
    Kernel kernel;
    std::string_view name;
    KernelFunction run;  // null where this architecture does not build it
    unsigned features;   // the cpu::Feature bits it needs
    bool needsFastPext;  // chosen only where pext is fast (it runs anywhere else, slowly)
};

#if defined(ZUNTCONV_X86_KERNELS)
constexpr KernelFunction avx2PextEntry = convertAvx2Pext;
constexpr KernelFunction avx2ShuffleEntry = convertAvx2Shuffle;
constexpr KernelFunction ssse3Entry = convertSsse3;
#else
// A null entry keeps the table the same shape on every architecture; canRun then passes over the
// row.
constexpr KernelFunction avx2PextEntry = nullptr;
constexpr KernelFunction avx2ShuffleEntry = nullptr;
constexpr KernelFunction ssse3Entry = nullptr;
#endif
#if defined(ZUNTCONV_NEON_KERNEL)
constexpr KernelFunction neonEntry = convertNeon;
#else
constexpr KernelFunction neonEntry = nullptr;
#endif

constexpr unsigned ssse3Features = cpu::ssse3 | cpu::popcnt;
constexpr unsigned avx2Features = ssse3Features | cpu::avx2 | cpu::pclmul | cpu::bmi;

// Fastest first, in the order of Kernel; the first this processor runs
// well is chosen.
constexpr KernelRow registry[] = {
    {Kernel::avx2Pext, "avx2-pext", avx2PextEntry, avx2Features | cpu::bmi2, true},
    {Kernel::avx2Shuffle, "avx2-shuffle", avx2ShuffleEntry, avx2Features, false},
    {Kernel::ssse3, "ssse3", ssse3Entry, ssse3Features, false},
    {Kernel::neon, "neon", neonEntry, 0, false},
    {Kernel::portable, "portable", convertPortable, 0, false},
};

constexpr bool inKernelOrder() {
    for (std::size_t i = 0; i < std::size(registry); ++i) {
        if (static_cast<std::size_t>(registry[i].kernel) != i) {
            return false;
        }
    }
    return true;
}
// row() indexes the table by the enum's value, so a row out of place would hand back another
// kernel's function; this stops the build instead.
static_assert(inKernelOrder());

const KernelRow& row(Kernel kernel) {
    return registry[static_cast<std::size_t>(kernel)];
}

bool canRun(const KernelRow& kernel) {
    return kernel.run != nullptr && cpu::has(kernel.features);
}

// With every AVX2 row feature and bmi2 present but a slow pext, the first row is passed over and
// avx2-shuffle is chosen.
Kernel choose() {
    for (const KernelRow& kernel : registry) {
        if (canRun(kernel) && (!kernel.needsFastPext || cpu::thisProcessor().fastPext)) {
            return kernel.kernel;
        }
    }
    return Kernel::portable;
}

// Returns a reference so that forceKernel can replace the pointer. The first call sets it from
// chosenKernel, even when that call comes from forceKernel.
KernelFunction& active() {
    static KernelFunction current = row(chosenKernel()).run;
    return current;
}

}  // namespace

std::string_view name(Kernel kernel) {
    return row(kernel).name;
}

// Asks only whether a kernel can run, so avx2-pext is listed even where its pext is slow and
// choose() would skip it.
std::vector<Kernel> availableKernels() {
    std::vector<Kernel> usable;
    for (const KernelRow& kernel : registry) {
        if (canRun(kernel)) {
            usable.push_back(kernel.kernel);
        }
    }
    return usable;
}

Kernel chosenKernel() {
    static const Kernel chosen = choose();
    return chosen;
}

// Checks only that the kernel was built, not that the processor has its features; the overload by
// name checks both. The pointer is not atomic, so call this before other threads convert.
void forceKernel(Kernel kernel) {
    const KernelFunction run = row(kernel).run;
    active() = run != nullptr ? run : convertPortable;
}

// An unknown name, or a kernel that cannot run here, returns false and leaves the current one in
// place.
bool forceKernel(std::string_view kernelName) {
    for (const KernelRow& kernel : registry) {
        if (kernel.name == kernelName && canRun(kernel)) {
            forceKernel(kernel.kernel);
            return true;
        }
    }
    return false;
}

}  // namespace kernels

namespace kernels {

namespace {

constexpr Repeated repeated(char c) {
    Repeated r{};
    for (char& b : r.bytes) {
        b = c;
    }
    return r;
}

constexpr Repeated pattern(char (*byteAt)(unsigned i)) {
    Repeated r{};
    for (unsigned i = 0; i < 32; ++i) {
        r.bytes[i] = byteAt(i);
    }
    return r;
}

}  // namespace

// The values follow the member order of CompareKeys. In the three patterns, byte 13 is 32 (bit 5),
// 1 and 5.
const CompareKeys compareKeys = {
    repeated('\x02'),
    repeated('"'),
    repeated(','),
    repeated('/'),
    repeated('\r'),
    repeated('\n'),
    repeated('\x1a'),
    repeated('0'),
    pattern([](unsigned i) { return static_cast<char>(1U << (i % 8)); }),
    pattern([](unsigned i) { return static_cast<char>(i / 8); }),
    pattern([](unsigned i) { return static_cast<char>(4 + i / 8); }),
};

}  // namespace kernels

RunContext::RunContext(std::string_view headerPrefix, DateContext date)
    : header(headerPrefix), currentMonth(date.currentMonth) {
    // Qualified because the unqualified name is the flag bit in this scope.
    const int years[2] = {date.currentYear, zuntconv::previousYear(date.currentYear)};
    std::size_t digitCount[2] = {};
    for (std::size_t i = 0; i < 2; ++i) {
        digitCount[i] =
            static_cast<std::size_t>(std::to_chars(digits[i], digits[i] + 15, years[i]).ptr - digits[i]);
    }
    // One more than the longer year, for the slash. Years 2024 and 2023 give room 5 and yearDigits
    // 4; 1000 and 999 give room 5 and yearDigits 0, which marks unequal lengths.
    yearRoom = 1 + std::max(digitCount[0], digitCount[1]);
    yearDigits = digitCount[0] == digitCount[1] ? digitCount[0] : 0;
    headerInline = header.size() + 3 <= slot;
    for (unsigned kind = 0; kind < kinds; ++kind) {
        const bool isYear = (kind & year) != 0;
        const bool isEnd = (kind & lineEnd) != 0;
        // A text is either a year or a line end, and previousYear means something only together
        // with year; other combinations get no text.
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
            // Taken before the header is added, so it is 2, the length of CR LF. A header too long
            // to be inline leaves size at 2 as well.
            beforeHeader[kind] = static_cast<std::uint8_t>(n);
            if (headerInline) {
                std::memcpy(t + n, header.data(), header.size());
                n += header.size();
            }
        }
        size[kind] = static_cast<std::uint8_t>(n);
        // Set once any single text is longer than 32 bytes.
        wide = wide || n > 32;
    }
    // The first four bytes of each year text, slash included: "/202" for 2024.
    std::memcpy(yearWords[0], text[year], 4);
    std::memcpy(yearWords[1], text[year | previousYear], 4);
}

KernelResult convertRecords(const char* in, std::size_t n, char* out, std::size_t outRoom,
                            const RunContext& ctx, LineState& state) {
    return kernels::active()(in, n, out, outRoom, ctx, state);
}

}  // namespace zuntconv

// SPDX-License-Identifier: MIT
// The kernels behind convertRecords, one row each, fastest first, and the
// choice among them, made once from what the processor offers.
//
// The x86 kernels are x86-64's alone: they move 64-bit words between
// general and vector registers, which 32-bit x86 cannot, and i386 is not
// where this program's speed matters. arm64 has neon, chosen on every
// processor (Advanced SIMD is part of the architecture); armhf has it too,
// chosen where the processor has NEON. Every other architecture runs the
// portable kernel.
#include <cstddef>
#include <string_view>
#include <vector>

#include "text/kernels/cpu.hpp"
#include "text/kernels/kernel.hpp"
#include "text/kernels/testing.hpp"

namespace zuntconv::kernels {

KernelEntry convertPortable;
#if defined(__x86_64__)
KernelEntry convertAvx512;
KernelEntry convertAvx2Pext;
KernelEntry convertAvx2Shuffle;
KernelEntry convertSsse3;
#endif
#if defined(ZUNTCONV_NEON_KERNEL)
KernelEntry convertNeon;
#endif

struct KernelRow {
    std::string_view name;
    KernelEntry* run;
    unsigned features;   // the cpu::Feature bits it needs
    bool needsFastPext;  // chosen only where pext is fast (it runs anywhere else, slowly)
};

namespace {

#if defined(__x86_64__)
constexpr unsigned ssse3Features = cpu::ssse3 | cpu::popcnt;
constexpr unsigned avx2Features = ssse3Features | cpu::avx2 | cpu::pclmul | cpu::bmi;
constexpr unsigned avx512Features =
    avx2Features | cpu::bmi2 | cpu::avx512f | cpu::avx512bw | cpu::avx512vl | cpu::avx512vbmi2;
#endif

// Fastest first: the first this processor runs well is chosen. The
// portable kernel, last, runs everywhere.
constexpr KernelRow registry[] = {
#if defined(__x86_64__)
    {"avx512", convertAvx512, avx512Features, true},
    {"avx2-pext", convertAvx2Pext, avx2Features | cpu::bmi2, true},
    {"avx2-shuffle", convertAvx2Shuffle, avx2Features, false},
    {"ssse3", convertSsse3, ssse3Features, false},
#endif
#if defined(ZUNTCONV_NEON_KERNEL)
    {"neon", convertNeon, cpu::neon, false},
#endif
    {"portable", convertPortable, 0, false},
};
constexpr const KernelRow& portable = registry[std::size(registry) - 1];

bool canRun(const KernelRow& kernel) {
    return cpu::has(kernel.features);
}

Kernel choose() {
    for (const KernelRow& kernel : registry) {
        if (canRun(kernel) && (!kernel.needsFastPext || cpu::thisProcessor().fastPext)) {
            return &kernel;
        }
    }
    return &portable;
}

KernelEntry*& active() {
    static KernelEntry* current = chosenKernel()->run;
    return current;
}

}  // namespace

std::string_view name(Kernel kernel) {
    return kernel->name;
}

std::vector<Kernel> availableKernels() {
    std::vector<Kernel> usable;
    for (const KernelRow& kernel : registry) {
        if (canRun(kernel)) {
            usable.push_back(&kernel);
        }
    }
    return usable;
}

Kernel chosenKernel() {
    static const Kernel chosen = choose();
    return chosen;
}

void forceKernel(Kernel kernel) {
    active() = kernel->run;
}

bool forceKernel(std::string_view kernelName) {
    for (const KernelRow& kernel : registry) {
        if (kernel.name == kernelName && canRun(kernel)) {
            forceKernel(&kernel);
            return true;
        }
    }
    return false;
}

}  // namespace zuntconv::kernels

namespace zuntconv {

KernelResult convertRecords(const char* in, std::size_t n, char* out, std::size_t outRoom,
                            const RunContext& context, LineState& state) {
    return kernels::active()(in, n, out, outRoom, context, state);
}

}  // namespace zuntconv

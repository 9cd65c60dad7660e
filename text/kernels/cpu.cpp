// SPDX-License-Identifier: MIT
#include "text/kernels/cpu.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace zuntconv::cpu {

namespace {

#if defined(__x86_64__)
// pext and pdep are microcoded, hundreds of cycles, on AMD's cores before
// Zen 3 (family 0x19) and on Hygon's.
bool pextIsFast() {
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    const bool amdLike = (ebx == 0x68747541U && edx == 0x69746e65U && ecx == 0x444d4163U) ||  // AuthenticAMD
                         (ebx == 0x6f677948U && edx == 0x6e65476eU && ecx == 0x656e6975U);    // HygonGenuine
    if (!amdLike) {
        return true;
    }
    __get_cpuid(1, &eax, &ebx, &ecx, &edx);
    unsigned family = (eax >> 8U) & 0xfU;
    if (family == 0xfU) {
        family += (eax >> 20U) & 0xffU;
    }
    return family >= 0x19U;
}

Processor detect() {
    __builtin_cpu_init();
    const auto bit = [](bool present, Feature feature) { return present ? unsigned{feature} : 0U; };
    Processor processor;
    processor.features =
        bit(__builtin_cpu_supports("ssse3"), ssse3) | bit(__builtin_cpu_supports("popcnt"), popcnt) |
        bit(__builtin_cpu_supports("avx2"), avx2) | bit(__builtin_cpu_supports("pclmul"), pclmul) |
        bit(__builtin_cpu_supports("bmi"), bmi) | bit(__builtin_cpu_supports("bmi2"), bmi2);
    processor.fastPext = pextIsFast();
    return processor;
}
#else
Processor detect() {
    return {};
}
#endif

}  // namespace

const Processor& thisProcessor() {
    static const Processor processor = detect();
    return processor;
}

}  // namespace zuntconv::cpu

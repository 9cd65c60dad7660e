// SPDX-License-Identifier: MIT
#include "text/kernels/cpu.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
#elif defined(__arm__) && defined(ZUNTCONV_NEON_KERNEL)
#include <sys/auxv.h>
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

// The AVX-512 subsets the kernels use, read from the processor directly, and
// none unless the system has turned on the saving of their state in XCR0:
// the SSE and AVX registers, the mask registers and both halves of the
// 512-bit ones. A system that has not would lose them at every switch.
unsigned avx512Features() {
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_OSXSAVE) == 0) {
        return 0;
    }
    unsigned xcr0 = 0;
    unsigned xcr0High = 0;
    asm volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0U));
    constexpr unsigned avx512State = 0xe6U;  // SSE, AVX, opmask, ZMM_Hi256, Hi16_ZMM
    if ((xcr0 & avx512State) != avx512State || __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) {
        return 0;
    }
    const auto bit = [](unsigned word, unsigned mask, Feature feature) {
        return (word & mask) != 0 ? unsigned{feature} : 0U;
    };
    return bit(ebx, bit_AVX512F, avx512f) | bit(ebx, bit_AVX512BW, avx512bw) |
           bit(ebx, bit_AVX512VL, avx512vl) | bit(ecx, bit_AVX512VBMI2, avx512vbmi2);
}

Processor detect() {
    __builtin_cpu_init();
    const auto bit = [](bool present, Feature feature) { return present ? unsigned{feature} : 0U; };
    Processor processor;
    processor.features =
        bit(__builtin_cpu_supports("ssse3"), ssse3) | bit(__builtin_cpu_supports("popcnt"), popcnt) |
        bit(__builtin_cpu_supports("avx2"), avx2) | bit(__builtin_cpu_supports("pclmul"), pclmul) |
        bit(__builtin_cpu_supports("bmi"), bmi) | bit(__builtin_cpu_supports("bmi2"), bmi2) |
        avx512Features();
    processor.fastPext = pextIsFast();
    return processor;
}
#elif defined(__aarch64__) && defined(ZUNTCONV_NEON_KERNEL)
Processor detect() {
    Processor processor;
    processor.features = neon;
    return processor;
}
#elif defined(__arm__) && defined(ZUNTCONV_NEON_KERNEL)
// NEON is optional on 32-bit ARM: the kernel says whether it has it.
Processor detect() {
    Processor processor;
    processor.features = (getauxval(AT_HWCAP) & HWCAP_ARM_NEON) != 0 ? unsigned{neon} : 0U;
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

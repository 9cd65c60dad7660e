// SPDX-License-Identifier: MIT
// Chooses the kernel behind convertWholeLines once, from what the processor
// offers: on x86-64 among avx2-pext, avx2-shuffle, ssse3 and portable; on
// every other architecture (i386, arm64, armhf, s390x, ...) there is only
// the portable kernel (text/bulk_kernels.hpp says why).
#include "bulk.hpp"

#include "bulk_kernels.hpp"

#if defined(ZUNTCONV_X86_BULK_KERNELS)
#include <cpuid.h>
#endif

namespace zuntconv {

namespace kernels {

namespace {

#if defined(ZUNTCONV_X86_BULK_KERNELS)
// pext and pdep are microcoded, hundreds of cycles, on AMD's cores before
// Zen 3 (family 0x19) and on Hygon's: there the shuffle kernel is faster.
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
#endif

bool canRun(BulkKernel kernel) {
#if defined(ZUNTCONV_X86_BULK_KERNELS)
    __builtin_cpu_init();
    const bool ssse3 = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
    const bool avx2 = ssse3 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul");
    switch (kernel) {
        case BulkKernel::avx2Pext:
            return avx2 && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
        case BulkKernel::avx2Shuffle:
            return avx2;
        case BulkKernel::ssse3:
            return ssse3;
        case BulkKernel::portable:
            return true;
    }
    return false;
#else
    return kernel == BulkKernel::portable;
#endif
}

bulk::KernelFunction function(BulkKernel kernel) {
    switch (kernel) {
#if defined(ZUNTCONV_X86_BULK_KERNELS)
        case BulkKernel::avx2Pext:
            return bulk::convertAvx2Pext;
        case BulkKernel::avx2Shuffle:
            return bulk::convertAvx2Shuffle;
        case BulkKernel::ssse3:
            return bulk::convertSsse3;
#else
        case BulkKernel::avx2Pext:
        case BulkKernel::avx2Shuffle:
        case BulkKernel::ssse3:
#endif
        case BulkKernel::portable:
            break;
    }
    return bulk::convertPortable;
}

BulkKernel choose() {
    const std::vector<BulkKernel> usable = availableBulkKernels();
#if defined(ZUNTCONV_X86_BULK_KERNELS)
    if (usable.front() == BulkKernel::avx2Pext && !pextIsFast()) {
        return BulkKernel::avx2Shuffle;
    }
#endif
    return usable.front();
}

struct Active {
    BulkKernel kernel;
    bulk::KernelFunction run;
};

Active& active() {
    static Active current{choose(), function(choose())};
    return current;
}

constexpr BulkKernel allKernels[] = {BulkKernel::avx2Pext, BulkKernel::avx2Shuffle, BulkKernel::ssse3,
                                     BulkKernel::portable};

}  // namespace

std::string_view name(BulkKernel kernel) {
    switch (kernel) {
        case BulkKernel::avx2Pext:
            return "avx2-pext";
        case BulkKernel::avx2Shuffle:
            return "avx2-shuffle";
        case BulkKernel::ssse3:
            return "ssse3";
        case BulkKernel::portable:
            break;
    }
    return "portable";
}

std::vector<BulkKernel> availableBulkKernels() {
    std::vector<BulkKernel> usable;
    for (const BulkKernel kernel : allKernels) {
        if (canRun(kernel)) {
            usable.push_back(kernel);
        }
    }
    return usable;
}

BulkKernel chosenBulkKernel() {
    static const BulkKernel chosen = choose();
    return chosen;
}

void forceBulkKernel(BulkKernel kernel) {
    active() = {kernel, function(kernel)};
}

bool forceBulkKernel(std::string_view kernelName) {
    for (const BulkKernel kernel : allKernels) {
        if (name(kernel) == kernelName && canRun(kernel)) {
            forceBulkKernel(kernel);
            return true;
        }
    }
    return false;
}

}  // namespace kernels

BulkResult convertWholeLines(const char* in, std::size_t n, char* out, std::size_t outRoom,
                             const BulkContext& ctx) {
    return kernels::active().run(in, n, out, outRoom, ctx);
}

}  // namespace zuntconv

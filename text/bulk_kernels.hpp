// SPDX-License-Identifier: MIT
// The kernels behind convertWholeLines, one per instruction set, each in its
// own file; text/bulk.cpp picks one at start-up.
#pragma once

#include <cstddef>

#include "bulk.hpp"
#include "text.hpp"

#if defined(__x86_64__) || defined(__i386__)
#define ZUNTCONV_X86_BULK_KERNELS 1
#endif

namespace zuntconv::bulk {

using KernelFunction = BulkResult (*)(const char* in, std::size_t n, char* out, std::size_t outRoom,
                                      const BulkContext& ctx);

BulkResult convertPortable(const char* in, std::size_t n, char* out, std::size_t outRoom,
                           const BulkContext& ctx);
#if defined(ZUNTCONV_X86_BULK_KERNELS)
BulkResult convertSsse3(const char* in, std::size_t n, char* out, std::size_t outRoom,
                        const BulkContext& ctx);
BulkResult convertAvx2Shuffle(const char* in, std::size_t n, char* out, std::size_t outRoom,
                              const BulkContext& ctx);
BulkResult convertAvx2Pext(const char* in, std::size_t n, char* out, std::size_t outRoom,
                           const BulkContext& ctx);
#endif

}  // namespace zuntconv::bulk

// SPDX-License-Identifier: MIT
// Byte loops behind the text steps, written over raw buffers so the hot path
// of the conversion can run them straight into its output block. They are
// branch-free per byte, which keeps them fast on lines dense with the bytes
// they look for (a quote or blank after nearly every comma).
#pragma once

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zuntconv::kernels {

// Copies n bytes from in to out, dropping '"' and ' '. out needs room for n
// bytes. Returns the end of what was written.
inline char* cleanInto(const char* in, std::size_t n, char* out) {
    for (std::size_t i = 0; i < n; ++i) {
        const char c = in[i];
        *out = c;
        out += static_cast<std::size_t>((c != '"') & (c != ' '));
    }
    return out;
}

// Copies n bytes from in to out with a '0' between every two adjacent commas
// and after a trailing comma. out needs room for 2 * n bytes. Returns the end.
inline char* fillInto(const char* in, std::size_t n, char* out) {
    bool previousComma = false;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = in[i];
        const bool comma = c == ',';
        *out = '0';
        out += static_cast<std::size_t>(previousComma & comma);
        *out++ = c;
        previousComma = comma;
    }
    if (previousComma) {
        *out++ = '0';
    }
    return out;
}

// Both loops above in one pass: drops '"' and ' ' and fills empty fields of
// what is kept. out needs room for cleanFillRoom(n) bytes (the vector form
// stores whole blocks past its end). Returns the end of what was written.
char* cleanFillInto(const char* in, std::size_t n, char* out);
constexpr std::size_t cleanFillRoom(std::size_t n) {
    return 2 * n + 1 + 16;
}

// cleanFillInto for a few bytes (n < 16) of which `readable` (at least n)
// may be read: with 16 readable, one vector step does them all. out needs
// room for 32 bytes.
char* cleanFillShort(const char* in, std::size_t n, std::size_t readable, char* out);

// The portable form of cleanFillInto, which the vector form must match.
char* cleanFillScalar(const char* in, std::size_t n, char* out);

// The first '\n', '\r' or Ctrl-Z (code 26) in [p, end), or end.
inline const char* findLineEnd(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i ctrlZ = _mm_set1_epi8('\x1a');
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)),
                                         _mm_cmpeq_epi8(v, ctrlZ));
        const int mask = _mm_movemask_epi8(hit);
        if (mask != 0) {
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        }
    }
#endif
    for (; p < end; ++p) {
        const char c = *p;
        if (c == '\n' || c == '\r' || c == '\x1a') {
            return p;
        }
    }
    return end;
}

}  // namespace zuntconv::kernels

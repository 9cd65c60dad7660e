// Byte loops behind the text steps, written over raw buffers so the hot path
// of the conversion can run them straight into its output block. They are
// branch-free per byte, which keeps them fast on lines dense with the bytes
// they look for (a quote or blank after nearly every comma).
#pragma once

#include <cstddef>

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
// what is kept. out needs room for 2 * n + 1 bytes. Returns the end.
inline char* cleanFillInto(const char* in, std::size_t n, char* out) {
    bool previousComma = false;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = in[i];
        const bool keep = (c != '"') & (c != ' ');
        const bool comma = c == ',';
        *out = '0';
        out += static_cast<std::size_t>(previousComma & comma);
        *out = c;
        out += static_cast<std::size_t>(keep);
        // A dropped byte leaves the comma state as it was.
        previousComma = comma | (previousComma & !keep);
    }
    if (previousComma) {
        *out++ = '0';
    }
    return out;
}

// The first '\n', '\r' or Ctrl-Z (code 26) in [p, end), or end.
inline const char* findLineEnd(const char* p, const char* end) {
    for (; p < end; ++p) {
        const char c = *p;
        if (c == '\n' || c == '\r' || c == '\x1a') {
            return p;
        }
    }
    return end;
}

}  // namespace zuntconv::kernels

// SPDX-License-Identifier: MIT
// Runs a libFuzzer target without libFuzzer (gcc has none): each file named
// on the command line, then seeded random variants of it, each also with the
// history target's thread settings forced on, in both layouts. Used where
// the fuzzing engine cannot go, such as under ThreadSanitizer.
//   zuntconv_history_replay VARIANTS FILE...
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void runOne(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

// The bytes a history is made of, so that variants stay near valid records.
constexpr char alphabet[] =
    "0123456789/,\" \t\r\n\x1a"
    "ABab.-";

std::string variant(const std::string& seed, std::mt19937& random) {
    std::vector<char> input(seed.begin(), seed.end());
    std::uniform_int_distribution<int> operation(0, 3);
    std::uniform_int_distribution<std::size_t> letter(0, sizeof alphabet - 2);
    const int edits = std::uniform_int_distribution<int>(1, 8)(random);
    for (int i = 0; i < edits && !input.empty(); ++i) {
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, input.size() - 1)(random);
        const auto where = input.begin() + static_cast<std::ptrdiff_t>(at);
        switch (operation(random)) {
            case 0:
                *where = alphabet[letter(random)];
                break;
            case 1:
                input.insert(where, alphabet[letter(random)]);
                break;
            case 2:
                input.erase(where);
                break;
            default: {
                // Grows the history past the point where the workers take over.
                const std::vector<char> tail(where, input.end());
                input.insert(input.end(), tail.begin(), tail.end());
                break;
            }
        }
    }
    return {input.begin(), input.end()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s VARIANTS FILE...\n", argv[0]);
        return 2;
    }
    const long variants = std::strtol(argv[1], nullptr, 10);
    std::mt19937 random(20261222);
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::string seed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        runOne(seed);
        for (long n = 0; n < variants; ++n) {
            std::string input = variant(seed, random);
            runOne(input);
            if (input.size() > 2) {
                // One worker, taking over after the first 64 bytes; then two
                // threads with chunks of their own (the year's top bit), from
                // the first byte on.
                input[2] = static_cast<char>((static_cast<unsigned char>(input[2]) | 0x40U) & 0x7fU);
                input[1] = static_cast<char>(static_cast<unsigned char>(input[1]) & 0x7fU);
                runOne(input);
                input[2] = static_cast<char>(static_cast<unsigned char>(input[2]) | 0xc0U);
                input[1] = static_cast<char>(static_cast<unsigned char>(input[1]) | 0x80U);
                runOne(input);
            }
        }
    }
    std::printf("%s: %d inputs, %ld variants each\n", argv[0], argc - 2, variants);
    return 0;
}

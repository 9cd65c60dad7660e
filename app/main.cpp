// zuntconv: converts the history file in the current directory into the
// output file. Arguments are ignored; the program always does the one job.
#include <cstdio>
#include <cstdlib>

#include "run.hpp"

int main() {
    if (const auto failure = zuntconv::runConversion()) {
        const std::string text = zuntconv::formatFailure(*failure);
        std::fwrite(text.data(), 1, text.size(), stderr);
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}

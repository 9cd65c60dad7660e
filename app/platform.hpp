// SPDX-License-Identifier: MIT
// Everything the program asks of the operating system: the two files, the
// directory they live in, the local date and the signals that must not leave
// a temporary file behind. One implementation per system is compiled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "failure.hpp"

namespace zuntconv::platform {

// Sets up what the run relies on from the start: removal of the temporary
// output on interruption, and write errors instead of a silent death when a
// file-size limit is hit.
void prepareProcess();

// Writes a formatted failure (UTF-8 text) to standard error in the form the
// system's consoles and pipes expect. Never ends the process.
void reportFailure(std::string_view text);

// The number of processors this process may run on.
unsigned usableCores();

// The local calendar date now, as the system's clock and time zone give it.
struct LocalDate {
    long long year = 0;
    int month = 1;  // 1 to 12
};
[[nodiscard]] std::optional<Failure> readLocalDate(LocalDate& date);

// The history file, opened for reading.
class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // Opens the file named `fixedName`, or its one case variant in the
    // current directory.
    [[nodiscard]] std::optional<Failure> open(std::string_view fixedName);

    // Reads up to `size` bytes; `got` is 0 at the end of the file. A regular
    // file whose size, modification time or (POSIX) status change time at
    // its end differs from when it was opened fails there: it was being
    // written while we read it.
    [[nodiscard]] std::optional<Failure> read(char* data, std::size_t size, std::size_t& got);

    [[nodiscard]] const std::string& name() const { return name_; }

private:
    friend class OutputFile;
    std::intptr_t handle_ = -1;
    std::string name_;
    bool regular_ = false;
    std::int64_t openedSize_ = 0;
    std::int64_t openedSeconds_ = 0;  // the modification time
    std::int64_t openedNanoseconds_ = 0;
    std::int64_t openedChangeSeconds_ = 0;  // the status change time (POSIX)
    std::int64_t openedChangeNanoseconds_ = 0;
};

// The output file, written to a temporary file beside it and put in its
// place only by commit(): until then the previous output stays whole, and a
// file that was never committed is removed. Where the system allows it, the
// temporary file has no name until the commit. Where the output cannot be
// replaced by rename but may be written, the temporary file is elsewhere and
// commit() copies it over the output.
class OutputFile {
public:
    OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Prepares to replace the file named `fixedName` (or its one case
    // variant), refusing anything that is not a regular file, the history
    // file itself and a file the user may not write.
    [[nodiscard]] std::optional<Failure> begin(std::string_view fixedName, const InputFile& input);

    // write() and commit() follow a begin() that succeeded.
    [[nodiscard]] std::optional<Failure> write(std::string_view bytes);

    // Flushes the new file to stable storage and puts it in place.
    [[nodiscard]] std::optional<Failure> commit();

    [[nodiscard]] const std::string& name() const { return name_; }

private:
    // What the replacement keeps between the calls, which differs by
    // system: each defines it beside its own OutputFile.
    class Replacement;
    std::unique_ptr<Replacement> replacement_;
    std::string name_;  // as the user knows it, for messages
};

}  // namespace zuntconv::platform

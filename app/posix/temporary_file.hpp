// SPDX-License-Identifier: MIT
// The temporary file that the new output is written to, for its whole life:
// made without a name where the kernel can, so that whatever ends the run
// leaves nothing behind, else under a name of its own form; removed by the
// signal handlers for as long as it has a name; renamed over the output or
// removed at the end. Runs killed outright (kill -9, the OOM killer, a
// power cut) can still leave a named one: each run locks its own for as
// long as it exists, so that the next successful run tells such a leftover
// from a file in use and removes it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>

#include "failure.hpp"

namespace zuntconv::platform::posix {

class TemporaryFile {
public:
    // For the output `name`, as the user knows it: the file its failures are
    // about.
    explicit TemporaryFile(std::string name) : name_(std::move(name)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() { discard(); }

    // Creates the file beside the output `base` in `directory`, a descriptor
    // that the caller keeps open for the file's life (`path` is the output's
    // path, for messages): nameless if the kernel can make it so, else named
    // ".BASE.zuntconv-" and six letters or digits. `replacing`: the output
    // exists and is replaced.
    [[nodiscard]] std::optional<Failure> createBeside(int directory, const std::string& base,
                                                      const std::string& path, bool replacing);

    // Creates the copy that a rewrite in place goes through, in $TMPDIR or
    // /tmp: without a name from the start, or losing it at once.
    [[nodiscard]] std::optional<Failure> createCopy();

    [[nodiscard]] int descriptor() const { return file_; }

    // A failure of the copy: "cannot `doing` the temporary copy of NAME:
    // reason", about its directory.
    [[nodiscard]] Failure copyFailure(const char* doing, int error) const;

    // Puts the file made beside the output in its place: flushes it, names
    // it if it has no name yet, renames it over the output, closes it and
    // flushes the directory. From the rename on the signals stay blocked
    // until the process ends, so that none reports the run as cut short.
    [[nodiscard]] std::optional<Failure> commit();

    // Removes the file while it has a name, and closes it.
    void discard();

    // Removes the file that has a name now, if any: for the signal
    // handlers, and safe in them.
    static void removeOnSignal();

private:
    [[nodiscard]] std::optional<Failure> createNameless(mode_t mode);
    [[nodiscard]] std::optional<Failure> createNamed(mode_t mode);
    [[nodiscard]] std::optional<Failure> giveName();
    [[nodiscard]] std::optional<Failure> syncDirectory() const;
    [[nodiscard]] Failure cannotCreate(int error) const;
    [[nodiscard]] Failure cannotReplace(int error) const;
    [[nodiscard]] Failure notDurable(int error) const;

    int file_ = -1;
    int directory_ = -1;         // where it is made beside the output; the caller's
    std::string base_;           // the output's name in that directory
    std::string named_;          // the file's own name there, while it has one
    std::string name_;           // the output, as the user knows it
    std::string directoryName_;  // where it is made, as messages name it
};

// Removes every temporary file of the output `base` in `directory` (a
// descriptor) that is a regular file, that nobody holds a lock on and that
// has not changed for a minute, so that a file another run is just creating
// is never touched. Best effort: what cannot be removed stays.
void removeLeftovers(int directory, const std::string& base);

}  // namespace zuntconv::platform::posix

// SPDX-License-Identifier: MIT
// The temporary file that the new output is written to, for its whole life:
// made beside the output, hidden, under a name no other run can be using;
// removed when the run fails and when the console is interrupted or closed;
// moved over the output at the commit.
#pragma once

#include <optional>
#include <string>

#include "windows/text.hpp"

namespace zuntconv::platform::windows {

class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() { discard(); }

    // Creates the file beside `target`, the file that the output `name`
    // finally is; fails about `name`.
    [[nodiscard]] std::optional<Failure> create(const std::string& name, const std::string& target);

    [[nodiscard]] HANDLE handle() const { return handle_; }

    // Closes the file before it is moved; false, with the system's error
    // for GetLastError, where that fails.
    [[nodiscard]] bool close();

    // Moves the closed file over `target`: ERROR_SUCCESS, or the system's
    // error. Never once an interruption has begun to remove the file.
    [[nodiscard]] DWORD moveOver(const std::string& target);

    // Closes the file and removes it, unless it took the output's place.
    void discard();

    // Removes the file, if there is one, and keeps every move from starting
    // until the process ends: for the console handler.
    static void removeOnInterruption();

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::string path_;  // until it takes the output's place
};

}  // namespace zuntconv::platform::windows

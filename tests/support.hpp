// SPDX-License-Identifier: MIT
// What the end-to-end tests share: a fresh directory per test, file helpers,
// and running the built program there under a frozen fake date.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

namespace zuntconv::e2e {

namespace fs = std::filesystem;

inline const std::string workedHistory = "\"ABC Co\"\r\nanything\r\n\"12/28\", 10, 11, , 10\r\n";
inline const std::string workedOutput = "ABCCo,12/28/93,10,11,0,10\r\n";
inline const std::string previousOutput = "previous,output\r\n";

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// One shell word for any text: inside single quotes nothing is special but
// the quote itself, written as '\'' (close, an escaped quote, reopen).
inline std::string quoted(const std::string& text) {
    std::string word = "'";
    for (const char c : text) {
        if (c == '\'') {
            word += "'\\''";
        } else {
            word += c;
        }
    }
    return word + "'";
}

struct Outcome {
    int status = -1;
    std::string error;  // standard error
};

// A fresh directory per test: the program's file names are fixed and tests
// run in parallel.
class Directory {
public:
    Directory() {
        std::string pattern = (fs::temp_directory_path() / "zuntconv-e2e-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        fs::create_directory(work());
    }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    ~Directory() {
        std::error_code ignored;
        fs::permissions(work(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root_, ignored);
    }

    [[nodiscard]] fs::path work() const { return root_ / "work"; }
    [[nodiscard]] fs::path operator/(const std::string& name) const { return work() / name; }

    [[nodiscard]] std::set<std::string> listing() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(work())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // Runs the program here with the given local time (a TZ string and
    // seconds since the epoch, frozen) and arguments.
    Outcome run(long long epochSeconds = juneNinetyFour, const std::string& tz = "UTC0",
                const std::string& arguments = "") const {
        return runWith("", epochSeconds, tz, arguments);
    }

    // The same, with a shell prefix in front of the program: "ulimit -f 8 &&"
    // or a command that runs the rest under another user. The fake date is
    // libfaketime preloaded into the program itself, set last so that no
    // command of the prefix (setpriv, prlimit, strace) runs with it: it
    // starts no process and leaves nothing in /dev/shm. A cross build's
    // program runs under its emulator, which preloads the library into the
    // program alone.
    Outcome runWith(const std::string& prefix, long long epochSeconds = juneNinetyFour,
                    const std::string& tz = "UTC0", const std::string& arguments = "") const {
        const fs::path errors = root_ / "stderr";
        const std::string command = "cd " + quoted(work().string()) + " && " + prefix +
                                    " env TZ=" + quoted(tz) +
                                    " FAKETIME_FMT=%s FAKETIME=" + std::to_string(epochSeconds) + " " +
                                    ZUNTCONV_EMULATOR + " " + ZUNTCONV_PRELOAD + quoted(fakeDate_) + " " +
                                    quoted(binary_) + " " + arguments + " 2>" + quoted(errors.string());
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(errors)};
    }

    // runWith for runs that go on at the same time: each keeps its
    // standard error in a file of its own, `errors`.
    Outcome runWithErrorsIn(const fs::path& errors, const std::string& prefix, long long epochSeconds,
                            const std::string& tz = "UTC0") const {
        const std::string command =
            "cd " + quoted(work().string()) + " && " + prefix + " env TZ=" + quoted(tz) +
            " FAKETIME_FMT=%s FAKETIME=" + std::to_string(epochSeconds) + " " + ZUNTCONV_EMULATOR + " " +
            ZUNTCONV_PRELOAD + quoted(fakeDate_) + " " + quoted(binary_) + " 2>" + quoted(errors.string());
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(errors)};
    }

    // Runs `program` (a whole command line) here, standard error kept.
    Outcome runCommand(const std::string& program) const {
        const fs::path errors = root_ / "stderr";
        const std::string command =
            "cd " + quoted(work().string()) + " && " + program + " 2>" + quoted(errors.string());
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(errors)};
    }

    // Lets every user into the directory and run a copy of the program
    // there, for runs under another user (the build tree may be closed to
    // them); the fake date's libraries too, where they are in such a tree.
    void openToAll() {
        fs::permissions(root_, fs::perms::all);
        fs::permissions(work(), fs::perms::all);
        binary_ = copyForAll(ZUNTCONV_BINARY);
        std::string libraries;
        std::istringstream list(ZUNTCONV_LIBFAKETIME);
        for (std::string library; std::getline(list, library, ':');) {
            if (!libraries.empty()) {
                libraries += ':';
            }
            libraries += reachableByAll(library) ? library : copyForAll(library);
        }
        fakeDate_ = libraries;
    }

    static constexpr long long juneNinetyFour = 771681600;  // 1994-06-15 12:00:00 UTC

private:
    // Whether every user may read `path` and search each directory above it.
    static bool reachableByAll(const fs::path& path) {
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0 || (status.st_mode & S_IROTH) == 0) {
            return false;
        }
        for (fs::path up = fs::absolute(path).parent_path();; up = up.parent_path()) {
            if (::stat(up.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) {
                return false;
            }
            if (up == up.parent_path()) {
                return true;
            }
        }
    }

    // A copy of `file` beside the work directory, which openToAll() opened.
    std::string copyForAll(const fs::path& file) const {
        const fs::path copy = root_ / file.filename();
        fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
        fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        return copy.string();
    }

    fs::path root_;
    std::string binary_ = ZUNTCONV_BINARY;
    std::string fakeDate_ = ZUNTCONV_LIBFAKETIME;  // the libraries preloaded for the date
};

// A small tmpfs over a directory, taken down again at the end.
class Tmpfs {
public:
    Tmpfs(fs::path at, const std::string& options) : at_(std::move(at)), options_(options) {
        mounted_ = ::mount("zuntconv-test", at_.c_str(), "tmpfs", 0, options_.c_str()) == 0;
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    ~Tmpfs() {
        if (mounted_) {
            ::umount2(at_.c_str(), MNT_DETACH);
        }
    }
    [[nodiscard]] bool mounted() const { return mounted_; }
    [[nodiscard]] bool makeReadOnly() const {
        return ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, options_.c_str()) == 0;
    }

private:
    fs::path at_;
    std::string options_;
    bool mounted_ = false;
};

}  // namespace zuntconv::e2e

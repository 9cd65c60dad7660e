// SPDX-License-Identifier: MIT
// Replacing the output as a plain overwrite would: who owns it, who may
// read and write it (mode, group, ACL) and its other attributes stay; what
// the user may not write, or may write but not replace, is handled as
// opening it would be; and root follows no link that someone else planted.
// Most cases need root, to make files of other users and to run as them.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"
#include "text/stream/history.hpp"

namespace {

using namespace zuntconv::e2e;

const std::string asNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups";
const std::string asDaemon = "setpriv --reuid=1 --regid=1 --clear-groups";
constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;
constexpr gid_t daemonGroup = 1;  // nobody is not in it

gid_t staffGroup() {
    const group* staff = ::getgrnam("staff");
    return staff != nullptr ? staff->gr_gid : 50;
}

std::string attribute(const fs::path& path, const char* name) {
    std::string value(4096, '\0');
    const ssize_t size = ::lgetxattr(path.c_str(), name, value.data(), value.size());
    value.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
    return value;
}

struct FileState {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    ino_t inode = 0;
    std::string acl;   // system.posix_acl_access, as the kernel stores it
    std::string note;  // user.note
};

FileState stateOf(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return {};
    }
    return {status.st_uid,
            status.st_gid,
            status.st_mode & 07777,
            status.st_ino,
            attribute(path, "system.posix_acl_access"),
            attribute(path, "user.note")};
}

void expectSameAccess(const FileState& after, const FileState& before) {
    EXPECT_EQ(after.owner, before.owner);
    EXPECT_EQ(after.group, before.group);
    EXPECT_EQ(after.mode, before.mode) << std::oct << after.mode << " " << before.mode;
    EXPECT_TRUE(after.acl == before.acl) << "the ACL changed";
    EXPECT_EQ(after.note, before.note);
}

// A directory owned by `owner` with `mode`, open to every user above it.
void prepareDirectory(Directory& dir, uid_t owner, gid_t group, mode_t mode) {
    dir.openToAll();
    ASSERT_EQ(::chown(dir.work().c_str(), owner, group), 0);
    ASSERT_EQ(::chmod(dir.work().c_str(), mode), 0);
}

void placeFile(const fs::path& path, const std::string& bytes, uid_t owner, gid_t group, mode_t mode) {
    writeFile(path, bytes);
    ASSERT_EQ(::chown(path.c_str(), owner, group), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Why ACLs and user attributes cannot be tried here, or "".
std::string aclSupport(const Directory& dir) {
    const fs::path probe = dir / "probe";
    writeFile(probe, "");
    const bool acl = dir.runCommand("setfacl -m u:daemon:rw probe 2>/dev/null").status == 0;
    const bool user = ::setxattr(probe.c_str(), "user.note", "x", 1, 0) == 0;
    fs::remove(probe);
    if (!acl) {
        return "setfacl is missing (package acl) or the file system has no ACLs";
    }
    return user ? "" : "the file system has no user extended attributes";
}

#define REQUIRE_ROOT()                                                              \
    if (::geteuid() != 0) {                                                         \
        GTEST_SKIP() << "needs root, to make files of other users and run as them"; \
    }

TEST(Replace, KeepsOwnerGroupModeAclAndAttributes) {
    REQUIRE_ROOT();
    struct KeepCase {
        std::string name;
        std::string runner;  // shell prefix
        uid_t owner;
        gid_t group;
    };
    // In a setgid directory a new file takes the directory's group: the
    // replacement must not.
    const std::vector<KeepCase> cases = {
        {"root replaces a root-only file", "", 0, 0},
        {"a user replaces their own file", asNobody, nobody, nogroup},
    };
    for (const KeepCase& c : cases) {
        SCOPED_TRACE(c.name);
        Directory dir;
        prepareDirectory(dir, 0, staffGroup(), 02777);
        if (const std::string missing = aclSupport(dir); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
        writeFile(dir / "ZUNTHIST.PRN", workedHistory);
        placeFile(dir / "ZUNTMETA.PRN", previousOutput, c.owner, c.group, 0640);
        // The ACL lets one more user write; the group bits show its mask.
        ASSERT_EQ(dir.runCommand("setfacl -m u:daemon:rw ZUNTMETA.PRN").status, 0);
        ASSERT_EQ(::setxattr((dir / "ZUNTMETA.PRN").c_str(), "user.note", "kept", 4, 0), 0);
        // Only root may set (or even see) a trusted attribute; it grants
        // nothing, so an ordinary user's run goes on without it.
        const bool trusted = ::setxattr((dir / "ZUNTMETA.PRN").c_str(), "trusted.mark", "t", 1, 0) == 0;
        const FileState before = stateOf(dir / "ZUNTMETA.PRN");

        const Outcome outcome = dir.runWith(c.runner);
        EXPECT_EQ(outcome.status, 0) << outcome.error;
        EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN"), workedOutput);
        const FileState after = stateOf(dir / "ZUNTMETA.PRN");
        expectSameAccess(after, before);
        EXPECT_NE(after.inode, before.inode) << "expected a replacement by rename";
        if (trusted) {
            EXPECT_EQ(attribute(dir / "ZUNTMETA.PRN", "trusted.mark"), c.owner == 0 ? "t" : "");
        }
        EXPECT_EQ(dir.runCommand(asDaemon + " sh -c 'printf x >> ZUNTMETA.PRN'").status, 0)
            << "the user the ACL lets write can no longer write";
    }
}

TEST(Replace, NewOutputIsCreatedAsAnyNewFile) {
    REQUIRE_ROOT();
    Directory dir;
    prepareDirectory(dir, 0, staffGroup(), 02775);
    if (const std::string missing = aclSupport(dir); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ASSERT_EQ(dir.runCommand("setfacl -d -m u:daemon:rw .").status, 0);
    writeFile(dir / "ZUNTHIST.PRN", workedHistory);
    const Outcome outcome = dir.run();
    EXPECT_EQ(outcome.status, 0) << outcome.error;
    ASSERT_EQ(dir.runCommand("sh -c ': > REFERENCE'").status, 0);
    const FileState created = stateOf(dir / "ZUNTMETA.PRN");
    const FileState reference = stateOf(dir / "REFERENCE");
    EXPECT_EQ(created.group, staffGroup());
    EXPECT_FALSE(created.acl.empty()) << "the directory's default ACL was not applied";
    expectSameAccess(created, reference);
}

// Refused before anything is written: the output stays as it was.
TEST(Replace, RefusesWhatWouldWidenAccessOrMayNotBeWritten) {
    REQUIRE_ROOT();
    struct RefuseCase {
        std::string name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        std::string message;
    };
    const std::vector<RefuseCase> cases = {
        {"a group the user is not in", nobody, daemonGroup, 0640,
         "zuntconv: ZUNTMETA.PRN: cannot keep its group (group 1): Operation not permitted; refusing to "
         "replace "
         "it\n"},
        {"another user's read-only file", 0, 0, 0444, "zuntconv: ZUNTMETA.PRN: Permission denied\n"},
        {"the user's own read-only file", nobody, nogroup, 0444,
         "zuntconv: ZUNTMETA.PRN: Permission denied\n"},
    };
    for (const RefuseCase& c : cases) {
        SCOPED_TRACE(c.name);
        Directory dir;
        prepareDirectory(dir, 0, staffGroup(), 02777);
        writeFile(dir / "ZUNTHIST.PRN", workedHistory);
        placeFile(dir / "ZUNTMETA.PRN", previousOutput, c.owner, c.group, c.mode);
        const FileState before = stateOf(dir / "ZUNTMETA.PRN");
        const std::set<std::string> listing = dir.listing();

        const Outcome outcome = dir.runWith(asNobody);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.error, c.message);
        EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN"), previousOutput);
        const FileState after = stateOf(dir / "ZUNTMETA.PRN");
        expectSameAccess(after, before);
        EXPECT_EQ(after.inode, before.inode);
        EXPECT_EQ(dir.listing(), listing);
    }
}

// Where a rename could not keep the file (its directory is closed to us,
// or it is another user's), a writable output is rewritten in place once
// the whole conversion is done; until then it is untouched.
TEST(Replace, RewritesInPlaceWhatItMayWriteButNotReplace) {
    REQUIRE_ROOT();
    struct InPlaceCase {
        std::string name;
        mode_t directoryMode;  // root's directory
        uid_t owner;
        gid_t group;
        mode_t mode;
        std::string runner;
        bool inPlace;
    };
    const std::vector<InPlaceCase> cases = {
        {"a directory the user may not create files in", 0755, nobody, nogroup, 0644, asNobody, true},
        {"another user's writable file in a sticky directory", 01777, 0, 0, 0666, asNobody, true},
        {"another user's writable file in a shared directory", 0777, 0, staffGroup(), 0666, asNobody, true},
        {"root, and a read-only file (root may write it)", 0755, 0, 0, 0444, "", false},
    };
    for (const InPlaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        Directory dir;
        prepareDirectory(dir, 0, 0, c.directoryMode);
        const fs::path tmp = dir.work().parent_path() / "tmp";
        fs::create_directory(tmp);
        fs::permissions(tmp, fs::perms::all);
        const std::string runner = c.runner + " env TMPDIR=" + quoted(tmp.string());
        placeFile(dir / "ZUNTMETA.PRN", previousOutput, c.owner, c.group, c.mode);
        const FileState before = stateOf(dir / "ZUNTMETA.PRN");
        const std::set<std::string> listing = {"ZUNTHIST.PRN", "ZUNTMETA.PRN"};

        writeFile(dir / "ZUNTHIST.PRN", "H\r\nS\r\n1/1,a\r\nno date\r\n");
        const Outcome failed = dir.runWith(runner);
        EXPECT_EQ(failed.status, 1);
        EXPECT_EQ(failed.error, "zuntconv: ZUNTHIST.PRN:4: record has no date: no \"/\" in the line\n");
        EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN"), previousOutput);

        writeFile(dir / "ZUNTHIST.PRN", workedHistory);
        const Outcome outcome = dir.runWith(runner);
        EXPECT_EQ(outcome.status, 0) << outcome.error;
        EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN"), workedOutput);
        const FileState after = stateOf(dir / "ZUNTMETA.PRN");
        expectSameAccess(after, before);
        EXPECT_EQ(after.inode == before.inode, c.inPlace);
        EXPECT_EQ(dir.listing(), listing);
        EXPECT_TRUE(fs::is_empty(tmp)) << "a temporary file was left in TMPDIR";
    }
}

TEST(Replace, AsRootFollowsNoLinkPlantedByAnotherUser) {
    REQUIRE_ROOT();
    const std::string refused = ": a symbolic link owned by another user; refusing to follow it as root\n";
    // The directory's owner's link is followed with that user's rights only.
    const std::string notAsOwner =
        ": cannot follow the symbolic link as its owner (user 65534): Permission denied\n";
    struct LinkCase {
        std::string name;
        std::string link;      // the name that is a link to "secret"
        uid_t directoryOwner;  // of the directory, mode 0777
        uid_t linkOwner;
        uid_t secretOwner;    // of "secret", mode 0600
        std::string message;  // "" for a run that succeeds
    };
    const std::vector<LinkCase> cases = {
        {"the output, linked by another user", "ZUNTMETA.PRN", 0, nobody, 0,
         "zuntconv: ZUNTMETA.PRN" + refused},
        {"the history, linked by another user", "ZUNTHIST.PRN", 0, nobody, 0,
         "zuntconv: ZUNTHIST.PRN" + refused},
        {"the output, linked by the directory's owner", "ZUNTMETA.PRN", nobody, nobody, nobody, ""},
        {"the output, linked by root", "ZUNTMETA.PRN", nobody, 0, 0, ""},
        {"root's output, linked by the directory's owner", "ZUNTMETA.PRN", nobody, nobody, 0,
         "zuntconv: ZUNTMETA.PRN" + notAsOwner},
        {"root's history, linked by the directory's owner", "ZUNTHIST.PRN", nobody, nobody, 0,
         "zuntconv: ZUNTHIST.PRN" + notAsOwner},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        Directory dir;
        prepareDirectory(dir, c.directoryOwner, c.directoryOwner, 0777);
        const std::string secret = "secret\r\n";
        placeFile(dir / "secret", secret, c.secretOwner, c.secretOwner, 0600);
        if (c.link != "ZUNTHIST.PRN") {
            writeFile(dir / "ZUNTHIST.PRN", workedHistory);
        } else {
            placeFile(dir / "ZUNTMETA.PRN", previousOutput, nobody, nogroup, 0644);
        }
        fs::create_symlink("secret", dir / c.link);
        ASSERT_EQ(::lchown((dir / c.link).c_str(), c.linkOwner, c.linkOwner), 0);

        const Outcome outcome = dir.run();
        if (c.message.empty()) {
            EXPECT_EQ(outcome.status, 0) << outcome.error;
            EXPECT_EQ(readFile(dir / "secret"), workedOutput);
            continue;
        }
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.error, c.message);
        EXPECT_EQ(readFile(dir / "secret"), secret);
        if (c.link == "ZUNTHIST.PRN") {
            EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN"), previousOutput);
        }
    }
}

// The same rule for a link met in the middle of another link's target:
// root's link to out/NAME, where another user has made "out" a link to a
// directory of root's.
TEST(Replace, AsRootFollowsNoLinkPlantedByAnotherUserOnTheWay) {
    REQUIRE_ROOT();
    struct WayCase {
        std::string name;
        std::string file;  // the name that is root's link to way/NAME
        uid_t wayOwner;    // of the link "way" to the directory "victim"
        bool refused;
    };
    const std::vector<WayCase> cases = {
        {"the output", "ZUNTMETA.PRN", nobody, true},
        {"the history", "ZUNTHIST.PRN", nobody, true},
        {"the output, the way made by root", "ZUNTMETA.PRN", 0, false},
    };
    for (const WayCase& c : cases) {
        SCOPED_TRACE(c.name);
        Directory dir;
        prepareDirectory(dir, 0, 0, 0777);
        fs::create_directory(dir / "victim");
        const std::string secret = c.file == "ZUNTHIST.PRN" ? workedHistory : "secret\r\n";
        placeFile(dir / ("victim/" + c.file), secret, 0, 0, 0600);
        if (c.file == "ZUNTHIST.PRN") {
            placeFile(dir / "ZUNTMETA.PRN", previousOutput, 0, 0, 0644);
        } else {
            writeFile(dir / "ZUNTHIST.PRN", workedHistory);
        }
        fs::create_symlink("way/" + c.file, dir / c.file);
        fs::create_symlink("victim", dir / "way");
        ASSERT_EQ(::lchown((dir / "way").c_str(), c.wayOwner, c.wayOwner), 0);

        const Outcome outcome = dir.run();
        if (!c.refused) {
            EXPECT_EQ(outcome.status, 0) << outcome.error;
            EXPECT_EQ(readFile(dir / "victim/ZUNTMETA.PRN"), workedOutput);
            continue;
        }
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.error,
                  "zuntconv: " + c.file +
                      ": a symbolic link owned by another user; refusing to follow it as root\n");
        EXPECT_EQ(readFile(dir / ("victim/" + c.file)), secret);
        EXPECT_EQ(fs::directory_iterator(dir / "victim")->path().filename(), c.file);
        if (c.file == "ZUNTHIST.PRN") {
            EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN"), previousOutput);
        }
    }
}

// A directory that may be searched but not listed (mode 0311): the exact
// names still work.
TEST(Replace, NamesInADirectoryThatCannotBeListed) {
    REQUIRE_ROOT();
    struct UnlistedCase {
        std::string name;
        bool history;
        int status;
        std::string message;
    };
    const std::vector<UnlistedCase> cases = {
        {"the output is created", true, 0, ""},
        {"a missing history is reported as missing", false, 1,
         "zuntconv: ZUNTHIST.PRN: No such file or directory\n"},
    };
    for (const UnlistedCase& c : cases) {
        SCOPED_TRACE(c.name);
        Directory dir;
        if (c.history) {
            writeFile(dir / "ZUNTHIST.PRN", workedHistory);
        }
        prepareDirectory(dir, nobody, nogroup, 0311);
        const Outcome outcome = dir.runWith(asNobody);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.error, c.message);
        EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN"), c.history ? workedOutput : "");
    }
}

// The output links to a short name, but the current directory's path is
// longer than PATH_MAX: only the link itself needs resolving.
TEST(Replace, SymlinkedOutputUnderAVeryLongCurrentDirectory) {
    Directory dir;
    const std::string level(200, 'd');
    const int levels = 25;  // over 5000 characters below the work directory
    int at = ::open(dir.work().c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < levels && at >= 0; ++i) {
        ASSERT_EQ(::mkdirat(at, level.c_str(), 0755), 0);
        const int next = ::openat(at, level.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(at);
        at = next;
    }
    ASSERT_GE(at, 0);
    auto put = [at](const char* name, const std::string& bytes) {
        const int file = ::openat(at, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(file, 0);
        ASSERT_EQ(::write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(file);
    };
    put("ZUNTHIST.PRN", workedHistory);
    put("real.prn", previousOutput);
    ASSERT_EQ(::symlinkat("real.prn", at, "ZUNTMETA.PRN"), 0);

    // bash can change into such a directory step by step; dash cannot.
    const Outcome outcome = dir.runWith("bash -c 'for i in $(seq " + std::to_string(levels) + "); do cd " +
                                        level + " || exit 99; done; exec \"$@\"' bash");
    EXPECT_EQ(outcome.status, 0) << outcome.error;
    std::string output(100, '\0');
    const int file = ::openat(at, "real.prn", O_RDONLY);
    output.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::read(file, output.data(), output.size()))));
    ::close(file);
    EXPECT_EQ(output, workedOutput);
    struct stat link {};
    EXPECT_EQ(::fstatat(at, "ZUNTMETA.PRN", &link, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    ::close(at);
    // std::filesystem cannot remove a tree this deep; rm can.
    EXPECT_EQ(dir.runCommand("rm -rf " + level).status, 0);
}

}  // namespace

namespace {

// The rewrite in place, as a user meets it: root's directory 0755, root's
// output 0666, and the run as nobody.
struct InPlace {
    Directory dir;
    fs::path tmp;           // the run's TMPDIR
    std::string runner;     // the shell prefix that runs the program as nobody
    std::string oldOutput;  // what the output holds before the run
    std::string newOutput;  // what the run makes of the history
    std::string history;

    explicit InPlace(std::size_t records) {
        prepareDirectory(dir, 0, 0, 0755);
        tmp = dir.work().parent_path() / "tmp";
        fs::create_directory(tmp);
        fs::permissions(tmp, fs::perms::all);
        runner = asNobody + " env TMPDIR=" + quoted(tmp.string());
        history = "\"Test Co\"\r\ntitles\r\n";
        for (std::size_t i = 0; i < records; ++i) {
            history.append("\"").append(std::to_string(i % 12 + 1)).append("/15\", ");
            history.append(std::to_string(i)).append(", , 7, \"a b\"\r\n");
        }
        newOutput = zuntconv::convertHistory(history, {6, 94}).output;
        oldOutput = std::string(records / 4, 'o') + "\r\n";
    }

    // The history placed outside the work directory (which may be a small
    // file system) behind a link, and the old output.
    void fill() {
        const fs::path outside = dir.work().parent_path() / "history";
        writeFile(outside, history);
        fs::permissions(outside, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        fs::create_symlink(outside, dir / "ZUNTHIST.PRN");
        placeFile(dir / "ZUNTMETA.PRN", oldOutput, 0, 0, 0666);
    }

    // The program as copied by openToAll(), to find its process by.
    [[nodiscard]] fs::path program() const { return dir.work().parent_path() / "zuntconv"; }
};

// The process running `program`, once there is one (within ten seconds).
pid_t processRunning(const fs::path& program) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        for (const auto& process : fs::directory_iterator("/proc", error)) {
            std::error_code ignored;
            if (fs::read_symlink(process.path() / "exe", ignored) == program) {
                return std::stoi(process.path().filename().string());
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
}

// Whether `process` has `path` open.
bool holdsOpen(pid_t process, const fs::path& path) {
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(process) + "/fd", error)) {
        std::error_code ignored;
        if (fs::read_symlink(fd.path(), ignored) == path) {
            return true;
        }
    }
    return false;
}

// In front of strace: LeakSanitizer cannot run under ptrace; the rest of a
// sanitized build can.
const std::string underStrace = "ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" ";

bool startsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

}  // namespace

// All that can stop a rewrite in place is checked before the output is
// touched, and what cannot (an I/O error during the rewrite) says that the
// output is no longer whole. A full TMPDIR is named as such.
TEST(Replace, RewriteInPlaceFailsBeforeTouchingTheOutputOrSaysItDid) {
    REQUIRE_ROOT();
    struct FaultCase {
        std::string name;
        bool smallOutputFileSystem;  // the work directory on a 1 MiB tmpfs
        bool smallTmpdir;            // TMPDIR on a 1 MiB tmpfs
        std::string strace;          // options of strace around the run, or ""
        std::string message;         // the message, with TMPDIR for "@"
        bool damaged;                // the output holds the start of the new one
    };
    const std::vector<FaultCase> cases = {
        {"no room for the new output beside the old one", true, false, "",
         "zuntconv: ZUNTMETA.PRN: not enough space to rewrite it: No space left on device; it is unchanged\n",
         false},
        {"no room in TMPDIR", false, true, "",
         "zuntconv: @: cannot write the temporary copy of ZUNTMETA.PRN: No space left on device\n", false},
        {"an I/O error half way through the rewrite", false, false, "-e inject=pwrite64:error=EIO:when=2",
         "zuntconv: ZUNTMETA.PRN: cannot finish rewriting it in place: Input/output error; it now holds part "
         "of the new output, run again\n",
         true},
    };
    std::string skipped;
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        InPlace run(70000);  // a new output of about 2 MiB, an old one of 17 KiB
        std::unique_ptr<Tmpfs> mount;
        if (c.smallOutputFileSystem || c.smallTmpdir) {
            mount = std::make_unique<Tmpfs>(c.smallTmpdir ? run.tmp : run.dir.work(), "size=1m,mode=0755");
            if (!mount->mounted()) {
                skipped += " " + c.name + ": cannot mount a tmpfs;";
                continue;
            }
            fs::permissions(c.smallTmpdir ? run.tmp : run.dir.work(),
                            c.smallTmpdir ? fs::perms::all : fs::perms(0755));
        }
        if (!c.strace.empty() && std::string(ZUNTCONV_STRACE).empty()) {
            skipped += " " + c.name + ": strace is not installed;";
            continue;
        }
        run.fill();
        const std::string prefix = c.strace.empty() ? run.runner
                                                    : underStrace + quoted(ZUNTCONV_STRACE) +
                                                          " -f -qq -o /dev/null -e trace=pwrite64 " +
                                                          c.strace + " " + run.runner;
        const Outcome outcome = run.dir.runWith(prefix);
        std::string message = c.message;
        if (const std::size_t at = message.find('@'); at != std::string::npos) {
            message.replace(at, 1, run.tmp.string());
        }
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.error, message);
        const std::string output = readFile(run.dir / "ZUNTMETA.PRN");
        if (c.damaged) {
            EXPECT_TRUE(startsWith(run.newOutput, output.substr(0, 1 << 20))) << "not the new output's start";
            EXPECT_NE(output, run.newOutput);
        } else {
            EXPECT_TRUE(output == run.oldOutput) << "the old output is not whole";
        }
        EXPECT_EQ(run.dir.listing(), (std::set<std::string>{"ZUNTHIST.PRN", "ZUNTMETA.PRN"}));
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << "not run:" << skipped;
    }
}

// The output moved, replaced or written to while the history was being
// converted is left alone: the rewrite goes to no file but the one opened,
// under its name, as it was.
TEST(Replace, RewriteInPlaceLeavesAMovedOrChangedOutputAlone) {
    REQUIRE_ROOT();
    const std::string changed =
        "zuntconv: ZUNTMETA.PRN: was moved or changed while the history was converted; run again\n";
    struct ChangeCase {
        std::string name;
        std::function<void(const Directory&)> change;
        std::string where;     // where the old output is afterwards
        std::string content;   // what it holds then; the old output for ""
        std::string replaced;  // what ZUNTMETA.PRN holds then, if it is another file
    };
    const std::vector<ChangeCase> cases = {
        {"moved to an archive",
         [](const Directory& dir) { fs::rename(dir / "ZUNTMETA.PRN", dir / "archive/ZUNTMETA.PRN"); },
         "archive/ZUNTMETA.PRN", "", ""},
        {"replaced by another file",
         [](const Directory& dir) {
             writeFile(dir / "other", "other\r\n");
             fs::rename(dir / "ZUNTMETA.PRN", dir / "archive/ZUNTMETA.PRN");
             fs::rename(dir / "other", dir / "ZUNTMETA.PRN");
         },
         "archive/ZUNTMETA.PRN", "", "other\r\n"},
        {"written to", [](const Directory& dir) { writeFile(dir / "ZUNTMETA.PRN", "written\r\n"); },
         "ZUNTMETA.PRN", "written\r\n", ""},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        InPlace run(10);
        fs::create_directory(run.dir / "archive");
        placeFile(run.dir / "ZUNTMETA.PRN", run.oldOutput, 0, 0, 0666);
        const fs::path fifo = run.dir / "ZUNTHIST.PRN";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        auto outcome = std::async(std::launch::async, [&run] { return run.dir.runWith(run.runner); });
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // once the run reads it
        ASSERT_GE(writer, 0);
        const std::string start = run.history.substr(0, 30);
        ASSERT_EQ(::write(writer, start.data(), start.size()), static_cast<ssize_t>(start.size()));
        // Changed once the run has the output open.
        const pid_t program = processRunning(run.program());
        const fs::path output = fs::canonical(run.dir / "ZUNTMETA.PRN");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!holdsOpen(program, output) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        c.change(run.dir);
        const std::string rest = run.history.substr(30);
        ASSERT_EQ(::write(writer, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
        ::close(writer);
        const Outcome result = outcome.get();
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.error, changed);
        EXPECT_EQ(readFile(run.dir / c.where), c.content.empty() ? run.oldOutput : c.content);
        EXPECT_EQ(fs::exists(run.dir / "ZUNTMETA.PRN"), c.where == "ZUNTMETA.PRN" || !c.replaced.empty());
        if (!c.replaced.empty()) {
            EXPECT_EQ(readFile(run.dir / "ZUNTMETA.PRN"), c.replaced);
        }
    }
}

// Once the rewrite in place has begun, a signal waits for its end: the run
// exits 0 with the new output, never 128+n with it. strace holds the run
// after its first write over the output.
TEST(Replace, SignalDuringARewriteInPlaceWaitsForItsEnd) {
    REQUIRE_ROOT();
    if (std::string(ZUNTCONV_STRACE).empty()) {
        GTEST_SKIP() << "strace is not installed";
    }
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        InPlace run(70000);
        run.fill();
        const std::string prefix = underStrace + quoted(ZUNTCONV_STRACE) +
                                   " -f -qq -o /dev/null -e trace=pwrite64 -e "
                                   "inject=pwrite64:delay_exit=1500000:when=1 " +
                                   run.runner;
        auto outcome = std::async(std::launch::async, [&] { return run.dir.runWith(prefix); });
        const pid_t program = processRunning(run.program());
        ASSERT_GT(program, 0);
        const std::string start = run.newOutput.substr(0, 4096);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!startsWith(readFile(run.dir / "ZUNTMETA.PRN"), start) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::kill(program, signal);
        const Outcome result = outcome.get();
        EXPECT_EQ(result.status, 0) << result.error;
        EXPECT_TRUE(readFile(run.dir / "ZUNTMETA.PRN") == run.newOutput);
    }
}

// What a rewrite in place cannot promise: a kill -9 during the rewrite
// itself leaves the start of the new output over the rest of the old one.
// Before and after the rewrite, the output is the old one or the new one,
// whole. The test tells how often a kill at a random moment hit the rewrite.
TEST(Replace, KillNineDuringARewriteInPlaceCanLeaveTheNewStartOverTheOldRest) {
    REQUIRE_ROOT();
    InPlace run(400000);  // a new output of about 12 MiB
    // The runs below use the real clock.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    run.newOutput =
        zuntconv::convertHistory(run.history, {local.tm_mon + 1, (local.tm_year + 1900) % 100}).output;
    run.oldOutput = std::string(run.newOutput.size() + 100, 'o');
    run.fill();
    const std::string command = "exec " + run.runner + " " + quoted(run.program().string());
    auto runOnce = [&](long long killAfterMicroseconds) {
        const auto started = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        if (child == 0) {
            if (::chdir(run.dir.work().c_str()) != 0) {
                _exit(127);
            }
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (killAfterMicroseconds >= 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(killAfterMicroseconds));
            ::kill(child, SIGKILL);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return std::chrono::steady_clock::now() - started;
    };
    const auto runTime = runOnce(-1);
    ASSERT_TRUE(readFile(run.dir / "ZUNTMETA.PRN") == run.newOutput);
    const auto spread = std::chrono::duration_cast<std::chrono::microseconds>(runTime * 3 / 2).count();
    std::mt19937 random(20261224);
    std::uniform_int_distribution<long long> moment(0, spread);
    int old = 0;
    int whole = 0;
    int mixed = 0;
    constexpr int runs = 30;
    for (int i = 0; i < runs; ++i) {
        placeFile(run.dir / "ZUNTMETA.PRN", run.oldOutput, 0, 0, 0666);
        runOnce(moment(random));
        const std::string output = readFile(run.dir / "ZUNTMETA.PRN");
        if (output == run.oldOutput) {
            ++old;
        } else if (output == run.newOutput) {
            ++whole;
        } else {
            // The new output's start, then the old output's rest, and nothing else.
            std::size_t start = 0;
            while (start < output.size() && start < run.newOutput.size() &&
                   output[start] == run.newOutput[start]) {
                ++start;
            }
            ASSERT_EQ(output.size(), run.oldOutput.size()) << "run " << i;
            ASSERT_TRUE(output.compare(start, std::string::npos, run.oldOutput, start) == 0) << "run " << i;
            ++mixed;
        }
        ASSERT_EQ(run.dir.listing(), (std::set<std::string>{"ZUNTHIST.PRN", "ZUNTMETA.PRN"}));
        ASSERT_TRUE(fs::is_empty(run.tmp));
    }
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(runTime).count();
    std::cout << "kill -9 during rewrites in place: " << runs << " runs of " << milliseconds << " ms, " << old
              << " kept the old output, " << whole << " had the new one whole, " << mixed
              << " held the new start over the old rest\n";
    RecordProperty("mixed_outputs", mixed);
}

// A hard-linked output is replaced by rename like any other: its name gets
// the new file, and the other names keep the old content, as the manual
// says.
TEST(Replace, OtherNamesOfAHardLinkedOutputKeepTheOldContent) {
    Directory dir;
    writeFile(dir / "other", previousOutput);
    fs::create_hard_link(dir / "other", dir / "ZUNTMETA.PRN");
    writeFile(dir / "ZUNTHIST.PRN", workedHistory);
    const Outcome outcome = dir.run();
    EXPECT_EQ(outcome.status, 0) << outcome.error;
    EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN"), workedOutput);
    EXPECT_EQ(readFile(dir / "other"), previousOutput);
    EXPECT_EQ(fs::hard_link_count(dir / "other"), 1U);
}

namespace {

// Noon UTC on the 10th to 15th of a month of 2000, one a month apart: the
// records of later months take 99, the others 0, so that every month's
// output has a size of its own.
long long monthOfTwoThousand(int month) {
    constexpr long long januaryFifteenth = 947937600;
    return januaryFifteenth + (month - 1) * 30LL * 24 * 3600;
}

}  // namespace

// Runs that rewrite one output in place at the same time, each under
// another date: each holds the output from its check to its last byte, so
// the output is always one run's whole output, and a run that waited for
// another finds the output changed and says so. strace slows every write
// over the output, so that the rewrites meet.
TEST(Replace, ConcurrentRewritesInPlaceNeverMixTheOutput) {
    REQUIRE_ROOT();
    if (std::string(ZUNTCONV_STRACE).empty()) {
        GTEST_SKIP() << "strace is not installed";
    }
    const std::string changed =
        "zuntconv: ZUNTMETA.PRN: was moved or changed while the history was converted; run again\n";
    constexpr int runs = 8;
    constexpr int rounds = 2;
    InPlace run(100000);  // about 3 MiB of output: three writes over it
    run.fill();
    // Every write of half of the runs slowed by 0.1 s; only the first of
    // the others, by 0.25 s: unlocked, both pass their checks before either
    // writes, and the output ends with the first runs' last third over the
    // others' first two.
    auto slowly = [&run](int month) {
        return underStrace + quoted(ZUNTCONV_STRACE) +
               " -f -qq -o /dev/null -e trace=pwrite64 -e inject=pwrite64:" +
               (month % 2 == 1 ? "delay_enter=100000:when=1+" : "delay_enter=250000:when=1") + " " +
               run.runner;
    };
    std::vector<std::string> outputs;
    for (int month = 1; month <= runs; ++month) {
        outputs.push_back(zuntconv::convertHistory(run.history, {month, 0}).output);
    }
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        placeFile(run.dir / "ZUNTMETA.PRN", run.oldOutput, 0, 0, 0666);
        std::vector<std::future<Outcome>> started;
        for (int month = 1; month <= runs; ++month) {
            const fs::path errors = run.dir.work().parent_path() / ("stderr-" + std::to_string(month));
            started.push_back(std::async(std::launch::async, [&run, &slowly, errors, month] {
                return run.dir.runWithErrorsIn(errors, slowly(month), monthOfTwoThousand(month));
            }));
        }
        int wrote = 0;
        for (std::future<Outcome>& outcome : started) {
            const Outcome result = outcome.get();
            if (result.status == 0) {
                ++wrote;
            } else {
                EXPECT_EQ(result.status, 1);
                EXPECT_EQ(result.error, changed);
            }
        }
        EXPECT_GE(wrote, 1);
        const std::string output = readFile(run.dir / "ZUNTMETA.PRN");
        EXPECT_TRUE(std::find(outputs.begin(), outputs.end(), output) != outputs.end())
            << "the output is no run's whole output (" << output.size() << " bytes)";
        EXPECT_EQ(run.dir.listing(), (std::set<std::string>{"ZUNTHIST.PRN", "ZUNTMETA.PRN"}));
    }
}

// Signals sent at an exact system call of a rewrite in place: those the C
// library keeps for itself (32 and 33) during the rewrite, and SIGTERM
// while the reservation, where the file system has no fallocate, grows the
// output. Each waits: the run ends with the whole new output, exit 0.
TEST(Replace, SignalsDuringTheReservationAndTheRewriteInPlaceWaitForItsEnd) {
    REQUIRE_ROOT();
    if (std::string(ZUNTCONV_STRACE).empty()) {
        GTEST_SKIP() << "strace is not installed";
    }
    struct SignalCase {
        std::string name;
        std::string strace;  // options of strace around the run
    };
    const std::vector<SignalCase> cases = {
        {"signal 32 at the third write over the output", "-e inject=pwrite64:signal=32:when=3"},
        {"signal 33 at the third write over the output", "-e inject=pwrite64:signal=33:when=3"},
        {"SIGTERM while the reservation writes to grow the output",
         "-e inject=fallocate:error=EOPNOTSUPP -e inject=pwrite64:signal=SIGTERM:when=1"},
    };
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(c.name);
        InPlace run(100000);  // about 3 MiB of output: three writes over it
        run.fill();
        const std::string prefix = underStrace + quoted(ZUNTCONV_STRACE) +
                                   " -f -qq -o /dev/null -e trace=pwrite64,fallocate " + c.strace + " " +
                                   run.runner;
        const Outcome outcome = run.dir.runWith(prefix);
        EXPECT_EQ(outcome.status, 0) << outcome.error;
        EXPECT_TRUE(readFile(run.dir / "ZUNTMETA.PRN") == run.newOutput) << "not the whole new output";
        EXPECT_EQ(run.dir.listing(), (std::set<std::string>{"ZUNTHIST.PRN", "ZUNTMETA.PRN"}));
        EXPECT_TRUE(fs::is_empty(run.tmp));
    }
}

// As root, a walk to the history that fails (strace makes reading the link
// fail, once or every time, as a component swapped in the middle of it
// would) is tried again or reported; the name is never opened by itself.
TEST(Replace, AsRootAHistoryWhoseWalkFailsIsNeverOpenedByName) {
    REQUIRE_ROOT();
    if (std::string(ZUNTCONV_STRACE).empty()) {
        GTEST_SKIP() << "strace is not installed";
    }
    struct WalkCase {
        std::string name;
        std::string when;  // of the failing readlinkat calls
        int status;
        std::string message;
    };
    const std::vector<WalkCase> cases = {
        {"once", "1", 0, ""},
        {"every time", "1+", 1, "zuntconv: ZUNTHIST.PRN: No such file or directory\n"},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        Directory dir;
        prepareDirectory(dir, 0, 0, 0777);
        fs::create_directory(dir / "sub");
        writeFile(dir / "sub/ZUNTHIST.PRN", workedHistory);
        fs::create_symlink("sub/ZUNTHIST.PRN", dir / "ZUNTHIST.PRN");
        const fs::path log = dir.work().parent_path() / "strace.log";
        const Outcome outcome =
            dir.runWith(underStrace + quoted(ZUNTCONV_STRACE) + " -f -qq -o " + quoted(log.string()) +
                        " -e trace=open,openat,readlinkat -e inject=readlinkat:error=ENOENT:when=" + c.when);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.error, c.message);
        EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN"), c.status == 0 ? workedOutput : "");
        std::istringstream lines(readFile(log));
        for (std::string line; std::getline(lines, line);) {
            EXPECT_EQ(line.find("(AT_FDCWD, \"ZUNTHIST.PRN\""), std::string::npos) << line;
            EXPECT_EQ(line.find("open(\"ZUNTHIST.PRN\""), std::string::npos) << line;
        }
    }
}

// As root, data goes to no user who could not read it, and nothing is
// written where the user who controls the path could not write: a link of
// the directory's owner is followed with that user's rights, and another
// user's output is kept only if that user may read the history.
TEST(Replace, AsRootNoUserGetsDataTheyCouldNotReadOrWritesWhereTheyCouldNot) {
    REQUIRE_ROOT();
    const std::string secret = "\"Secret\"\r\nx\r\n01/02,SECRETDATA\r\n";
    const std::string victim = "victim\r\n";
    struct RootCase {
        std::string name;
        mode_t directoryMode;
        uid_t directoryOwner;
        // Sets the directory up; `outside` is a directory of root's, mode 0755, beside it.
        std::function<void(const Directory&, const fs::path& outside)> setUp;
        std::string message;  // "" for a run that succeeds
        std::string output;   // the output's name, and what it holds afterwards
        std::string holds;
        bool sameFile = false;  // rewritten in place: nothing replaced in a directory the user may not write
    };
    const std::string notRead =
        ": belongs to user 65534, who may not read the history file ZUNTHIST.PRN; refusing to write it as "
        "root\n";
    const std::string asOwner =
        ": cannot follow the symbolic link as its owner (user 65534): Permission denied\n";
    const std::vector<RootCase> cases = {
        {"another user's empty output planted in a sticky directory", 01777, 0,
         [&](const Directory& dir, const fs::path&) {
             placeFile(dir / "ZUNTHIST.PRN", secret, 0, 0, 0600);
             placeFile(dir / "zuntmeta.prn", "", nobody, nogroup, 0644);
         },
         "zuntconv: zuntmeta.prn" + notRead, "zuntmeta.prn", ""},
        {"the same output, with a history that user may read", 01777, 0,
         [&](const Directory& dir, const fs::path&) {
             placeFile(dir / "ZUNTHIST.PRN", workedHistory, 0, 0, 0644);
             placeFile(dir / "zuntmeta.prn", "", nobody, nogroup, 0644);
         },
         "", "zuntmeta.prn", workedOutput},
        {"the directory's owner's link to a root-only history", 0755, nobody,
         [&](const Directory& dir, const fs::path& outside) {
             fs::create_directory(outside / "private");
             fs::permissions(outside / "private", fs::perms::owner_all);
             placeFile(outside / "private/secret.csv", secret, 0, 0, 0600);
             fs::create_symlink(outside / "private/secret.csv", dir / "ZUNTHIST.PRN");
             ASSERT_EQ(::lchown((dir / "ZUNTHIST.PRN").c_str(), nobody, nogroup), 0);
             placeFile(dir / "ZUNTMETA.PRN", "", nobody, nogroup, 0600);
         },
         "zuntconv: ZUNTHIST.PRN" + asOwner, "ZUNTMETA.PRN", ""},
        {"the directory's owner's link into a root-only directory", 0755, nobody,
         [&](const Directory& dir, const fs::path& outside) {
             fs::create_directory(outside / "private");
             fs::permissions(outside / "private", fs::perms::owner_all);
             placeFile(outside / "private/victim", victim, 0, 0, 0644);
             placeFile(dir / "ZUNTHIST.PRN", workedHistory, nobody, nogroup, 0644);
             fs::create_symlink(outside / "private/victim", dir / "ZUNTMETA.PRN");
             ASSERT_EQ(::lchown((dir / "ZUNTMETA.PRN").c_str(), nobody, nogroup), 0);
         },
         "zuntconv: ZUNTMETA.PRN" + asOwner, "../outside/private/victim", victim},
        {"the directory's owner's link to a file of root's it may not write", 0755, nobody,
         [&](const Directory& dir, const fs::path& outside) {
             placeFile(outside / "victim", victim, 0, 0, 0644);
             placeFile(dir / "ZUNTHIST.PRN", workedHistory, nobody, nogroup, 0644);
             fs::create_symlink(outside / "victim", dir / "ZUNTMETA.PRN");
             ASSERT_EQ(::lchown((dir / "ZUNTMETA.PRN").c_str(), nobody, nogroup), 0);
         },
         "zuntconv: ZUNTMETA.PRN" + asOwner, "../outside/victim", victim},
        {"the directory's owner's link to a file of root's it may write, in a directory it may not", 0755,
         nobody,
         [&](const Directory& dir, const fs::path& outside) {
             placeFile(outside / "shared", victim, 0, 0, 0666);
             placeFile(dir / "ZUNTHIST.PRN", workedHistory, nobody, nogroup, 0644);
             fs::create_symlink(outside / "shared", dir / "ZUNTMETA.PRN");
             ASSERT_EQ(::lchown((dir / "ZUNTMETA.PRN").c_str(), nobody, nogroup), 0);
         },
         "", "../outside/shared", workedOutput, true},
        {"a user's own links and output in their own directory", 0755, nobody,
         [&](const Directory& dir, const fs::path& outside) {
             fs::create_directory(outside / "mine");
             ASSERT_EQ(::chown((outside / "mine").c_str(), nobody, nogroup), 0);
             placeFile(outside / "mine/history", workedHistory, nobody, nogroup, 0600);
             placeFile(outside / "mine/output", victim, nobody, nogroup, 0600);
             fs::create_symlink(outside / "mine/history", dir / "ZUNTHIST.PRN");
             fs::create_symlink(outside / "mine/output", dir / "ZUNTMETA.PRN");
             ASSERT_EQ(::lchown((dir / "ZUNTHIST.PRN").c_str(), nobody, nogroup), 0);
             ASSERT_EQ(::lchown((dir / "ZUNTMETA.PRN").c_str(), nobody, nogroup), 0);
         },
         "", "../outside/mine/output", workedOutput},
    };
    for (const RootCase& c : cases) {
        SCOPED_TRACE(c.name);
        Directory dir;
        prepareDirectory(dir, c.directoryOwner, c.directoryOwner, c.directoryMode);
        const fs::path outside = dir.work().parent_path() / "outside";
        fs::create_directory(outside);
        fs::permissions(outside, fs::perms(0755));
        c.setUp(dir, outside);
        const fs::path output = dir / c.output;
        const FileState before = stateOf(output);

        const Outcome outcome = dir.run();
        EXPECT_EQ(outcome.status, c.message.empty() ? 0 : 1) << outcome.error;
        EXPECT_EQ(outcome.error, c.message);
        EXPECT_EQ(readFile(output), c.holds);
        expectSameAccess(stateOf(output), before);
        if (c.sameFile) {
            EXPECT_EQ(stateOf(output).inode, before.inode);
        }
    }
}

// As root, a history that is a FIFO or a device of another user is refused
// at once: it could hold a batch job for ever. Root's own FIFO is waited on,
// as cat would (Faults tests read one).
TEST(Replace, AsRootAFifoOrDeviceOfAnotherUserIsRefused) {
    REQUIRE_ROOT();
    struct SpecialCase {
        std::string name;
        mode_t type;
        std::string message;
    };
    const std::vector<SpecialCase> cases = {
        {"a FIFO", S_IFIFO,
         "zuntconv: ZUNTHIST.PRN: a FIFO or device owned by another user (user 65534); refusing to read it "
         "as "
         "root\n"},
        {"a character device (/dev/zero's)", S_IFCHR,
         "zuntconv: ZUNTHIST.PRN: a FIFO or device owned by another user (user 65534); refusing to read it "
         "as "
         "root\n"},
    };
    for (const SpecialCase& c : cases) {
        SCOPED_TRACE(c.name);
        Directory dir;
        prepareDirectory(dir, 0, 0, 01777);
        const fs::path history = dir / "ZUNTHIST.PRN";
        ASSERT_EQ(::mknod(history.c_str(), c.type | 0666, c.type == S_IFCHR ? makedev(1, 5) : 0), 0);
        ASSERT_EQ(::chown(history.c_str(), nobody, nogroup), 0);
        placeFile(dir / "ZUNTMETA.PRN", previousOutput, 0, 0, 0644);
        const Outcome outcome = dir.runWith("timeout 20");
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.error, c.message);
        EXPECT_EQ(readFile(dir / "ZUNTMETA.PRN"), previousOutput);
    }
}

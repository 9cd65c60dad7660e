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
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support.hpp"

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
    struct LinkCase {
        std::string name;
        std::string link;      // the name that is a link to "secret"
        uid_t directoryOwner;  // of the directory, mode 0777
        uid_t linkOwner;
        std::string message;  // "" for a run that succeeds
    };
    const std::vector<LinkCase> cases = {
        {"the output, linked by another user", "ZUNTMETA.PRN", 0, nobody, "zuntconv: ZUNTMETA.PRN" + refused},
        {"the history, linked by another user", "ZUNTHIST.PRN", 0, nobody,
         "zuntconv: ZUNTHIST.PRN" + refused},
        {"the output, linked by the directory's owner", "ZUNTMETA.PRN", nobody, nobody, ""},
        {"the output, linked by root", "ZUNTMETA.PRN", nobody, 0, ""},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        Directory dir;
        prepareDirectory(dir, c.directoryOwner, c.directoryOwner, 0777);
        const std::string secret = "secret\r\n";
        placeFile(dir / "secret", secret, 0, 0, 0600);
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

/*
 * Checks the test helper itself: that TempDir gives up and cleans its folders correctly, and that
 * runProgram enforces its timeout and starts programs with a clean SIGPIPE setting. The process
 * tests use standard system programs, so they need no built binary.
 */
#include "e2e.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

TEST(TempDir, MoveAssignmentRemovesTheOldFolderAndTakesTheOther) {
    e2e::TempDir a, b;
    fs::path oldA = a.path(), oldB = b.path();
    e2e::writeFile(a / "f", "x");
    a = std::move(b);
    EXPECT_FALSE(fs::exists(oldA));
    EXPECT_EQ(a.path(), oldB);
    EXPECT_TRUE(fs::is_directory(oldB));
}

TEST(TempDir, CleanupLeavesFilesBehindSymlinksAlone) {
    e2e::TempDir outside;
    fs::path target = outside / "kept";
    e2e::writeFile(target, "x");
    // Owner read alone is a mode that cleanup would visibly change if it followed the link.
    fs::permissions(target, fs::perms::owner_read, fs::perm_options::replace);
    fs::path removed;
    {
        e2e::TempDir dir;
        removed = dir.path();
        fs::create_symlink(target, dir / "link");
        fs::create_directory(dir / "locked");
        e2e::writeFile(dir / "locked/f", "y");
        // With no rights on the folder, its content cannot be listed or deleted until cleanup adds
        // them back.
        fs::permissions(dir / "locked", fs::perms::none, fs::perm_options::replace);
    }
    EXPECT_FALSE(fs::exists(removed));
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read);
}

TEST(RunProgram, TimeoutHoldsWhenTheProgramClosesItsStreams) {
    e2e::TempDir dir;
    auto begin = std::chrono::steady_clock::now();
    // Both output pipes reach end of file early, so the timeout must come from the waiting loop.
    e2e::Result r = e2e::runProgram("/bin/sh", {"-c", "exec >&- 2>&-; exec sleep 20"}, dir.path(), {},
                                    std::chrono::milliseconds(300));
    auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.status, 128 + 9);
    EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(RunProgram, ProgramStartsWithDefaultSigpipe) {
    // The helper ignores SIGPIPE for itself; the programs it runs must not
    // inherit that, on the first run or any later one.
    e2e::TempDir dir;
    for (int run = 0; run < 2; ++run) {
        e2e::Result r = e2e::runProgram("/bin/grep", {"^SigIgn:", "/proc/self/status"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        // The mask is hexadecimal, with signal n at bit n - 1: SIGPIPE is 13 on Linux, so its bit
        // is 0x1000.
        unsigned long long ignored = std::stoull(r.out.substr(r.out.find(':') + 1), nullptr, 16);
        EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << "run " << run << ": " << r.out;
    }
}

}  // namespace

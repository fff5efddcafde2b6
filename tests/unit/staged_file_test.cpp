#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "saves_fixture.h"
#include "staged_file.h"

using namespace saves_test;

namespace {

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 13 + 5);
    return bytes;
}

TEST(StagedFile, WritesANewFileAndReplacesAnOldOne) {
    TempFolder folder;
    const std::string path = folder.file("data.bin");
    GBStagedFile sf;
    for (size_t size : {size_t(0), size_t(10), size_t(300000)}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> bytes = pattern(size);
        ASSERT_TRUE(gb_staged_write_file(&sf, path.c_str(), bytes.data(), bytes.size()));
        EXPECT_EQ(sf.failed_step, GB_STAGED_OK);
        EXPECT_EQ(sf.written, size);
        EXPECT_EQ(read_file(path), bytes);
        EXPECT_FALSE(exists(path + ".tmp-v1"));
    }
}

TEST(StagedFile, PiecesAppendAndAbortLeavesNothing) {
    TempFolder folder;
    const std::string path = folder.file("pieces.bin");
    GBStagedFile sf;
    ASSERT_TRUE(gb_staged_open(&sf, path.c_str()));
    EXPECT_TRUE(exists(path + ".tmp-v1"));
    EXPECT_FALSE(exists(path)); // the target appears only with the rename
    EXPECT_TRUE(gb_staged_write(&sf, "ab", 2));
    EXPECT_TRUE(gb_staged_write(&sf, "cde", 3));
    ASSERT_TRUE(gb_staged_commit(&sf));
    EXPECT_EQ(read_text(path), "abcde");

    ASSERT_TRUE(gb_staged_open(&sf, path.c_str()));
    gb_staged_write(&sf, "zz", 2);
    gb_staged_abort(&sf);
    EXPECT_EQ(read_text(path), "abcde");
    EXPECT_FALSE(exists(path + ".tmp-v1"));
}

// A leftover stage from an interrupted run is simply replaced.
TEST(StagedFile, LeftoverStageDoesNotDisturb) {
    TempFolder folder;
    const std::string path = folder.file("left.bin");
    write_file(path + ".tmp-v1", pattern(5000));
    GBStagedFile sf;
    ASSERT_TRUE(gb_staged_write_file(&sf, path.c_str(), "new", 3));
    EXPECT_EQ(read_text(path), "new");
    EXPECT_FALSE(exists(path + ".tmp-v1"));
}

TEST(StagedFile, RelativeTargetUsesTheWorkingFolder) {
    TempFolder folder;
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr);
    ASSERT_EQ(chdir(folder.path().c_str()), 0);
    GBStagedFile sf;
    const bool ok = gb_staged_write_file(&sf, "plain.bin", "xy", 2);
    EXPECT_EQ(sf.folder_sync_error, 0);
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(read_text(folder.file("plain.bin")), "xy");
}

// Each failure: the step and error are reported, the old target keeps its bytes, no stage stays.
TEST(StagedFile, FailuresKeepThePreviousFile) {
    const bool have_full = exists("/dev/full");
    const struct {
        const char* name;
        GBStagedStep step;
        int error;
        bool needs_full;
        void (*arrange)(const std::string& path);
    } rows[] = {
        {"missing folder", GB_STAGED_OPEN, ENOENT, false, nullptr},
        {"stage is a folder", GB_STAGED_OPEN, EISDIR, false,
         [](const std::string& path) { mkdir((path + ".tmp-v1").c_str(), 0700); }},
        {"full device behind the stage", GB_STAGED_WRITE, ENOSPC, true,
         [](const std::string& path) { symlink("/dev/full", (path + ".tmp-v1").c_str()); }},
        {"target is a folder", GB_STAGED_REPLACE, EISDIR, false,
         [](const std::string& path) {
             std::remove(path.c_str());
             mkdir(path.c_str(), 0700);
             write_file(path + "/inside", {1});
         }},
    };
    const std::vector<uint8_t> bytes = pattern(100000);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needs_full && !have_full) continue;
        TempFolder folder;
        std::string path = folder.file("target.bin");
        if (row.arrange) {
            write_file(path, {9, 9, 9});
            row.arrange(path);
        } else {
            path = folder.file("missing/target.bin");
        }
        const std::vector<uint8_t> before = read_file(path);
        GBStagedFile sf;
        EXPECT_FALSE(gb_staged_write_file(&sf, path.c_str(), bytes.data(), bytes.size()));
        EXPECT_EQ(sf.failed_step, row.step);
        EXPECT_EQ(sf.error, row.error) << std::strerror(sf.error);
        EXPECT_EQ(read_file(path), before);
        EXPECT_FALSE(exists(path + ".tmp-v1") && row.step != GB_STAGED_OPEN);
        if (row.step == GB_STAGED_REPLACE) {
            EXPECT_EQ(read_file(path + "/inside"), std::vector<uint8_t>{1});
        }
    }
}

TEST(StagedFile, FlushFailureIsCaughtForSmallWrites) {
    if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    TempFolder folder;
    const std::string path = folder.file("small.bin");
    write_file(path, {7});
    ASSERT_EQ(symlink("/dev/full", (path + ".tmp-v1").c_str()), 0);
    GBStagedFile sf;
    EXPECT_FALSE(gb_staged_write_file(&sf, path.c_str(), "tiny", 4));
    EXPECT_EQ(sf.failed_step, GB_STAGED_FLUSH);
    EXPECT_EQ(sf.written, 4u); // the stream took the bytes; the disk did not
    EXPECT_EQ(read_file(path), std::vector<uint8_t>{7});
    EXPECT_FALSE(exists(path + ".tmp-v1"));
}

// A file size limit makes the write stop part way (EFBIG); run in a child so the limit stays
// there. The child reports the step and the byte count it saw.
TEST(StagedFile, WriteCutShortByAFileSizeLimit) {
    TempFolder folder;
    const std::string path = folder.file("limited.bin");
    write_file(path, {1, 2, 3});
    const std::vector<uint8_t> bytes = pattern(200000);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{50000, 50000};
        setrlimit(RLIMIT_FSIZE, &limit);
        GBStagedFile sf;
        const bool ok = gb_staged_write_file(&sf, path.c_str(), bytes.data(), bytes.size());
        const long report[4] = {ok, sf.failed_step, sf.error, long(sf.written)};
        (void)!write(fds[1], report, sizeof(report));
        _exit(0);
    }
    close(fds[1]);
    long report[4] = {};
    ASSERT_EQ(read(fds[0], report, sizeof(report)), ssize_t(sizeof(report)));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(report[0], 0);
    EXPECT_EQ(report[1], GB_STAGED_WRITE);
    EXPECT_EQ(report[2], EFBIG);
    EXPECT_LT(report[3], 200000);
    EXPECT_EQ(read_file(path), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(exists(path + ".tmp-v1"));
}

TEST(StagedFile, OverlongAndEmptyTargetsFailWithoutTouchingAnything) {
    GBStagedFile sf;
    const std::string longest(GB_STAGED_PATH_MAX - sizeof(GB_STAGED_SUFFIX) + 1, 'x');
    EXPECT_FALSE(gb_staged_write_file(&sf, longest.c_str(), "a", 1));
    EXPECT_EQ(sf.failed_step, GB_STAGED_OPEN);
    EXPECT_EQ(sf.error, ENAMETOOLONG);
    EXPECT_FALSE(gb_staged_write_file(&sf, "", "a", 1));
    EXPECT_EQ(sf.failed_step, GB_STAGED_OPEN);
    EXPECT_FALSE(gb_staged_write_file(&sf, nullptr, "a", 1));
}

} // namespace

// Crash safety of the staged writer: a child process writes one target over and over and is
// killed (SIGKILL) at a random moment; whatever moment that was, the target is one complete
// version, never a mixture or a cut-off file, and it is the last version the child reported as
// committed or the one after it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "game_material.h"
#include "saves_fixture.h"
#include "savestate.h"
#include "staged_file.h"
#include "staged_sink.h"

using namespace saves_test;

namespace {

constexpr size_t kVersionSize = 256 * 1024;
constexpr size_t kPiece = 4096;

// Version `n`: every 8-byte word holds n and its own position, so any mixture or cut shows.
std::vector<uint8_t> version(uint64_t n) {
    std::vector<uint8_t> bytes(kVersionSize);
    for (size_t i = 0; i < kVersionSize; i += 8) {
        const uint64_t word = n << 32 | (i / 8);
        std::memcpy(&bytes[i], &word, 8);
    }
    return bytes;
}

// The version a file holds, or -1 when it is not exactly one complete version.
int64_t version_of(const std::vector<uint8_t>& bytes) {
    if (bytes.size() != kVersionSize) return -1;
    uint64_t first = 0;
    std::memcpy(&first, bytes.data(), 8);
    const uint64_t n = first >> 32;
    return bytes == version(n) ? int64_t(n) : -1;
}

// Runs `write_version(n)` for n = 1, 2, ... in a child, which reports each committed n on a pipe;
// kills it after its first commit plus a random delay. Returns the last reported version.
template <typename Writer> int64_t kill_a_writer(std::mt19937* random, Writer write_version) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        for (uint32_t n = 1;; ++n) {
            if (!write_version(n)) _exit(3);
            if (write(fds[1], &n, sizeof(n)) != ssize_t(sizeof(n))) _exit(4);
        }
    }
    close(fds[1]);
    uint32_t last = 0;
    EXPECT_EQ(read(fds[0], &last, sizeof(last)), ssize_t(sizeof(last))) << "no first commit";
    usleep(std::uniform_int_distribution<useconds_t>(0, 20000)(*random));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
    for (uint32_t n; read(fds[0], &n, sizeof(n)) == ssize_t(sizeof(n));)
        last = n;
    close(fds[0]);
    return last;
}

TEST(CrashSafety, KilledWriterLeavesOneWholeVersion) {
    TempFolder folder;
    const std::string target = folder.file("target.bin");
    GBStagedFile sf;
    const std::vector<uint8_t> first = version(0);
    ASSERT_TRUE(gb_staged_write_file(&sf, target.c_str(), first.data(), first.size()));

    std::mt19937 random(20240601);
    const auto write_version = [&target](uint32_t n) {
        const std::vector<uint8_t> bytes = version(n);
        GBStagedFile staged;
        if (!gb_staged_open(&staged, target.c_str())) return false;
        for (size_t at = 0; at < bytes.size(); at += kPiece)
            gb_staged_write(&staged, &bytes[at], kPiece);
        return gb_staged_commit(&staged);
    };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const int64_t reported = kill_a_writer(&random, write_version);
        const int64_t found = version_of(read_file(target));
        ASSERT_GE(found, 0) << "the target is damaged";
        EXPECT_TRUE(found == reported || found == reported + 1)
            << "found version " << found << " after commit " << reported << " was reported";
    }
    // The stages left by killed writers do not disturb the next one, which removes them.
    const std::vector<uint8_t> last = version(99999);
    ASSERT_TRUE(gb_staged_write_file(&sf, target.c_str(), last.data(), last.size()));
    EXPECT_EQ(read_file(target), last);
    EXPECT_TRUE(stages_of(folder.path(), "target.bin").empty());
}

// The same with the savestate writer on the built-in game: the target always loads.
TEST(CrashSafety, KilledSavestateWriterLeavesALoadableState) {
    TempFolder folder;
    const std::string target = folder.file("game.state");
    GBContext* ctx = gb_context_create(Pimlo_s_Wendlemoor_2_default_config());
    ASSERT_NE(ctx, nullptr);
    testing::internal::CaptureStdout();
    Pimlo_s_Wendlemoor_2_init(ctx);
    ASSERT_TRUE(gb_context_save_state_file(ctx, target.c_str()));
    testing::internal::GetCapturedStdout();

    std::mt19937 random(7);
    const auto write_version = [ctx, &target](uint32_t n) {
        // Quiet, and a different machine state each time (the work RAM counts the versions).
        if (n == 1) dup2(open("/dev/null", O_WRONLY), STDOUT_FILENO);
        std::memcpy(ctx->wram, &n, sizeof(n));
        return gb_context_save_state_file(ctx, target.c_str());
    };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const int64_t reported = kill_a_writer(&random, write_version);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool loaded = gb_context_load_state_file(ctx, target.c_str());
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(loaded) << testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStderr();
        uint32_t found = 0;
        std::memcpy(&found, ctx->wram, sizeof(found));
        EXPECT_TRUE(found == reported || found == reported + 1)
            << "found version " << found << " after commit " << reported << " was reported";
    }
    testing::internal::CaptureStdout();
    gb_context_destroy(ctx);
    testing::internal::GetCapturedStdout();
}

} // namespace

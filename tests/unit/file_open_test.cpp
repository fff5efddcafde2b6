/*
 * Runs gb_open_input and gb_open_output against real paths in a TempFolder and checks the returned
 * stream together with the status or errno reported beside it. The input test walks one table of
 * paths under a limit of 10 bytes. The output test goes step by step, because each FIFO check
 * depends on whether a reader is open at that moment. A stream that opens is closed by the test,
 * so the caller owns it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_open.h"
#include "saves_fixture.h"

using namespace saves_test;

namespace {

// Every kind of path a user may name; only the regular files within the limit are opened, and
// none of them is waited on.
TEST(FileOpen, InputsMustBeRegularFilesWithinTheLimit) {
    TempFolder folder;
    write_file(folder.file("small"), {1, 2, 3});
    write_file(folder.file("large"), std::vector<uint8_t>(11, 0));
    // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test
    // here instead of failing it.
    ASSERT_EQ(mkfifo(folder.file("pipe").c_str(), 0600), 0);
    const struct {
        std::string path;
        GBInputStatus status;
        const char* problem;
    } rows[] = {
        {folder.file("small"), GB_INPUT_OK, nullptr},
        {folder.file("missing"), GB_INPUT_MISSING, "No such file or directory"},
        {folder.file("large"), GB_INPUT_TOO_LARGE, "File too large"},
        {folder.file("pipe"), GB_INPUT_NOT_REGULAR, "not a regular file"},
        {folder.path(), GB_INPUT_NOT_REGULAR, "not a regular file"},
        {"/dev/null", GB_INPUT_NOT_REGULAR, "not a regular file"},
        {"", GB_INPUT_MISSING, "No such file or directory"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        GBInputFile in;
        // With the limit at 10, the 3-byte file passes and the 11-byte file is one byte over.
        EXPECT_EQ(gb_open_input(&in, row.path.c_str(), 10), row.status == GB_INPUT_OK);
        EXPECT_EQ(in.status, row.status);
        EXPECT_EQ(in.file != nullptr, row.status == GB_INPUT_OK);
        if (in.file) {
            EXPECT_EQ(in.size, 3u);
            // Reading 1, the first byte written, shows that the stream is handed over at its
            // start.
            EXPECT_EQ(std::fgetc(in.file), 1);
            std::fclose(in.file);
        } else {
            EXPECT_STREQ(gb_input_problem(&in), row.problem);
        }
    }
}

TEST(FileOpen, OutputsNeverWaitOnAFifoAndTruncateOnlyRegularFiles) {
    TempFolder folder;
    const std::string file = folder.file("out.txt");
    write_file(file, {'o', 'l', 'd'});
    int error = -1;
    FILE* out = gb_open_output(file.c_str(), &error);
    ASSERT_NE(out, nullptr);
    // Nothing has been written to the stream yet, so the empty text proves that truncation happens
    // at the open.
    EXPECT_EQ(read_text(file), "") << "an existing file starts over";
    std::fputs("new", out);
    std::fclose(out);
    EXPECT_EQ(read_text(file), "new");

    const std::string pipe = folder.file("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(gb_open_output(pipe.c_str(), &error), nullptr);
    // ENXIO is what a non-blocking open for writing gives on a FIFO without a reader; a blocking
    // open would wait here.
    EXPECT_EQ(error, ENXIO);
    EXPECT_STREQ(gb_output_problem(error), "not a regular file, and nothing reads it");
    // With a reader the FIFO is an ordinary output.
    const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    out = gb_open_output(pipe.c_str(), &error);
    ASSERT_NE(out, nullptr);
    std::fputs("through", out);
    std::fclose(out);
    char got[16] = {};
    // The bytes sit in the pipe's buffer after fclose flushes them, so one thread can play both
    // ends; "through" is 7 bytes.
    EXPECT_EQ(read(reader, got, sizeof(got)), 7);
    close(reader);

    EXPECT_EQ(gb_open_output(folder.path().c_str(), &error), nullptr);
    EXPECT_EQ(error, EISDIR);
    out = gb_open_output("/dev/null", &error);
    EXPECT_NE(out, nullptr);
    if (out) std::fclose(out);
}

} // namespace

// Opening the files a user names. Readers get a file only when it is a regular file of a sane
// size: a FIFO, device or folder is refused at once, on the open descriptor, instead of being
// waited on or read. Stream writers never wait on a FIFO that nobody reads, and a regular file is
// truncated only once it is known to be one.
#pragma once

#include <cstdint>
#include <cstdio>

enum GBInputStatus : uint8_t {
    GB_INPUT_OK,
    GB_INPUT_MISSING,     // no such file
    GB_INPUT_UNREADABLE,  // the open or fstat failed otherwise (error holds errno)
    GB_INPUT_NOT_REGULAR, // a FIFO, device, socket or folder
    GB_INPUT_TOO_LARGE,   // more bytes than the reader allows
};

struct GBInputFile {
    FILE* file; // open for binary reading when status is GB_INPUT_OK, else null
    uint64_t size;
    GBInputStatus status;
    int error;
};

// True with in->file open when `path` is a regular file of at most max_size bytes.
bool gb_open_input(GBInputFile* in, const char* path, uint64_t max_size);
// Why the open failed, for the end of a message: "not a regular file", "File too large" or the
// system's text.
const char* gb_input_problem(const GBInputFile* in);

// A descriptor open for writing from the start of `path` (created when missing), or -1 with
// *error set. A FIFO with no reader fails at once instead of blocking.
int gb_open_output_fd(const char* path, int* error);
// The same as a text stream.
FILE* gb_open_output(const char* path, int* error);
// Why an output could not be opened or written, for the end of a message (also for the errno the
// staged writer leaves when it refuses a target that is not a regular file).
const char* gb_output_problem(int error);

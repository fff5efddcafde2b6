/*
 * Opens files by path and judges them on the open descriptor rather than by name, so what was
 * checked is what gets read or truncated. Opens are non-blocking, and that flag is cleared once
 * fstat has answered. Input failures come back as a status with an errno, output failures as an
 * errno alone, and the two problem functions turn these into message text.
 */
#include "file_open.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "staged_file.h"

namespace {

bool refuse(GBInputFile* in, GBInputStatus status, int error) {
    in->status = status;
    in->error = error;
    return false;
}

// Back to ordinary blocking reads and writes once the open has not waited.
bool clear_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

} // namespace

bool gb_open_input(GBInputFile* in, const char* path, uint64_t max_size) {
    *in = GBInputFile{nullptr, 0, GB_INPUT_OK, 0};
    if (!path || !path[0]) return refuse(in, GB_INPUT_MISSING, ENOENT);
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return refuse(in, errno == ENOENT ? GB_INPUT_MISSING : GB_INPUT_UNREADABLE, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !clear_nonblocking(fd)) {
        // Saved before close, which may overwrite errno.
        const int error = errno;
        ::close(fd);
        return refuse(in, GB_INPUT_UNREADABLE, error);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return refuse(in, GB_INPUT_NOT_REGULAR, EINVAL);
    }
    // A negative size is caught before the cast would make it huge; a file of exactly max_size
    // bytes passes.
    if (st.st_size < 0 || uint64_t(st.st_size) > max_size) {
        ::close(fd);
        return refuse(in, GB_INPUT_TOO_LARGE, EFBIG);
    }
    in->file = ::fdopen(fd, "rb");
    if (!in->file) {
        const int error = errno;
        ::close(fd);
        return refuse(in, GB_INPUT_UNREADABLE, error);
    }
    // The stream owns the descriptor from here on: closing in->file closes it too.
    in->size = uint64_t(st.st_size);
    return true;
}

const char* gb_input_problem(const GBInputFile* in) {
    if (in->status == GB_INPUT_NOT_REGULAR) return "not a regular file";
    // An error of 0 would read as success, so EIO takes its place.
    return std::strerror(in->error ? in->error : EIO);
}

int gb_open_output_fd(const char* path, int* error) {
    if (!path || !path[0]) {
        *error = ENOENT;
        return -1;
    }
    // No O_TRUNC: an existing regular file keeps its bytes until fstat has shown what was opened.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) ||
        !clear_nonblocking(fd)) {
        *error = errno;
        ::close(fd);
        return -1;
    }
    *error = 0;
    return fd;
}

FILE* gb_open_output(const char* path, int* error) {
    const int fd = gb_open_output_fd(path, error);
    if (fd < 0) return nullptr;
    FILE* file = ::fdopen(fd, "w");
    if (!file) {
        *error = errno;
        ::close(fd);
    }
    return file;
}

const char* gb_output_problem(int error) {
    // What open(2) says of a FIFO that nobody reads.
    if (error == ENXIO) return "not a regular file, and nothing reads it";
    if (error == GB_STAGED_NOT_REGULAR_ERROR) return "not a regular file";
    return std::strerror(error ? error : EIO);
}

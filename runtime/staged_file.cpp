#include "staged_file.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const char* gb_staged_test_sink = nullptr;

namespace {

// A stage name that is taken (a planted entry, or one left by an earlier process with our pid) is
// skipped for the next one; this many in a row means something is wrong with the folder.
constexpr int kStageAttempts = 64;
// Room for ".<pid>.<n>" after the suffix.
constexpr size_t kStageTagRoom = 32;
// Links followed from the target to its file, as the system's own limit.
constexpr int kMaxLinks = 40;
constexpr char kNotRegular[] = "not a regular file";
constexpr char kForeignLink[] = "a link owned by another user";

std::atomic<unsigned> g_stage_counter{0};

bool fail(GBStagedFile* sf, GBStagedStep step, int error) {
    if (sf->failed_step == GB_STAGED_OK) {
        sf->failed_step = step;
        sf->error = error;
    }
    return false;
}

// The folder that holds the target: its text up to the last '/', "/" for the root, "." when the
// target names no folder.
void target_folder(const char* target, char* out, size_t out_size) {
    const char* slash = std::strrchr(target, '/');
    if (!slash) {
        std::snprintf(out, out_size, ".");
        return;
    }
    size_t length = slash == target ? 1 : size_t(slash - target);
    std::snprintf(out, out_size, "%.*s", int(length), target);
}

bool refuse(GBStagedFile* sf, const char* why, int error) {
    if (sf->failed_step == GB_STAGED_OK) sf->refusal = why;
    return fail(sf, GB_STAGED_TARGET, error);
}

bool fits(const char* path) {
    return std::strlen(path) + sizeof(GB_STAGED_SUFFIX) + kStageTagRoom <= GB_STAGED_PATH_MAX;
}

// Where the link at `path` leads, read from the link's folder when relative; replaces `path`.
bool follow_link(char* path) {
    char text[GB_STAGED_PATH_MAX];
    const ssize_t length = ::readlink(path, text, sizeof(text) - 1);
    if (length < 0) return false;
    text[length] = '\0';
    char next[GB_STAGED_PATH_MAX];
    int written = 0;
    if (text[0] == '/') {
        written = std::snprintf(next, sizeof(next), "%s", text);
    } else {
        char folder[GB_STAGED_PATH_MAX];
        target_folder(path, folder, sizeof(folder));
        written = std::snprintf(next, sizeof(next), "%s/%s", folder, text);
    }
    if (written < 0 || size_t(written) >= sizeof(next)) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(path, next, size_t(written) + 1);
    return true;
}

// Follows the user's own links from `target` to the file to replace, into sf->target, and notes
// that file's permissions. A FIFO, device or socket is refused; a missing file is created; a
// folder is left to the rename, which cannot replace one.
bool resolve_target(GBStagedFile* sf, const char* target) {
    char path[GB_STAGED_PATH_MAX];
    std::snprintf(path, sizeof(path), "%s", target);
    for (int links = 0;; ++links) {
        struct stat st {};
        if (::lstat(path, &st) != 0) break; // missing: the stage's creation tells any other cause
        if (S_ISREG(st.st_mode)) sf->keep_mode = int(st.st_mode & 0777);
        if (!S_ISLNK(st.st_mode)) {
            if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
                return refuse(sf, kNotRegular, GB_STAGED_NOT_REGULAR_ERROR);
            break;
        }
        // Links planted by someone else could aim the write at any of the user's files.
        if (st.st_uid != ::geteuid()) return refuse(sf, kForeignLink, ELOOP);
        if (links == kMaxLinks) return refuse(sf, nullptr, ELOOP);
        if (!follow_link(path)) return fail(sf, GB_STAGED_OPEN, errno);
    }
    if (!fits(path)) return fail(sf, GB_STAGED_OPEN, ENAMETOOLONG);
    std::memcpy(sf->target, path, std::strlen(path) + 1);
    return true;
}

// Whatever took the target's place since the stage was made must not be replaced either.
bool target_still_replaceable(GBStagedFile* sf) {
    struct stat st {};
    if (::lstat(sf->target, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) ||
        S_ISLNK(st.st_mode))
        return true;
    return refuse(sf, kNotRegular, GB_STAGED_NOT_REGULAR_ERROR);
}

const char* target_base(const char* target) {
    const char* slash = std::strrchr(target, '/');
    return slash ? slash + 1 : target;
}

void remove_stage(GBStagedFile* sf) {
    if (sf->file) std::fclose(sf->file);
    sf->file = nullptr;
    if (sf->lock_fd < 0) return;
    ::unlink(sf->stage);
    ::close(sf->lock_fd);
    sf->lock_fd = -1;
}

// Points the stage's descriptor at the test sink; the lock stays on the stage itself.
bool swap_in_test_sink(int fd) {
    if (!gb_staged_test_sink) return true;
    const int sink = ::open(gb_staged_test_sink, O_WRONLY | O_CLOEXEC);
    if (sink < 0) return false;
    const bool ok = ::dup2(sink, fd) >= 0;
    ::close(sink);
    return ok;
}

int open_failed(GBStagedFile* sf, int error) {
    fail(sf, GB_STAGED_OPEN, error);
    return -1;
}

// One attempt at a fresh stage name. 1: the stage is ours and locked; 0: the name was taken (or
// swept before we held the lock), try the next; -1: a failure, recorded in sf.
int try_stage(GBStagedFile* sf) {
    const unsigned n = g_stage_counter.fetch_add(1);
    char tag[sizeof(GB_STAGED_SUFFIX) + kStageTagRoom];
    std::snprintf(tag, sizeof(tag), "%s.%" PRIdMAX ".%u", GB_STAGED_SUFFIX, intmax_t(::getpid()),
                  n);
    // gb_staged_open made sure that the target and the tag fit.
    const size_t length = std::strlen(sf->target);
    std::memcpy(sf->stage, sf->target, length);
    std::memcpy(sf->stage + length, tag, std::strlen(tag) + 1);
    const mode_t mode = sf->keep_mode >= 0 ? mode_t(sf->keep_mode) : 0666;
    const int fd = ::open(sf->stage, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return errno == EEXIST ? 0 : open_failed(sf, errno);
    struct stat st {};
    // The replaced file's permissions exactly, whatever the umask takes away.
    if ((sf->keep_mode >= 0 && ::fchmod(fd, mode) != 0) || ::flock(fd, LOCK_EX) != 0 ||
        ::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(sf->stage);
        return open_failed(sf, error);
    }
    // A sweeper that took the lock first has already unlinked the name.
    if (st.st_nlink == 0) {
        ::close(fd);
        return 0;
    }
    sf->lock_fd = ::dup(fd);
    if (sf->lock_fd < 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(sf->stage);
        return open_failed(sf, error);
    }
    if (!swap_in_test_sink(fd) || !(sf->file = ::fdopen(fd, "wb"))) {
        const int error = errno;
        ::close(fd);
        remove_stage(sf);
        return open_failed(sf, error);
    }
    return 1;
}

// Flush, sync and close, each checked; the stream is closed whatever happens.
bool finish_stage(GBStagedFile* sf) {
    FILE* file = sf->file;
    sf->file = nullptr;
    bool ok = true;
    if (std::fflush(file) != 0) ok = fail(sf, GB_STAGED_FLUSH, errno);
    if (ok && ::fsync(fileno(file)) != 0) ok = fail(sf, GB_STAGED_SYNC, errno);
    if (std::fclose(file) != 0 && ok) ok = fail(sf, GB_STAGED_CLOSE, errno);
    return ok;
}

// "<base>.tmp-v1" (the single stage of earlier builds) or "<base>.tmp-v1.<digits>.<digits>".
bool is_stage_of(const char* name, const char* base) {
    const size_t base_length = std::strlen(base);
    if (std::strncmp(name, base, base_length) != 0) return false;
    name += base_length;
    if (std::strncmp(name, GB_STAGED_SUFFIX, sizeof(GB_STAGED_SUFFIX) - 1) != 0) return false;
    name += sizeof(GB_STAGED_SUFFIX) - 1;
    if (*name == '\0') return true;
    for (int field = 0; field < 2; ++field) {
        if (*name++ != '.' || *name < '0' || *name > '9') return false;
        while (*name >= '0' && *name <= '9')
            ++name;
    }
    return *name == '\0';
}

// A stage whose lock can be taken has no writer any more (locks die with their process), so it
// is removed. A live writer's stage is locked and stays; a writer that loses the race for a
// fresh stage to this sweep sees the name unlinked and takes another.
void remove_if_abandoned(int folder_fd, const char* name) {
    const int fd = ::openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat held, now;
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(folder_fd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == held.st_dev &&
        now.st_ino == held.st_ino)
        ::unlinkat(folder_fd, name, 0);
    ::close(fd);
}

void sweep_stale_stages(int folder_fd, const char* target) {
    const int list_fd = folder_fd < 0 ? -1 : ::dup(folder_fd);
    DIR* folder = list_fd < 0 ? nullptr : ::fdopendir(list_fd);
    if (!folder) {
        if (list_fd >= 0) ::close(list_fd);
        return;
    }
    const char* base = target_base(target);
    while (const dirent* entry = ::readdir(folder))
        if (is_stage_of(entry->d_name, base)) remove_if_abandoned(folder_fd, entry->d_name);
    ::closedir(folder);
}

int open_folder(const char* target) {
    char folder[GB_STAGED_PATH_MAX];
    target_folder(target, folder, sizeof(folder));
    return ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

bool gb_staged_open(GBStagedFile* sf, const char* target) {
    sf->file = nullptr;
    sf->lock_fd = -1;
    sf->target[0] = sf->stage[0] = '\0';
    sf->written = 0;
    sf->failed_step = GB_STAGED_OK;
    sf->error = sf->folder_sync_error = 0;
    sf->refusal = nullptr;
    sf->keep_mode = -1;
    // The stage name must fit too; a cut name could point at another file.
    if (!target || !target[0])
        fail(sf, GB_STAGED_OPEN, ENOENT);
    else if (!fits(target))
        fail(sf, GB_STAGED_OPEN, ENAMETOOLONG);
    else
        resolve_target(sf, target);
    if (sf->failed_step != GB_STAGED_OK) {
        errno = sf->error;
        return false;
    }
    for (int attempt = 0; attempt < kStageAttempts; ++attempt) {
        const int result = try_stage(sf);
        if (result > 0) return true;
        if (result < 0) break;
    }
    fail(sf, GB_STAGED_OPEN, EEXIST);
    errno = sf->error;
    return false;
}

bool gb_staged_write(GBStagedFile* sf, const void* data, size_t size) {
    if (sf->failed_step != GB_STAGED_OK || !sf->file) return false;
    if (size == 0) return true;
    errno = 0;
    size_t done = std::fwrite(data, 1, size, sf->file);
    sf->written += done;
    if (done != size) return fail(sf, GB_STAGED_WRITE, errno ? errno : EIO);
    return true;
}

bool gb_staged_commit(GBStagedFile* sf) {
    if (sf->failed_step != GB_STAGED_OK || !sf->file) {
        fail(sf, GB_STAGED_WRITE, EBADF); // committing a stage that was never opened
        remove_stage(sf);
        errno = sf->error;
        return false;
    }
    if (!finish_stage(sf) || !target_still_replaceable(sf) ||
        std::rename(sf->stage, sf->target) != 0) {
        if (sf->failed_step == GB_STAGED_OK) fail(sf, GB_STAGED_REPLACE, errno);
        remove_stage(sf);
        errno = sf->error;
        return false;
    }
    ::close(sf->lock_fd);
    sf->lock_fd = -1;
    // The rename is durable only once the folder's entry is on the disk too.
    const int folder_fd = open_folder(sf->target);
    if (folder_fd < 0)
        sf->folder_sync_error = errno;
    else
        sf->folder_sync_error = ::fsync(folder_fd) == 0 ? 0 : errno;
    sweep_stale_stages(folder_fd, sf->target);
    if (folder_fd >= 0) ::close(folder_fd);
    return true;
}

void gb_staged_abort(GBStagedFile* sf) {
    remove_stage(sf);
}

bool gb_staged_write_file(GBStagedFile* sf, const char* target, const void* data, size_t size) {
    if (!gb_staged_open(sf, target)) return false;
    gb_staged_write(sf, data, size);
    return gb_staged_commit(sf);
}

const char* gb_staged_cause(const GBStagedFile* sf) {
    if (sf->refusal) return sf->refusal;
    return std::strerror(sf->error ? sf->error : EIO);
}

#include "staged_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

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

// The rename is durable only once the folder's entry is on the disk too.
int sync_folder(const char* target) {
    char folder[GB_STAGED_PATH_MAX];
    target_folder(target, folder, sizeof(folder));
    int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

void remove_stage(GBStagedFile* sf) {
    if (sf->file) std::fclose(sf->file);
    sf->file = nullptr;
    if (sf->stage[0]) ::unlink(sf->stage);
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

} // namespace

bool gb_staged_open(GBStagedFile* sf, const char* target) {
    sf->file = nullptr;
    sf->target[0] = sf->stage[0] = '\0';
    sf->written = 0;
    sf->failed_step = GB_STAGED_OK;
    sf->error = sf->folder_sync_error = 0;
    if (!target || !target[0]) return fail(sf, GB_STAGED_OPEN, ENOENT);
    // The stage name must fit too; a cut name could point at another file.
    if (std::strlen(target) + sizeof(GB_STAGED_SUFFIX) > GB_STAGED_PATH_MAX)
        return fail(sf, GB_STAGED_OPEN, ENAMETOOLONG);
    std::snprintf(sf->target, sizeof(sf->target), "%s", target);
    std::snprintf(sf->stage, sizeof(sf->stage), "%s%s", target, GB_STAGED_SUFFIX);
    sf->file = std::fopen(sf->stage, "wb");
    if (!sf->file) {
        int error = errno;
        sf->stage[0] = '\0'; // nothing of ours to remove
        return fail(sf, GB_STAGED_OPEN, error);
    }
    return true;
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
        remove_stage(sf);
        return false;
    }
    if (!finish_stage(sf) || std::rename(sf->stage, sf->target) != 0) {
        if (sf->failed_step == GB_STAGED_OK) fail(sf, GB_STAGED_REPLACE, errno);
        remove_stage(sf);
        return false;
    }
    sf->folder_sync_error = sync_folder(sf->target);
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

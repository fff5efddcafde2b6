// The staged writer: every file this system writes goes first to a stage of its own beside the
// target ("<target>.tmp-v1.<pid>.<n>", created exclusively and never through a link), is flushed
// and synced there, and then replaces the target in one rename. A failure at any step removes the
// stage and leaves the previous target exactly as it was. A writer holds a lock on its stage until
// the rename, so the stages left by killed writers (and "<target>.tmp-v1", the one stage name of
// earlier builds) can be told from live ones; they are removed after the next successful save of
// the same target.
//
// The target must be a regular file or missing: a FIFO, device or socket there (or at the end of
// a link) is refused before anything is written, never replaced. A link the user made (owned by
// the user the program runs as) is followed: the file at its end is replaced, staged in that
// file's folder, and the link stays. A link owned by anyone else is refused. A replaced file keeps
// its permissions.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr char GB_STAGED_SUFFIX[] = ".tmp-v1";
constexpr size_t GB_STAGED_PATH_MAX = 4096;

enum GBStagedStep : uint8_t {
    GB_STAGED_OK,
    GB_STAGED_OPEN,    // the stage could not be created (or the path is too long)
    GB_STAGED_WRITE,   // fwrite took fewer bytes than asked
    GB_STAGED_FLUSH,   // fflush
    GB_STAGED_SYNC,    // fsync of the stage
    GB_STAGED_CLOSE,   // fclose
    GB_STAGED_REPLACE, // rename over the target
    GB_STAGED_TARGET,  // the target is not a regular file, or a link the writer may not follow
};

struct GBStagedFile {
    FILE* file;
    int lock_fd;                     // keeps the stage locked from its creation until the rename
    char target[GB_STAGED_PATH_MAX]; // the file replaced: the given path with its links resolved
    char stage[GB_STAGED_PATH_MAX];  // the last stage tried, kept for messages
    uint64_t written;                // bytes the stage accepted
    GBStagedStep failed_step;        // the first failure; later calls do nothing
    int error;                       // errno of that failure
    int folder_sync_error;           // errno when the folder could not be synced after the rename
    const char* refusal;             // why the target was refused (GB_STAGED_TARGET), else null
    int keep_mode;                   // permissions of the file replaced; -1 for a new file
};

// errno of a refused target that is not a regular file; gb_output_problem (file_open.h) names it.
constexpr int GB_STAGED_NOT_REGULAR_ERROR = ENOTSUP;

// Creates the stage for `target`. False (with failed_step GB_STAGED_OPEN or GB_STAGED_TARGET,
// errno the cause) when it cannot.
bool gb_staged_open(GBStagedFile* sf, const char* target);
// Appends bytes to the stage; false once anything has failed.
bool gb_staged_write(GBStagedFile* sf, const void* data, size_t size);
// Flushes, syncs and closes the stage, renames it over the target and syncs the folder. On any
// failure the stage is removed and the target untouched. A failed folder sync after the rename
// still counts as success (the new file is in place); it is noted in folder_sync_error. After a
// success the stale stages of the target are removed. On failure errno holds the cause.
bool gb_staged_commit(GBStagedFile* sf);
// Gives up: closes and removes the stage.
void gb_staged_abort(GBStagedFile* sf);
// The whole transaction for one buffer.
bool gb_staged_write_file(GBStagedFile* sf, const char* target, const void* data, size_t size);
// The text for the first failure, for the end of a failure line: the refusal, else the system's
// text.
const char* gb_staged_cause(const GBStagedFile* sf);

// Test seam: when set, each new stage's descriptor is swapped for one opened on this path (tests
// point it at /dev/full to see a full disk). The stage file itself is still created and removed.
extern const char* gb_staged_test_sink;

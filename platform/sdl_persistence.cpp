// Persistence paths, the battery and clock files, savestate slots and their status line. Every
// save goes through the staged writer, so the previous file survives any failure.

#include "sdl_persistence.h"

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "context.h"
#include "file_open.h"
#include "persistence.h"
#include "savestate.h"
#include "sdl_internal.h"
#include "staged_file.h"

namespace fs = std::filesystem;

namespace {

// Resolves where a game's battery, clock and savestate files live, then loads, saves or deletes
// them there and keeps a one-line savestate status. Battery and clock calls share load_file and
// save_file, which differ only by target; slot calls go through slot_path. Both routes build names
// in sdl_get_persistent_path, which asks base_directory for the folder on each call, so a changed
// override applies from the next path onward. Loads may fall back to a copy beside the executable,
// while writes use the resolved path. The folder override, selected slot and status text are
// globals with no locking here.
std::string g_persistence_dir;
// Zero-based and kept in range by sdl_set_savestate_slot. The save, load and delete functions take
// their slot as an argument and do not read this.
int g_savestate_slot = 0;
char g_savestate_status[GB_PERSISTENT_PATH_SIZE] = "";

const char* target_word(GBPersistenceTestTarget target) {
    return target == GB_PERSISTENCE_RTC_DATA ? "RTC data" : "battery RAM";
}

// Out-of-range slots move to the nearest end instead of failing: -3 becomes 0, and
// GB_SAVESTATE_SLOT_COUNT becomes the last slot.
int clamp_slot(int slot) {
    return slot < 0 ? 0 : slot >= GB_SAVESTATE_SLOT_COUNT ? GB_SAVESTATE_SLOT_COUNT - 1 : slot;
}

// SDL hands over ownership of the base path, so it is copied into a string before SDL_free. An
// empty result means SDL could not supply one.
std::string program_directory() {
    char* base = SDL_GetBasePath();
    if (!base) return "";
    std::string dir = base;
    SDL_free(base);
    return dir;
}

// Without --save-dir, saves live with the preferences in the per-user data folder (SDL's
// preference path, which follows XDG_DATA_HOME), not beside the executable: that sits in a
// build folder a clean build deletes, or in a system folder the player cannot write. Saves an
// earlier build kept beside the executable are still read while the per-user folder has none
// (earlier_save), so none is lost. Only without a per-user folder do saves go beside the
// executable, and without that either, into the working directory.
std::string base_directory() {
    if (!g_persistence_dir.empty()) return g_persistence_dir;
    const std::string user = runtime_user_folder();
    return user.empty() ? program_directory() : user;
}

// Looks at the entry itself without following links, so a dangling symlink still counts as
// existing and keeps earlier_save from choosing another file. A lookup that fails counts as
// absent.
bool exists_as_entry(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

// The same file beside the executable, when only that one exists and no --save-dir was given;
// otherwise empty.
std::string earlier_save(const char* path) {
    if (!g_persistence_dir.empty() || exists_as_entry(path)) return "";
    const std::string dir = program_directory();
    const fs::path here = fs::path(path);
    if (dir.empty()) return "";
    const fs::path earlier = (fs::path(dir) / here.filename()).lexically_normal();
    // When the normal folder already is the program folder, both paths normalise to the same text
    // and there is nothing to fall back to.
    if (earlier == here.lexically_normal() || !exists_as_entry(earlier)) return "";
    return earlier.string();
}

void note_earlier_save(const std::string& earlier, const char* path) {
    std::fprintf(stderr, "[QUARN] Reading '%s' from beside the program; saves go to '%s'\n",
                 earlier.c_str(), path);
}

// A cut path could name another file, so a path that does not fit is refused.
bool refuse_long_path(char* out, const char* name) {
    std::fprintf(stderr, "[QUARN] Persistence path for '%s' is longer than %zu characters\n",
                 name ? name : "", GB_PERSISTENT_PATH_SIZE - 1);
    // The buffer is left as an empty string, so no stale path remains in it after a refusal.
    out[0] = '\0';
    return false;
}

// Needs an output buffer of GB_PERSISTENT_PATH_SIZE bytes. The size test uses >= because the
// terminator needs a byte too, and the copy of size + 1 includes it.
bool copy_path(char* out, const std::string& path, const char* name) {
    if (path.size() >= GB_PERSISTENT_PATH_SIZE) return refuse_long_path(out, name);
    std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

// The title as the savestate stem: bytes 0x134-0x143, ending at the first non-printable one.
std::string savestate_stem(const GBContext* ctx) {
    if (!ctx) return "game";
    // A save_id takes precedence over the ROM title. The scan stops after 63 bytes, so the read
    // stays bounded even if no terminator is found.
    if (ctx->save_id[0]) return std::string(ctx->save_id, strnlen(ctx->save_id, 63));
    std::string title;
    // The image must reach past 0x143, the last index read. Title bytes 'A', 'B', 0 give "AB"; a
    // first byte of 0 leaves the title empty and the stem becomes "game".
    if (ctx->rom_image && ctx->rom_image_size > 0x143)
        for (int i = 0x134; i <= 0x143; ++i) {
            const uint8_t byte = ctx->rom_image[i];
            if (byte < 32 || byte > 126) break;
            title += char(byte);
        }
    return title.empty() ? "game" : title;
}

// Reads exactly `size` bytes and then must meet the end of the file. A rejection says why.
enum class ReadResult { Missing, Exact, Rejected };

// Missing is kept apart from Rejected because load_file treats an absent file as normal and only a
// rejected one as a reason to raise its flag. The scratch buffer may be partly filled on
// rejection, so its contents count only after Exact.
ReadResult read_exact(const char* path, uint8_t* scratch, size_t size, std::string* why) {
    GBInputFile in;
    if (!gb_open_input(&in, path, size)) {
        if (in.status == GB_INPUT_MISSING) return ReadResult::Missing;
        // For a file that is too large, why stays empty, and load_file then fills in the expected
        // size as the reason.
        if (in.status != GB_INPUT_TOO_LARGE) *why = gb_input_problem(&in);
        return ReadResult::Rejected;
    }
    const size_t got = std::fread(scratch, 1, size, in.file);
    // With size 8192, a file that yields 8191 bytes fails the count, and one that yields an 8193rd
    // byte fails the EOF test. fgetc also returns EOF on a read error, hence the ferror check.
    const bool at_end = got == size && std::fgetc(in.file) == EOF && !std::ferror(in.file);
    std::fclose(in.file);
    return at_end ? ReadResult::Exact : ReadResult::Rejected;
}

// Returns true only when data was filled completely. A missing file returns false quietly, with no
// message and no flag.
bool load_file(GBContext* ctx, const char* id, uint8_t* data, size_t size,
               GBPersistenceTestTarget target) {
    char path[GB_PERSISTENT_PATH_SIZE];
    const char* extension = target == GB_PERSISTENCE_RTC_DATA ? ".rtc" : ".sav";
    if (!data || !sdl_get_persistent_path(path, id, extension)) return false;
    const std::string earlier = earlier_save(path);
    if (!earlier.empty()) note_earlier_save(earlier, path);
    const char* from = earlier.empty() ? path : earlier.c_str();
    // malloc(0) may return null, which would look like an allocation failure, so at least one byte
    // is requested.
    auto* scratch = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    std::string why;
    const ReadResult result =
        scratch ? read_exact(from, scratch, size, &why) : ReadResult::Rejected;
    // The caller's memory is touched only after the whole file has passed, so a short or failed
    // read cannot leave it half overwritten.
    if (result == ReadResult::Exact) std::memcpy(data, scratch, size);
    std::free(scratch);
    if (result != ReadResult::Rejected) return result == ReadResult::Exact;
    // Records on the context that a file was present but unusable. save_file does not consult this
    // flag, so a caller that must preserve the rejected file has to check it before saving.
    if (ctx) ctx->persistence_rejected = 1;
    if (why.empty()) why = "expected exactly " + std::to_string(size) + " bytes";
    std::fprintf(stderr,
                 "[QUARN] Rejected %s '%s': %s; automatic persistence overwrite suppressed\n",
                 target_word(target), from, why.c_str());
    return false;
}

bool save_file(const char* id, const uint8_t* data, size_t size, GBPersistenceTestTarget target) {
    char path[GB_PERSISTENT_PATH_SIZE];
    const char* extension = target == GB_PERSISTENCE_RTC_DATA ? ".rtc" : ".sav";
    if (!sdl_get_persistent_path(path, id, extension)) return false;
    return write_persistence_transaction(path, data, size, target);
}

void report_transaction_failure(const GBStagedFile& sf, const char* path, size_t size,
                                GBPersistenceTestTarget target) {
    // The stage name can still be empty when the write failed early; the message then rebuilds it
    // from the target path and the staging suffix.
    const std::string stage = sf.stage[0] ? sf.stage : std::string(path) + GB_STAGED_SUFFIX;
    const char* word = target_word(target);
    switch (sf.failed_step) {
    case GB_STAGED_TARGET:
        std::fprintf(stderr, "[QUARN] %s transaction v1 refused '%s': %s; previous file retained\n",
                     word, path, gb_staged_cause(&sf));
        break;
    case GB_STAGED_OPEN:
        std::fprintf(stderr,
                     "[QUARN] %s transaction v1 could not stage '%s': %s; previous file retained\n",
                     word, stage.c_str(), gb_staged_cause(&sf));
        break;
    case GB_STAGED_REPLACE:
        std::fprintf(stderr,
                     "[QUARN] %s transaction v1 could not atomically replace '%s': %s; previous "
                     "file retained\n",
                     word, path, gb_staged_cause(&sf));
        break;
    // The remaining steps share one message, where expected and written byte counts help tell a
    // short write from a later failure.
    default:
        std::fprintf(stderr,
                     "[QUARN] %s transaction v1 rejected staged write '%s' (expected %zu bytes, "
                     "wrote %zu): %s; previous file retained\n",
                     word, stage.c_str(), size, size_t(sf.written), gb_staged_cause(&sf));
        break;
    }
}

// On failure the status line is already set, so the slot functions return at once without
// reporting again. The context is checked first, which lets those functions use ctx freely
// afterwards.
bool slot_path(char* out, GBContext* ctx, const char* operation, int slot) {
    if (!ctx) {
        set_savestate_status(operation, slot, false, "No active game context");
        return false;
    }
    if (sdl_get_savestate_path(out, ctx, slot)) return true;
    set_savestate_status(operation, slot, false, "Path too long");
    return false;
}

} // namespace

// Null or empty input removes the override. Otherwise the folder must already exist, as it is not
// created here, and a failed call leaves the previous setting in place.
bool gb_platform_set_persistence_dir(const char* dir) {
    if (!dir || !dir[0]) {
        g_persistence_dir.clear();
        return true;
    }
    std::error_code error;
    fs::path absolute = fs::absolute(fs::path(dir), error);
    if (error) return false;
    std::string normal = absolute.lexically_normal().string();
    // Turns "/saves/" into "/saves", while the length test keeps the root "/" from becoming empty.
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    if (!fs::is_directory(normal, error) || normal.size() >= GB_PERSISTENT_PATH_SIZE) return false;
    g_persistence_dir = normal;
    return true;
}

// Returns the override alone, empty when none is set, whereas sdl_persistence_folder gives the
// folder actually used. The pointer refers to the global string, so copy it if it must outlive the
// next change of folder.
const char* sdl_get_persistence_dir() {
    return g_persistence_dir.c_str();
}

std::string sdl_persistence_folder() {
    return base_directory();
}

// The output buffer must hold GB_PERSISTENT_PATH_SIZE bytes. A null or empty extension means
// ".sav", and with no folder available the bare file name is relative to the working directory.
bool sdl_get_persistent_path(char* out, const char* name, const char* extension) {
    char stem[GB_PERSISTENT_PATH_SIZE];
    if (!gb_safe_path_component(name, "game", stem, sizeof(stem)))
        return refuse_long_path(out, name);
    const std::string file = std::string(stem) + (extension && extension[0] ? extension : ".sav");
    const std::string dir = base_directory();
    const fs::path joined = dir.empty() ? fs::path(file) : fs::path(dir) / file;
    return copy_path(out, joined.lexically_normal().string(), name);
}

bool sdl_get_savestate_path(char* out, const GBContext* ctx, int slot) {
    char extension[24];
    // File names count from one: slot 0 gives ".state1", matching the number shown in the status
    // line.
    std::snprintf(extension, sizeof(extension), ".state%d", clamp_slot(slot) + 1);
    const std::string stem = savestate_stem(ctx);
    return sdl_get_persistent_path(out, stem.c_str(), extension);
}

bool sdl_load_battery_ram(GBContext* ctx, const char* save_id, uint8_t* data, size_t size) {
    return load_file(ctx, save_id, data, size, GB_PERSISTENCE_BATTERY_RAM);
}

bool sdl_save_battery_ram(GBContext*, const char* save_id, const uint8_t* data, size_t size) {
    return save_file(save_id, data, size, GB_PERSISTENCE_BATTERY_RAM);
}

bool sdl_load_rtc_data(GBContext* ctx, const char* save_id, uint8_t* data, size_t size) {
    return load_file(ctx, save_id, data, size, GB_PERSISTENCE_RTC_DATA);
}

bool sdl_save_rtc_data(GBContext*, const char* save_id, const uint8_t* data, size_t size) {
    return save_file(save_id, data, size, GB_PERSISTENCE_RTC_DATA);
}

bool write_persistence_transaction(const char* path, const void* data, size_t size,
                                   GBPersistenceTestTarget target) {
    GBStagedFile sf;
    if (gb_staged_write_file(&sf, path, data, size)) return true;
    report_transaction_failure(sf, path ? path : "", size, target);
    return false;
}

bool save_savestate_slot(GBContext* ctx, int slot) {
    // Clamping comes first so that the path and the status line refer to the same slot.
    slot = clamp_slot(slot);
    char path[GB_PERSISTENT_PATH_SIZE];
    if (!slot_path(path, ctx, "Save", slot)) return false;
    const bool ok = gb_context_save_state_file(ctx, path);
    set_savestate_status("Save", slot, ok, path);
    return ok;
}

bool load_savestate_slot(GBContext* ctx, int slot) {
    slot = clamp_slot(slot);
    char path[GB_PERSISTENT_PATH_SIZE];
    if (!slot_path(path, ctx, "Load", slot)) return false;
    const std::string earlier = earlier_save(path);
    if (!earlier.empty()) note_earlier_save(earlier, path);
    const char* from = earlier.empty() ? path : earlier.c_str();
    const bool ok = gb_context_load_state_file(ctx, from);
    // Audio, the last guest frame and the present count still belong to the session before the
    // load, so they are reset only once it succeeds; a failed load leaves them alone. The count
    // restarts from the context's completed_frames, read after the load.
    if (ok) {
        reset_audio_output_buffer(true);
        drop_last_guest_frame();
        set_present_count(ctx->completed_frames);
    }
    set_savestate_status("Load", slot, ok, from);
    return ok;
}

bool delete_savestate_slot(GBContext* ctx, int slot) {
    slot = clamp_slot(slot);
    char path[GB_PERSISTENT_PATH_SIZE];
    if (!slot_path(path, ctx, "Delete", slot)) return false;
    if (std::remove(path) == 0) {
        set_savestate_status("Delete", slot, true, path);
        return true;
    }
    // errno is read while the arguments are evaluated, before the status function runs its own
    // library calls that could change it.
    set_savestate_status("Delete", slot, false,
                         errno == ENOENT ? "Slot file does not exist" : path);
    return false;
}

// Slot 0 with operation "Save", ok true and detail "x" yields "Save slot 1 succeeded: x". A null
// operation falls back to "Savestate", and an empty detail drops the colon.
void set_savestate_status(const char* operation, int slot, bool ok, const char* detail) {
    // The status is a display line: a long path may be cut short.
    std::string text = std::string(operation ? operation : "Savestate") + " slot " +
                       std::to_string(slot + 1) + (ok ? " succeeded" : " failed");
    if (detail && detail[0]) text += std::string(": ") + detail;
    set_savestate_status_text(text.c_str());
}

void set_savestate_status_text(const char* text) {
    // Text passes through "%s" because it may contain a path, where a percent sign would otherwise
    // be taken as a format directive. Null clears the line.
    std::snprintf(g_savestate_status, sizeof(g_savestate_status), "%s", text ? text : "");
}

const char* sdl_get_savestate_status() {
    return g_savestate_status;
}

int sdl_get_savestate_slot() {
    return g_savestate_slot;
}

void sdl_set_savestate_slot(int slot) {
    g_savestate_slot = clamp_slot(slot);
}

/*
 * Saves real files in temporary folders and checks what the staged writer leaves on disk: data
 * goes into a stage beside the target, and commit renames it over the target. One-call saves cover
 * the plain and failing cases. The open, write, then commit or abort sequence on one GBStagedFile
 * serves where a test has to look at the stage or stop halfway. Failure checks pair the step and
 * error kept in that struct with the old target's bytes and a search for leftover stages. Where a
 * second process matters, a forked child runs the writer and reports over pipes, and it leaves by
 * _exit so that the parent's temporary folder survives it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "saves_fixture.h"
#include "staged_file.h"
#include "staged_sink.h"

using namespace saves_test;

namespace {

// The values run 5, 18, 31 and so on modulo 256. As 13 is odd they repeat only after 256 bytes, so
// a piece shifted by less than that shows up in a comparison.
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
    // The passes share one path and one GBStagedFile. The empty save creates the target, and the
    // 10 and 300000 byte saves each replace the result of the pass before, so they also show that
    // the struct can be used again after a commit.
    for (size_t size : {size_t(0), size_t(10), size_t(300000)}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> bytes = pattern(size);
        ASSERT_TRUE(gb_staged_write_file(&sf, path.c_str(), bytes.data(), bytes.size()));
        EXPECT_EQ(sf.failed_step, GB_STAGED_OK);
        EXPECT_EQ(sf.written, size);
        EXPECT_EQ(read_file(path), bytes);
        EXPECT_TRUE(stages_of(folder.path(), "data.bin").empty());
    }
}

TEST(StagedFile, PiecesAppendAndAbortLeavesNothing) {
    TempFolder folder;
    const std::string path = folder.file("pieces.bin");
    GBStagedFile sf;
    ASSERT_TRUE(gb_staged_open(&sf, path.c_str()));
    // The stage is the process's own, beside the target.
    const std::string stage_prefix = path + ".tmp-v1." + std::to_string(getpid()) + ".";
    // rfind with position 0 can match only at the start, which makes this a prefix test. What
    // follows the prefix is the stage number that next_stage_number reads further down.
    EXPECT_EQ(std::string(sf.stage).rfind(stage_prefix, 0), 0u) << sf.stage;
    EXPECT_TRUE(exists(sf.stage));
    EXPECT_FALSE(exists(path)); // the target appears only with the rename
    EXPECT_TRUE(gb_staged_write(&sf, "ab", 2));
    EXPECT_TRUE(gb_staged_write(&sf, "cde", 3));
    ASSERT_TRUE(gb_staged_commit(&sf));
    EXPECT_EQ(read_text(path), "abcde");

    // The second round starts with a finished target, so the abort has something to damage:
    // "abcde" must survive although "zz" was already handed to the stage.
    ASSERT_TRUE(gb_staged_open(&sf, path.c_str()));
    gb_staged_write(&sf, "zz", 2);
    gb_staged_abort(&sf);
    EXPECT_EQ(read_text(path), "abcde");
    EXPECT_TRUE(stages_of(folder.path(), "pieces.bin").empty());
}

// The single stage name of earlier builds, left by an interrupted run, goes with the next save.
TEST(StagedFile, LeftoverStageDoesNotDisturb) {
    TempFolder folder;
    const std::string path = folder.file("left.bin");
    // The leftover is far longer than the three new bytes, so a stage reopened without being
    // emptied would show as extra bytes after "new".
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
    // The result waits in ok until the old working folder is restored. The working folder belongs
    // to the whole process, so leaving the test before that would run later tests inside the
    // temporary folder.
    const bool ok = gb_staged_write_file(&sf, "plain.bin", "xy", 2);
    // "plain.bin" has no folder part. A zero here shows that the writer still arrived at a folder
    // it could sync.
    EXPECT_EQ(sf.folder_sync_error, 0);
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(read_text(folder.file("plain.bin")), "xy");
}

// Each failure: the step and error are reported, the old target keeps its bytes, no stage stays.
TEST(StagedFile, FailuresKeepThePreviousFile) {
    const bool have_full = exists("/dev/full");
    TempFolder sinks;
    // Kept in a named string because the table stores its c_str pointer, which would dangle if it
    // came from a temporary.
    const std::string folder_sink = sinks.path();
    // A null sink leaves the stage as a normal file, while a path puts that folder or device in
    // its place to provoke the error. A null arrange marks the row whose folder does not exist,
    // and the other rows begin with a three byte target.
    const struct {
        const char* name;
        GBStagedStep step;
        int error;
        const char* sink;
        void (*arrange)(const std::string& path);
    } rows[] = {
        {"missing folder", GB_STAGED_OPEN, ENOENT, nullptr, nullptr},
        {"stage cannot be created", GB_STAGED_OPEN, EISDIR, folder_sink.c_str(),
         [](const std::string&) {}},
        {"full disk", GB_STAGED_WRITE, ENOSPC, "/dev/full", [](const std::string&) {}},
        {"target is a folder", GB_STAGED_REPLACE, EISDIR, nullptr,
         [](const std::string& path) {
             // The folder gets a file inside, so it can be neither replaced by a rename nor
             // removed as an empty folder. The last check in the loop reads that file again.
             std::remove(path.c_str());
             mkdir(path.c_str(), 0700);
             write_file(path + "/inside", {1});
         }},
    };
    // Much more than a stream normally buffers, so the full disk is met while writing. The four
    // byte save in the next test meets the same error only at the flush.
    const std::vector<uint8_t> bytes = pattern(100000);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.sink && std::strcmp(row.sink, "/dev/full") == 0 && !have_full) continue;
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
        StagedSink sink(row.sink);
        // Cleared first so that an old value cannot satisfy the check. The errno check after the
        // save also means that closing and removing the stage must not overwrite the error that
        // caused the failure.
        errno = 0;
        EXPECT_FALSE(gb_staged_write_file(&sf, path.c_str(), bytes.data(), bytes.size()));
        EXPECT_EQ(errno, row.error);
        EXPECT_EQ(sf.failed_step, row.step);
        EXPECT_EQ(sf.error, row.error) << std::strerror(sf.error);
        EXPECT_STREQ(gb_staged_cause(&sf), std::strerror(row.error));
        EXPECT_EQ(read_file(path), before);
        EXPECT_TRUE(stages_of(folder.path(), "target.bin").empty());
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
    // Four bytes stay in the stream's buffer, so the write step succeeds and ENOSPC turns up only
    // when the buffer is pushed out. A writer that did not check its flush would go on to replace
    // the good file here.
    StagedSink sink("/dev/full");
    GBStagedFile sf;
    EXPECT_FALSE(gb_staged_write_file(&sf, path.c_str(), "tiny", 4));
    EXPECT_EQ(sf.failed_step, GB_STAGED_FLUSH);
    EXPECT_EQ(sf.error, ENOSPC);
    EXPECT_EQ(sf.written, 4u); // the stream took the bytes; the disk did not
    EXPECT_EQ(read_file(path), std::vector<uint8_t>{7});
    EXPECT_TRUE(stages_of(folder.path(), "small.bin").empty());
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
        // The default action of SIGXFSZ ends the process. With the signal ignored, the write past
        // the limit fails with EFBIG and the writer can report it.
        std::signal(SIGXFSZ, SIG_IGN);
        // The limit lies between nothing and the 200000 bytes asked for, so part of the data fits.
        // The hard limit drops too, and an ordinary process cannot raise that again, hence the
        // child.
        const rlimit limit{50000, 50000};
        setrlimit(RLIMIT_FSIZE, &limit);
        GBStagedFile sf;
        const bool ok = gb_staged_write_file(&sf, path.c_str(), bytes.data(), bytes.size());
        // The four values travel as one small block of longs, which a pipe takes in a single
        // write, so the parent's single read gets them together.
        const long report[4] = {ok, sf.failed_step, sf.error, long(sf.written)};
        (void)!write(fds[1], report, sizeof(report));
        // Leaves without running destructors. Otherwise the child's copy of TempFolder could
        // delete the folder that the parent is about to inspect.
        _exit(0);
    }
    // With the parent's copy of the write end closed, a child that dies early gives end of file
    // and a failed assertion. With it open, the read below would wait forever.
    close(fds[1]);
    long report[4] = {};
    ASSERT_EQ(read(fds[0], report, sizeof(report)), ssize_t(sizeof(report)));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(report[0], 0);
    EXPECT_EQ(report[1], GB_STAGED_WRITE);
    EXPECT_EQ(report[2], EFBIG);
    // Only an upper bound, because the exact count depends on how the stream splits its writes
    // around the limit.
    EXPECT_LT(report[3], 200000);
    EXPECT_EQ(read_file(path), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(stages_of(folder.path(), "limited.bin").empty());
}

// The number the next stage of this process will carry.
unsigned next_stage_number(const std::string& path) {
    // Opens a real stage and drops it again just to read the number after the last dot: a name
    // ending in ".7" gives 8. Any other open in this process before the answer is used makes it
    // stale.
    GBStagedFile probe;
    EXPECT_TRUE(gb_staged_open(&probe, path.c_str()));
    gb_staged_abort(&probe);
    // Read after the abort, so this relies on the name staying in the struct once the stage file
    // is gone.
    const std::string stage = probe.stage;
    return unsigned(std::stoul(stage.substr(stage.rfind('.') + 1))) + 1;
}

// Links planted where the stage will be (and at the old fixed name) are never written through:
// the writer takes the next free name, the files they point at keep their bytes, and the links
// stay links (they are not stages of ours to remove).
TEST(StagedFile, PlantedLinksAtStageNamesAreAvoided) {
    TempFolder folder;
    const std::string path = folder.file("save.bin");
    const std::string victim = folder.file("victim.txt");
    write_file(victim, {'v', 'i', 'c'});
    write_file(path, {1});
    const unsigned n = next_stage_number(path);
    const std::string stem = path + ".tmp-v1." + std::to_string(getpid()) + ".";
    // Seven links in all: the fixed name and six numbers in a row. If n is 4, numbers 4 to 9 are
    // taken and the save has to move on to 10, so a single retry is not enough.
    std::vector<std::string> links = {path + ".tmp-v1"};
    for (unsigned i = 0; i < 6; ++i)
        links.push_back(stem + std::to_string(n + i));
    // The two kinds of link catch different mistakes. Opening through a link to the victim would
    // overwrite its bytes, and opening through a dangling one would create a new file where it
    // points.
    for (size_t i = 0; i < links.size(); ++i)
        ASSERT_EQ(symlink(i % 2 ? victim.c_str() : "dangling", links[i].c_str()), 0);
    GBStagedFile sf;
    ASSERT_TRUE(gb_staged_write_file(&sf, path.c_str(), "new", 3)) << gb_staged_cause(&sf);
    EXPECT_EQ(read_text(path), "new");
    struct stat st {};
    // lstat looks at the name itself, so a planted link renamed onto the target would be caught
    // here, while stat would look through it.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_text(victim), "vic");
    for (const std::string& link : links) {
        ASSERT_EQ(lstat(link.c_str(), &st), 0) << link;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
    }
}

// Uses lstat, so a link counts as a link whatever it points at. A missing path gives 0, which is
// no file type, so "nothing there" can be compared like the rest.
mode_t type_of(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// A save at `path` that must be refused for `cause`, leaving what is there as it was.
void expect_refused(const std::string& path, int error, const char* cause) {
    // Only the kind of node is compared before and after. Callers that care about the bytes behind
    // a link check those themselves.
    const mode_t before = type_of(path);
    GBStagedFile sf;
    errno = 0;
    EXPECT_FALSE(gb_staged_write_file(&sf, path.c_str(), "new", 3));
    EXPECT_EQ(errno, error);
    EXPECT_EQ(sf.failed_step, GB_STAGED_TARGET);
    EXPECT_STREQ(gb_staged_cause(&sf), cause);
    EXPECT_EQ(type_of(path), before);
}

// bind creates the socket's node in the file system, and the node stays after the descriptor is
// closed. The path has to fit sun_path, 108 bytes on Linux with its terminator, or it is cut
// short.
int make_socket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    const int result = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    close(fd);
    return result;
}

// A FIFO, device or socket at the target, or at the end of the user's links, is refused before
// any stage is made: it stays what it was, and the cause names it.
TEST(StagedFile, TargetsThatAreNotRegularFilesAreRefused) {
    // make returns 0 once the node is in place. Any other result skips the row, and EPERM is the
    // one error accepted for that.
    const struct {
        const char* name;
        int (*make)(const std::string& folder, const std::string& path);
    } rows[] = {
        {"FIFO",
         [](const std::string&, const std::string& path) { return mkfifo(path.c_str(), 0600); }},
        {"socket", [](const std::string&, const std::string& path) { return make_socket(path); }},
        {"device node",
         [](const std::string&, const std::string& path) {
             return mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 7)); // as /dev/full
         }},
        {"link to a device",
         [](const std::string&, const std::string& path) {
             return symlink("/dev/null", path.c_str());
         }},
        {"links to a FIFO",
         [](const std::string& folder, const std::string& path) {
             // out.bin leads to hop and hop to pipe, so the writer must follow two links before it
             // meets the FIFO. The order in which the three calls run does not matter, since a
             // link may be made before its target exists.
             return mkfifo((folder + "/pipe").c_str(), 0600) |
                    symlink("pipe", (folder + "/hop").c_str()) | symlink("hop", path.c_str());
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder folder;
        const std::string path = folder.file("out.bin");
        if (row.make(folder.path(), path) != 0) {
            ASSERT_EQ(errno, EPERM) << std::strerror(errno);
            continue; // no device nodes for this user
        }
        expect_refused(path, GB_STAGED_NOT_REGULAR_ERROR, "not a regular file");
        EXPECT_TRUE(stages_of(folder.path(), "out.bin").empty());
        // A stage is named after the file at the end of the links, so for the last row a stray one
        // would carry the name pipe and not out.bin.
        EXPECT_TRUE(stages_of(folder.path(), "pipe").empty());
    }
}

// A link the user made keeps pointing where it did: the file at its end is replaced in that
// file's own folder, keeping its permissions (whatever the umask would give a new file).
TEST(StagedFile, UsersLinksAreFollowedAndKept) {
    TempFolder folder;
    ASSERT_EQ(mkdir(folder.file("real").c_str(), 0700), 0);
    const std::string real = folder.file("real/game.sav");
    const struct {
        const char* name;
        std::string link_text;
        bool through_second_link;
    } rows[] = {
        {"relative", "real/game.sav", false},
        {"absolute", real, false},
        {"link to a link", "real/game.sav", true},
    };
    // Under this mask a new file asked for with 0666 would get 0644. The 0664 set below can
    // therefore survive only if the old permissions are carried over.
    const mode_t old_umask = umask(022);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        write_file(real, {1, 2, 3});
        ASSERT_EQ(chmod(real.c_str(), 0664), 0);
        const std::string link = folder.file("game.sav");
        // remove acts on the link and not on the file behind it. Both names go because the
        // previous pass may have left either, and symlink fails on an existing name.
        std::remove(link.c_str());
        std::remove(folder.file("middle").c_str());
        if (row.through_second_link) {
            ASSERT_EQ(symlink(row.link_text.c_str(), folder.file("middle").c_str()), 0);
            ASSERT_EQ(symlink("middle", link.c_str()), 0);
        } else {
            ASSERT_EQ(symlink(row.link_text.c_str(), link.c_str()), 0);
        }
        GBStagedFile sf;
        ASSERT_TRUE(gb_staged_open(&sf, link.c_str())) << gb_staged_cause(&sf);
        // The stage must sit beside the real file: a rename works only within one file system, and
        // the link may point into another.
        EXPECT_EQ(std::string(sf.stage).rfind(real + ".tmp-v1.", 0), 0u) << sf.stage;
        gb_staged_write(&sf, "new", 3);
        ASSERT_TRUE(gb_staged_commit(&sf)) << gb_staged_cause(&sf);
        EXPECT_EQ(type_of(link), mode_t(S_IFLNK));
        EXPECT_EQ(read_text(real), "new");
        struct stat st {};
        ASSERT_EQ(stat(real.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode_t(0664));
        EXPECT_TRUE(stages_of(folder.file("real"), "game.sav").empty());
    }
    // A link to a file not made yet creates it there.
    const std::string link = folder.file("new.sav");
    // Here the link dangles, so there is no old file to take permissions from. The save has to
    // create real/new.sav and still leave the link alone.
    ASSERT_EQ(symlink("real/new.sav", link.c_str()), 0);
    GBStagedFile sf;
    ASSERT_TRUE(gb_staged_write_file(&sf, link.c_str(), "first", 5));
    EXPECT_EQ(type_of(link), mode_t(S_IFLNK));
    EXPECT_EQ(read_text(folder.file("real/new.sav")), "first");
    umask(old_umask);
}

TEST(StagedFile, ReplacedFileKeepsItsPermissions) {
    TempFolder folder;
    const std::string path = folder.file("private.sav");
    // 0444 is the telling case: an ordinary user cannot open such a file for writing, yet the save
    // succeeds, because a rename needs write permission on the folder and not on the file.
    for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0444)}) {
        SCOPED_TRACE(mode);
        std::remove(path.c_str());
        write_file(path, {1});
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        GBStagedFile sf;
        ASSERT_TRUE(gb_staged_write_file(&sf, path.c_str(), "xy", 2));
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(read_text(path), "xy");
    }
}

// A link someone else owns (planted in a shared folder) is never followed: the file it points at
// keeps its bytes and the link stays.
TEST(StagedFile, LinksOfOtherUsersAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
    TempFolder folder;
    const std::string victim = folder.file("victim.txt");
    const std::string link = folder.file("out.state");
    write_file(victim, {'v'});
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    // lchown changes the owner of the link itself, while chown would follow it and change the
    // victim's.
    ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
    expect_refused(link, ELOOP, "a link owned by another user");
    EXPECT_EQ(read_text(victim), "v");
}

// Runs `body` in a child that reports on `to_parent` and waits for a byte on `from_parent`.
struct Child {
    pid_t pid = -1;
    // The parent's ends of the two pipes, named by the direction of the data: it reads from
    // to_parent and writes to from_parent. They stay open until finish_child.
    int to_parent = -1, from_parent = -1;
};

// The value that body returns becomes the child's exit code. Fork copies the whole process, so
// anything body captured by reference is still valid in the child.
template <typename Body> Child start_child(Body body) {
    int up[2], down[2];
    EXPECT_EQ(pipe(up), 0);
    EXPECT_EQ(pipe(down), 0);
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        close(up[0]);
        close(down[1]);
        _exit(body(up[1], down[0]));
    }
    // Closing the child's ends here matters for end of file: once the child is gone, nobody holds
    // the write end and a read or poll on to_parent returns. It also keeps a child forked later
    // from inheriting them.
    close(up[1]);
    close(down[0]);
    child.to_parent = up[0];
    child.from_parent = down[1];
    return child;
}

int finish_child(Child* child) {
    // A half_written child must have had its go byte or been killed by now. Closing the pipe sends
    // one that is still waiting into pause, and waitpid would then not return.
    close(child->to_parent);
    close(child->from_parent);
    int status = 0;
    waitpid(child->pid, &status, 0);
    return status;
}

// A writer in the middle of its save keeps its stage while another process saves the same target
// (its commit then succeeds); the stage of a killed writer is removed by the next save.
TEST(StagedFile, LiveStagesStayAndDeadOnesGoWithTheNextSave) {
    TempFolder folder;
    const std::string path = folder.file("shared.bin");
    const std::vector<uint8_t> theirs = pattern(70000);
    // Exit code 2 means that the open failed, 1 that the commit failed and 0 success. The "s" byte
    // goes out once the first 35000 bytes are handed over, so the parent acts while the stage is
    // certainly there.
    const auto half_written = [&](int up, int down) {
        GBStagedFile sf;
        if (!gb_staged_open(&sf, path.c_str())) return 2;
        gb_staged_write(&sf, theirs.data(), theirs.size() / 2);
        (void)!write(up, "s", 1);
        char go = 0;
        if (read(down, &go, 1) != 1) pause(); // killed here
        gb_staged_write(&sf, theirs.data() + theirs.size() / 2, theirs.size() - theirs.size() / 2);
        return gb_staged_commit(&sf) ? 0 : 1;
    };
    GBStagedFile sf;
    char byte = 0;

    Child live = start_child(half_written);
    ASSERT_EQ(read(live.to_parent, &byte, 1), 1);
    ASSERT_EQ(stages_of(folder.path(), "shared.bin").size(), 1u);
    ASSERT_TRUE(gb_staged_write_file(&sf, path.c_str(), "mine", 4));
    // The one stage left is the child's, as this process's own has become the target.
    EXPECT_EQ(stages_of(folder.path(), "shared.bin").size(), 1u) << "a live stage was removed";
    ASSERT_EQ(write(live.from_parent, "g", 1), 1);
    const int status = finish_child(&live);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The last commit wins: the child's full 70000 bytes replace "mine", though its stage was
    // opened earlier.
    EXPECT_EQ(read_file(path), theirs);

    Child killed = start_child(half_written);
    ASSERT_EQ(read(killed.to_parent, &byte, 1), 1);
    kill(killed.pid, SIGKILL);
    // Waiting for the killed child makes sure that its process is gone before the next save judges
    // whether the stage still has an owner.
    finish_child(&killed);
    EXPECT_EQ(read_file(path), theirs);
    ASSERT_EQ(stages_of(folder.path(), "shared.bin").size(), 1u);
    ASSERT_TRUE(gb_staged_write_file(&sf, path.c_str(), "after", 5));
    EXPECT_EQ(read_text(path), "after");
    EXPECT_TRUE(stages_of(folder.path(), "shared.bin").empty());
}

// Two processes save one target over and over while this one reads it: every save succeeds and
// every read finds one whole version.
TEST(StagedFile, TwoWritersRacingOnOneTarget) {
    TempFolder folder;
    const std::string path = folder.file("race.bin");
    // The versions differ in both letter and length, so a cut or mixed file equals neither.
    const std::vector<uint8_t> a(60000, 'a'), b(90000, 'b');
    GBStagedFile sf;
    // Puts a whole version in place before the race, so that the first read already has something
    // to find.
    ASSERT_TRUE(gb_staged_write_file(&sf, path.c_str(), a.data(), a.size()));
    const auto writer = [&path](const std::vector<uint8_t>& bytes) {
        return [&path, &bytes](int up, int) {
            int failures = 0;
            for (int i = 0; i < 150; ++i) {
                GBStagedFile staged;
                if (!gb_staged_write_file(&staged, path.c_str(), bytes.data(), bytes.size()))
                    ++failures;
            }
            (void)!write(up, "d", 1);
            // At most 150, which fits the eight bits of an exit code, so failures cannot wrap
            // round to look like success.
            return failures;
        };
    };
    Child first = start_child(writer(a));
    Child second = start_child(writer(b));
    int reads = 0, torn = 0;
    bool done[2] = {false, false};
    while (!done[0] || !done[1]) {
        const std::vector<uint8_t> seen = read_file(path);
        ++reads;
        if (seen != a && seen != b) ++torn;
        // revents is also set when the other end hangs up, so a writer that dies without its "d"
        // still ends the loop. The zero timeout keeps the reads going without a pause.
        pollfd ends[2] = {{first.to_parent, POLLIN, 0}, {second.to_parent, POLLIN, 0}};
        poll(ends, 2, 0);
        for (int i = 0; i < 2; ++i)
            done[i] = done[i] || ends[i].revents != 0;
    }
    for (Child* child : {&first, &second}) {
        const int status = finish_child(child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "failed saves (exit code): " << status;
    }
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    const std::vector<uint8_t> last = read_file(path);
    EXPECT_TRUE(last == a || last == b);
    EXPECT_TRUE(stages_of(folder.path(), "race.bin").empty());
}

TEST(StagedFile, OverlongAndEmptyTargetsFailWithoutTouchingAnything) {
    GBStagedFile sf;
    // The name is shorter than GB_STAGED_PATH_MAX by the suffix, its terminator and 31 bytes more,
    // so the target alone would still fit. Building it from the constants keeps that true if they
    // change.
    const std::string longest(GB_STAGED_PATH_MAX - sizeof(GB_STAGED_SUFFIX) - 31, 'x');
    EXPECT_FALSE(gb_staged_write_file(&sf, longest.c_str(), "a", 1));
    EXPECT_EQ(sf.failed_step, GB_STAGED_OPEN);
    EXPECT_EQ(sf.error, ENAMETOOLONG);
    EXPECT_FALSE(gb_staged_write_file(&sf, "", "a", 1));
    EXPECT_EQ(sf.failed_step, GB_STAGED_OPEN);
    // For null only the refusal is checked, not the step or error, but the call must return
    // without reading through the pointer.
    EXPECT_FALSE(gb_staged_write_file(&sf, nullptr, "a", 1));
}

} // namespace

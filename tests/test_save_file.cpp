// Saving a file in place of an old one: what the old name, its links and its
// directory look like afterwards, for each kind of target a test can make
// without root; what other users can see of it while it is saved; and two
// files saved as one, with each system call of the save failing in turn.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "failing_calls.h"
#include "fixtures.h"
#include "io/save_file.h"

#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace vistrel;

namespace {

const std::string old_content = "the old content";
const std::string new_content = "the new content, longer than the old and sent in two pieces";

// The content in two pieces; with fail set, the second piece fails.
struct Content {
    std::string text;
    bool fail;
};

int send(void* context, ImageSink sink, void* sink_context)
{
    const Content& c = *static_cast<const Content*>(context);
    const size_t half = c.text.size() / 2;
    if (sink(sink_context, c.text.data(), half) != 0) return -1;
    if (c.fail) return -1;
    return sink(sink_context, c.text.data() + half, c.text.size() - half);
}

std::string read_text(const std::string& path)
{
    const Bytes b = read_file_bytes(path);
    return std::string(b.begin(), b.end());
}

void write_text(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);
    chmod(path.c_str(), mode);
}

struct stat status_of(const std::string& path)
{
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

// The names in a directory other than . and ..
std::vector<std::string> names_in(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh folder for one case, removed with all it holds.
struct Folder {
    std::string path;
    Folder()
    {
        std::string t = temp_dir() + "/save-XXXXXX";
        path = mkdtemp(t.data());
    }
    ~Folder()
    {
        chmod(path.c_str(), 0700);
        system(("rm -rf '" + path + "'").c_str());
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

struct SaveCase {
    const char* name;
    // Makes the target in the folder; returns the path to save to.
    std::function<std::string(const Folder&)> setup;
    SaveResult result;
    // Checks the folder afterwards (GoogleTest assertions).
    std::function<void(const Folder&)> check;
    bool fail_content = false;
    // A rename the file system refuses, as over a file of another user in a
    // sticky directory or over a bind-mounted file, needs root to arrange:
    // every rename of the save fails with this error number instead.
    int refused_rename = 0;
    bool permissions_matter = false; // root may write anywhere: skipped as root
};

void PrintTo(const SaveCase& c, std::ostream* os)
{
    *os << c.name;
}

// An existing file "f" of the old content.
std::string existing(const Folder& d, mode_t mode = 0644)
{
    write_text(d / "f", old_content, mode);
    return d / "f";
}

void holds(const Folder& d, const std::string& name, const std::string& text)
{
    EXPECT_EQ(read_text(d / name), text) << name;
}

void names_are(const Folder& d, std::vector<std::string> want)
{
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names_in(d.path), want);
}

const std::vector<SaveCase>& save_cases()
{
    static const std::vector<SaveCase> cases = {
        {"NewFile", [](const Folder& d) { return d / "f"; }, save_written,
         [](const Folder& d) {
             holds(d, "f", new_content);
             names_are(d, {"f"});
         }},
        {"ExistingFileKeepsItsMode", [](const Folder& d) { return existing(d, 0640); }, save_written,
         [](const Folder& d) {
             holds(d, "f", new_content);
             EXPECT_EQ(status_of(d / "f").st_mode & 07777, 0640u);
             names_are(d, {"f"});
         }},
        {"SymlinkIsFollowed",
         [](const Folder& d) {
             existing(d);
             symlink("f", (d / "link").c_str());
             return d / "link";
         },
         save_written,
         [](const Folder& d) {
             EXPECT_TRUE(S_ISLNK(status_of(d / "link").st_mode));
             holds(d, "f", new_content);
         }},
        {"DanglingSymlinkMakesItsTarget",
         [](const Folder& d) {
             symlink("made", (d / "link").c_str());
             return d / "link";
         },
         save_written,
         [](const Folder& d) {
             EXPECT_TRUE(S_ISLNK(status_of(d / "link").st_mode));
             holds(d, "made", new_content);
         }},
        {"RelativeLinksCountFromTheirOwnFolder",
         [](const Folder& d) {
             mkdir((d / "a").c_str(), 0700);
             mkdir((d / "b").c_str(), 0700);
             write_text(d / "b/f", old_content);
             symlink("../b/f", (d / "a/to_f").c_str());
             symlink("a/to_f", (d / "link").c_str());
             return d / "link";
         },
         save_written,
         [](const Folder& d) {
             holds(d, "b/f", new_content);
             EXPECT_TRUE(S_ISLNK(status_of(d / "a/to_f").st_mode));
             names_are(d, {"a", "b", "link"});
         }},
        {"SymlinkLoop",
         [](const Folder& d) {
             symlink("y", (d / "x").c_str());
             symlink("x", (d / "y").c_str());
             return d / "x";
         },
         save_cannot_open,
         [](const Folder& d) {
             names_are(d, {"x", "y"});
         }},
        {"HardLinkedFileIsWrittenInPlace",
         [](const Folder& d) {
             existing(d);
             link((d / "f").c_str(), (d / "other").c_str());
             return d / "f";
         },
         save_written,
         [](const Folder& d) {
             holds(d, "other", new_content);
             EXPECT_EQ(status_of(d / "f").st_ino, status_of(d / "other").st_ino);
             names_are(d, {"f", "other"});
         }},
        {"ShorterContentInPlaceLeavesNoOldTail",
         [](const Folder& d) {
             write_text(d / "f", old_content + old_content + old_content + old_content + old_content);
             link((d / "f").c_str(), (d / "other").c_str());
             return d / "f";
         },
         save_written, [](const Folder& d) { holds(d, "f", new_content); }},
        {"ReadOnlyFolderWritableFileIsWrittenInPlace",
         [](const Folder& d) {
             existing(d);
             chmod(d.path.c_str(), 0500);
             return d / "f";
         },
         save_written,
         [](const Folder& d) {
             holds(d, "f", new_content);
             names_are(d, {"f"});
         },
         false, 0, true},
        {"ReadOnlyFolderTakesNoNewFile",
         [](const Folder& d) {
             chmod(d.path.c_str(), 0500);
             return d / "f";
         },
         save_cannot_open, [](const Folder& d) { names_are(d, {}); }, false, 0, true},
        {"RefusedRenameWritesInPlace", [](const Folder& d) { return existing(d); }, save_written,
         [](const Folder& d) {
             holds(d, "f", new_content);
             names_are(d, {"f"});
         },
         false, EBUSY},
        {"RefusedRenameOfANewFile", [](const Folder& d) { return d / "f"; }, save_cannot_write,
         [](const Folder& d) { names_are(d, {}); }, false, EPERM},
        {"DevNull", [](const Folder&) { return std::string("/dev/null"); }, save_written, [](const Folder&) {}},
        {"LinkToDevNull",
         [](const Folder& d) {
             symlink("/dev/null", (d / "null").c_str());
             return d / "null";
         },
         save_written, [](const Folder& d) { EXPECT_TRUE(S_ISLNK(status_of(d / "null").st_mode)); }},
        {"FullDevice", [](const Folder&) { return std::string("/dev/full"); }, save_cannot_write, [](const Folder&) {}},
        {"Directory",
         [](const Folder& d) {
             mkdir((d / "f").c_str(), 0700);
             return d / "f";
         },
         save_cannot_open, [](const Folder& d) { EXPECT_TRUE(S_ISDIR(status_of(d / "f").st_mode)); }},
        {"FifoWithoutReaderDoesNotBlock",
         [](const Folder& d) {
             mkfifo((d / "f").c_str(), 0600);
             return d / "f";
         },
         save_cannot_open, [](const Folder& d) { EXPECT_TRUE(S_ISFIFO(status_of(d / "f").st_mode)); }},
        {"FailedContentLeavesTheOldFile", [](const Folder& d) { return existing(d); }, save_cannot_write,
         [](const Folder& d) {
             holds(d, "f", old_content);
             names_are(d, {"f"});
         },
         true},
        {"FailedContentInPlaceLeavesTheOldFile",
         [](const Folder& d) {
             existing(d);
             link((d / "f").c_str(), (d / "other").c_str());
             return d / "f";
         },
         save_cannot_write,
         [](const Folder& d) {
             holds(d, "f", old_content);
             names_are(d, {"f", "other"});
         },
         true},
        {"FailedContentMakesNoNewFile", [](const Folder& d) { return d / "f"; }, save_cannot_write,
         [](const Folder& d) { names_are(d, {}); }, true},
    };
    return cases;
}

class Saving : public testing::TestWithParam<SaveCase> {};
INSTANTIATE_TEST_SUITE_P(Targets, Saving, testing::ValuesIn(save_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Saving, KeepsWhatTheNameIs)
{
    const SaveCase& c = GetParam();
    if (c.permissions_matter && geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    Folder d;
    const std::string target = c.setup(d);
    Content content{new_content, c.fail_content};
    SaveResult r;
    {
        FailingCalls calls;
        if (c.refused_rename) calls.fail(SysCall::rename, 0, c.refused_rename);
        r = save_file(target.c_str(), send, &content);
    }
    EXPECT_EQ(r, c.result);
    c.check(d);
}

// A write that fails part way, as on a full disk: emulated by a limit on
// the size of files the process may write (SIGXFSZ ignored, so that the
// write fails with EFBIG instead).
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        old_handler = signal(SIGXFSZ, SIG_IGN);
        struct rlimit l = saved;
        l.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &l);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, old_handler);
    }

  private:
    struct rlimit saved;
    void (*old_handler)(int);
};

TEST(SavingOntoAFullDisk, LeavesTheOldFileAndNoTemporary)
{
    Folder d;
    existing(d);
    Content big{std::string(64 * 1024, 'x'), false};
    SaveResult r;
    {
        FileSizeLimit limit(4096);
        r = save_file((d / "f").c_str(), send, &big);
    }
    EXPECT_EQ(r, save_cannot_write);
    holds(d, "f", old_content);
    names_are(d, {"f"});
}

TEST(SavingOntoAFullDisk, InPlaceSaysItWasPartlyWritten)
{
    Folder d;
    existing(d);
    link((d / "f").c_str(), (d / "other").c_str());
    Content big{std::string(64 * 1024, 'x'), false};
    SaveResult r;
    {
        FileSizeLimit limit(4096);
        r = save_file((d / "f").c_str(), send, &big);
    }
    EXPECT_EQ(r, save_partly_written);
    EXPECT_TRUE(read_text(d / "f") == std::string(4096, 'x')) << "the file holds the part written";
}

// A dead process's id: a child that has ended and been reaped.
pid_t dead_pid()
{
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

void date_back(const std::string& path)
{
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, path.c_str(), old, 0);
}

void make_old(const std::string& path)
{
    write_text(path, "left over");
    date_back(path);
}

void make_newer(const std::string& path)
{
    write_text(path, "in the making");
    struct timespec later[2];
    clock_gettime(CLOCK_REALTIME, &later[0]);
    later[0].tv_sec += 3600;
    later[1] = later[0];
    utimensat(AT_FDCWD, path.c_str(), later, 0);
}

// A live save's new file as another process holds it: opened and locked by
// a child until the holder goes.
class HeldElsewhere {
  public:
    explicit HeldElsewhere(const std::string& path)
    {
        int ready[2];
        if (pipe(ready) != 0 || pipe(go) != 0) return;
        child = fork();
        if (child == 0) {
            close(ready[0]);
            close(go[1]);
            const int fd = open(path.c_str(), O_RDONLY);
            const bool held = fd >= 0 && flock(fd, LOCK_EX) == 0;
            char c = held ? 'y' : 'n';
            if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) < 0) _exit(1);
            _exit(0);
        }
        close(ready[1]);
        close(go[0]);
        char c = 0;
        held = read(ready[0], &c, 1) == 1 && c == 'y';
        close(ready[0]);
    }
    ~HeldElsewhere()
    {
        close(go[1]);
        if (child > 0) waitpid(child, nullptr, 0);
    }
    bool held = false;

  private:
    pid_t child = -1;
    int go[2] = {-1, -1};
};

TEST(SavingTidiesTheFolder, RemovesOnlyOurOwnTemporariesThatNoSaveHolds)
{
    Folder d;
    const std::string dead = std::to_string(dead_pid());
    const std::string alive = std::to_string(getppid());
    make_old(d / (".vistrel-" + dead + "-12-0.tmp")); // a killed save's: removed
    make_old(d / ".vistrel-0123456789abcdef.lock");   // and its lock
    make_old(d / ".vistrel-0123456789abcdeg.lock");   // no lock's name
    // A process of the number in the name tells nothing either way: it may
    // be another's, or a live save's in another PID namespace be unknown here.
    make_old(d / (".vistrel-" + alive + "-12-0.tmp"));
    make_old(d / (".vistrel-" + dead + "-12-2.tmp"));
    HeldElsewhere live(d / (".vistrel-" + dead + "-12-2.tmp"));
    ASSERT_TRUE(live.held);
    make_newer(d / (".vistrel-" + dead + "-12-1.tmp"));    // newer than the save
    make_old(d / (".vistrel-" + dead + "-12-0.tmp.keep")); // not of the pattern
    make_old(d / (".vistrel-" + dead + "-x-0.tmp"));
    make_old(d / ".vistrel--12-0.tmp");
    mkdir((d / (".vistrel-" + dead + "-13-0.tmp")).c_str(), 0700); // no regular file
    Content content{new_content, false};
    ASSERT_EQ(save_file((d / "f").c_str(), send, &content), save_written);
    names_are(d, {"f", ".vistrel-" + dead + "-12-2.tmp", ".vistrel-" + dead + "-12-1.tmp",
                  ".vistrel-" + dead + "-12-0.tmp.keep", ".vistrel-" + dead + "-x-0.tmp", ".vistrel--12-0.tmp",
                  ".vistrel-" + dead + "-13-0.tmp", ".vistrel-0123456789abcdeg.lock"});
}

// The content in two pieces with a pause between, for as long as the other
// side of a pipe wants: a save that is running.
struct Paused {
    int ready, go;
};

int send_with_pause(void* context, ImageSink sink, void* sink_context)
{
    const Paused& p = *static_cast<const Paused*>(context);
    const size_t half = new_content.size() / 2;
    char c = 'x';
    if (sink(sink_context, new_content.data(), half) != 0) return -1;
    if (write(p.ready, &c, 1) != 1 || read(p.go, &c, 1) < 0) return -1;
    return sink(sink_context, new_content.data() + half, new_content.size() - half);
}

// A save that runs in another PID namespace, its process numbered there as a
// process that no longer runs is numbered here, while a save here tidies the
// folder: its new file is left alone, and the save ends well.
TEST(SavingTidiesTheFolder, LeavesALiveSaveInAnotherPidNamespaceAlone)
{
    if (geteuid() != 0) GTEST_SKIP() << "only root can make a PID namespace";
    Folder d;
    const pid_t dead = dead_pid();
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        close(go[1]);
        if (unshare(CLONE_NEWPID) != 0) _exit(100);
        const pid_t first = fork(); // the namespace's first process
        if (first == 0) {
            // The next process made here takes the dead process's number.
            if (FILE* f = fopen("/proc/sys/kernel/ns_last_pid", "w")) {
                fprintf(f, "%d", static_cast<int>(dead) - 1);
                fclose(f);
            }
            const pid_t saver = fork();
            if (saver == 0) {
                Paused p{ready[1], go[0]};
                _exit(save_file((d / "g").c_str(), send_with_pause, &p));
            }
            int status = 0;
            waitpid(saver, &status, 0);
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 99);
        }
        int status = 0;
        waitpid(first, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 99);
    }
    close(ready[1]);
    close(go[0]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1) << "the save in the namespace did not start";
    // Its new file and its lock, written a while ago, as by a save that
    // makes its content slowly.
    std::vector<std::string> running = names_in(d.path);
    ASSERT_EQ(running.size(), 2u);
    for (const std::string& name : running)
        date_back(d / name);
    Content content{new_content, false};
    EXPECT_EQ(save_file((d / "f").c_str(), send, &content), save_written);
    running.push_back("f");
    names_are(d, running);
    close(go[1]);
    int status = 0;
    waitpid(child, &status, 0);
    close(ready[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), save_written);
    holds(d, "g", new_content);
    names_are(d, {"f", "g"});
}

TEST(SavingLargeFiles, ExistingTargetOfMoreThan2GiB)
{
    Folder d;
    const int fd = open((d / "f").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (off_t(2) << 30) + 4096), 0);
    close(fd);
    link((d / "f").c_str(), (d / "other").c_str()); // in place: the large file itself is written
    Content content{new_content, false};
    EXPECT_EQ(save_file((d / "f").c_str(), send, &content), save_written);
    holds(d, "f", new_content);
}

} // namespace

namespace {

TEST(SavingAnotherUsersFile, KeepsItsOwnerAndGroup)
{
    if (geteuid() != 0) GTEST_SKIP() << "only root can make a file of another user";
    Folder d;
    existing(d, 0640);
    ASSERT_EQ(chown((d / "f").c_str(), 65534, 65534), 0);
    Content content{new_content, false};
    EXPECT_EQ(save_file((d / "f").c_str(), send, &content), save_written);
    const struct stat st = status_of(d / "f");
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    holds(d, "f", new_content);
}

} // namespace

namespace {

// A save made by another user (as root can arrange), for the folders whose
// permissions keep a new file or a rename out: the result of the save.
SaveResult save_as_nobody(const std::string& target)
{
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
        Content content{new_content, false};
        _exit(save_file(target.c_str(), send, &content));
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? SaveResult(WEXITSTATUS(status)) : SaveResult(99);
}

// A folder of /tmp's kind (not the tests' folder, which only root may enter).
struct SharedFolder {
    std::string path;
    explicit SharedFolder(mode_t mode)
    {
        char t[] = "/tmp/vistrel-shared-XXXXXX";
        path = mkdtemp(t);
        chmod(path.c_str(), mode);
    }
    ~SharedFolder() { system(("rm -rf '" + path + "'").c_str()); }
};

class OtherUser : public testing::Test {
  protected:
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "only root can save as another user";
    }
};

TEST_F(OtherUser, WritableFileInAReadOnlyFolderIsWrittenInPlace)
{
    SharedFolder d(0755);
    const std::string f = d.path + "/f";
    write_text(f, old_content, 0666);
    EXPECT_EQ(save_as_nobody(f), save_written);
    EXPECT_EQ(read_text(f), new_content);
    EXPECT_EQ(status_of(f).st_uid, 0u);
    EXPECT_EQ(names_in(d.path), std::vector<std::string>{"f"});
}

TEST_F(OtherUser, ReadOnlyFolderTakesNoNewFile)
{
    SharedFolder d(0755);
    EXPECT_EQ(save_as_nobody(d.path + "/f"), save_cannot_open);
    EXPECT_EQ(names_in(d.path), std::vector<std::string>{});
}

TEST_F(OtherUser, WritableFileOfAnotherUserInAStickyFolderIsWrittenInPlace)
{
    // The new file can be made, but the rename over root's file is refused.
    SharedFolder d(01777);
    const std::string f = d.path + "/f";
    write_text(f, old_content, 0666);
    EXPECT_EQ(save_as_nobody(f), save_written);
    EXPECT_EQ(read_text(f), new_content);
    EXPECT_EQ(status_of(f).st_uid, 0u);
    EXPECT_EQ(names_in(d.path), std::vector<std::string>{"f"});
}

TEST_F(OtherUser, OwnFileInAStickyFolderIsReplaced)
{
    SharedFolder d(01777);
    const std::string f = d.path + "/f";
    write_text(f, old_content, 0644);
    ASSERT_EQ(chown(f.c_str(), 65534, 65534), 0);
    const ino_t before = status_of(f).st_ino;
    EXPECT_EQ(save_as_nobody(f), save_written);
    EXPECT_EQ(read_text(f), new_content);
    EXPECT_NE(status_of(f).st_ino, before);
    EXPECT_EQ(status_of(f).st_uid, 65534u);
}

// Another user looking at a folder's new files while saves run there: a
// process of user 65534 that opens each new file of the folder it can, all
// the time and once more at every system call of the saves (the saver
// waits until it has looked), and at the end reads what each file it opened
// holds by then.
class Onlooker {
  public:
    Onlooker(const std::string& dir, const std::string& secret)
    {
        int ask[2], told[2], result[2];
        if (pipe(ask) != 0 || pipe(told) != 0 || pipe(result) != 0) return;
        child = fork();
        if (child == 0) {
            close(ask[1]);
            close(told[0]);
            close(result[0]);
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
            watch(dir, secret, ask[0], told[1], result[1]);
            _exit(0);
        }
        close(ask[0]);
        close(told[1]);
        close(result[1]);
        asks = ask[1];
        answers = told[0];
        results = result[0];
    }
    ~Onlooker() { finish(); }

    // Waits until the onlooker has looked at the folder once more.
    void look() const
    {
        char c = 'x';
        if (write(asks, &c, 1) == 1 && read(answers, &c, 1) != 1) {
            // It has gone: finish() says so.
        }
    }

    // Ends the watch: how many new files the onlooker opened, and how many
    // of them held the secret; -1 when it could not watch.
    std::pair<int, int> finish()
    {
        if (child > 0) {
            close(asks);
            int counts[2] = {-1, -1};
            if (read(results, counts, sizeof counts) != sizeof counts) counts[0] = counts[1] = -1;
            close(answers);
            close(results);
            waitpid(child, nullptr, 0);
            child = -1;
            found = {counts[0], counts[1]};
        }
        return found;
    }

  private:
    pid_t child = -1;
    int asks = -1, answers = -1, results = -1;
    std::pair<int, int> found{-1, -1};

    static void watch(const std::string& dir, const std::string& secret, int asks, int answers, int results)
    {
        std::vector<int> opened;
        std::vector<std::pair<dev_t, ino_t>> seen;
        const auto look = [&] {
            DIR* d = opendir(dir.c_str());
            if (!d) return;
            while (const dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name.rfind(".vistrel-", 0) != 0 || name.size() < 4 || name.substr(name.size() - 4) != ".tmp")
                    continue;
                const int fd = open((dir + "/" + name).c_str(), O_RDONLY | O_NONBLOCK);
                struct stat st;
                if (fd < 0) continue;
                if (fstat(fd, &st) == 0 &&
                    std::find(seen.begin(), seen.end(), std::pair{st.st_dev, st.st_ino}) == seen.end()) {
                    seen.push_back({st.st_dev, st.st_ino});
                    opened.push_back(fd);
                } else {
                    close(fd);
                }
            }
            closedir(d);
        };
        for (;;) {
            struct pollfd p {
                asks, POLLIN, 0
            };
            if (poll(&p, 1, 0) <= 0) {
                look();
                continue;
            }
            char c;
            if (read(asks, &c, 1) != 1) break;
            look();
            if (write(answers, &c, 1) != 1) break;
        }
        int counts[2] = {static_cast<int>(opened.size()), 0};
        for (const int fd : opened) {
            std::string text;
            char buf[4096];
            ssize_t n;
            for (off_t at = 0; (n = pread(fd, buf, sizeof buf, at)) > 0; at += n)
                text.append(buf, size_t(n));
            counts[1] += text.find(secret) != std::string::npos;
            close(fd);
        }
        if (write(results, counts, sizeof counts) != sizeof counts) _exit(1);
    }
};

// A private file saved 300 times in a folder others may list: the onlooker
// never opens a new file of it, so never reads its new content. The same
// saves of a file all may read show the onlooker sees what it may.
TEST_F(OtherUser, CannotReadAPrivateFilesNewContentWhileItIsSaved)
{
    const auto old_handler = signal(SIGPIPE, SIG_IGN);
    SharedFolder d(0755);
    const std::string f = d.path + "/f";
    for (const mode_t mode : {mode_t(0600), mode_t(0644)}) {
        SCOPED_TRACE(mode == 0600 ? "private" : "readable by all");
        write_text(f, old_content, mode);
        Onlooker onlooker(d.path, "secret");
        {
            FailingCalls calls;
            calls.before = [&](SysCall) { onlooker.look(); };
            for (int i = 0; i < 300; i++) {
                Content content{"secret " + std::to_string(i) + ": " + new_content, false};
                ASSERT_EQ(save_file(f.c_str(), send, &content), save_written);
            }
        }
        const auto [opened, read_secret] = onlooker.finish();
        EXPECT_EQ(status_of(f).st_mode & 07777, mode);
        if (mode == 0600) {
            EXPECT_EQ(opened, 0);
            EXPECT_EQ(read_secret, 0);
        } else {
            EXPECT_GT(opened, 0);
            EXPECT_GT(read_secret, 0);
        }
    }
    EXPECT_EQ(names_in(d.path), std::vector<std::string>{"f"});
    signal(SIGPIPE, old_handler);
}

// fs.protected_symlinks set for a while, and put back.
class ProtectedSymlinks {
  public:
    explicit ProtectedSymlinks(const char* value)
    {
        if (FILE* f = fopen(path, "r")) {
            if (fscanf(f, "%15s", old) != 1) old[0] = 0;
            fclose(f);
        }
        set = old[0] && put(value);
    }
    ~ProtectedSymlinks()
    {
        if (set) put(old);
    }
    bool set = false;

  private:
    static constexpr const char* path = "/proc/sys/fs/protected_symlinks";
    char old[16] = {};
    static bool put(const char* value)
    {
        FILE* f = fopen(path, "w");
        if (!f) return false;
        const bool ok = fputs(value, f) >= 0;
        return fclose(f) == 0 && ok;
    }
};

// A link in a folder of some mode and owner, owned by some user, that root
// saves through to a private folder: followed, or refused as the kernel's
// protection of shared folders (sticky, all may write) refuses a link owned
// neither by the one following nor by the folder's owner.
struct PlantedLink {
    const char* what;
    mode_t folder_mode;
    uid_t folder_owner, link_owner;
    bool followed;
};

TEST_F(OtherUser, LinksPlantedInASharedFolderAreNotFollowed)
{
    const PlantedLink cases[] = {
        {"another user's link in a shared folder", 01777, 0, 65534, false},
        {"a third user's link in another user's shared folder", 01777, 65534, 65533, false},
        {"the saver's own link", 01777, 0, 0, true},
        {"the folder owner's link", 01777, 65534, 65534, true},
        {"another user's link in a sticky folder not all may write", 01775, 0, 65534, true},
        {"another user's link in a folder all may write, not sticky", 0777, 0, 65534, true},
    };
    for (const char* protection : {"0", "1"}) {
        ProtectedSymlinks kernel(protection);
        if (!kernel.set) {
            ADD_FAILURE() << "cannot set fs.protected_symlinks to " << protection;
            continue;
        }
        for (const PlantedLink& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", fs.protected_symlinks = " + protection);
            SharedFolder shared(c.folder_mode);
            ASSERT_EQ(chown(shared.path.c_str(), c.folder_owner, c.folder_owner), 0);
            Folder mine; // 0700, root's
            write_text(mine / "secret", old_content, 0600);
            const std::string to_secret = shared.path + "/to_secret", to_new = shared.path + "/to_new";
            ASSERT_EQ(symlink((mine / "secret").c_str(), to_secret.c_str()), 0);
            ASSERT_EQ(symlink((mine / "made").c_str(), to_new.c_str()), 0);
            ASSERT_EQ(lchown(to_secret.c_str(), c.link_owner, c.link_owner), 0);
            ASSERT_EQ(lchown(to_new.c_str(), c.link_owner, c.link_owner), 0);
            Content content{new_content, false};
            const SaveResult want = c.followed ? save_written : save_cannot_open;
            EXPECT_EQ(save_file(to_secret.c_str(), send, &content), want);
            EXPECT_EQ(save_file(to_new.c_str(), send, &content), want);
            holds(mine, "secret", c.followed ? new_content : old_content);
            names_are(mine,
                      c.followed ? std::vector<std::string>{"made", "secret"} : std::vector<std::string>{"secret"});
            EXPECT_EQ(names_in(shared.path), (std::vector<std::string>{"to_new", "to_secret"}));
        }
    }
}

} // namespace

namespace {

// No name is refused at once, before any content is made (made into a file
// of no name, it would be a new file in the working folder).
TEST(SavingWithoutAName, IsRefusedBeforeAnyContent)
{
    Folder d;
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(d.path.c_str()), 0);
    int made = 0;
    const FileContent counted = [](void* context, ImageSink sink, void* sink_context) {
        ++*static_cast<int*>(context);
        return sink(sink_context, "x", 1);
    };
    const SaveResult alone = save_file("", counted, &made);
    const std::string m = d / "m";
    const SavePart parts[2] = {{m.c_str(), counted, &made}, {"", counted, &made}};
    int failed = -1;
    const SaveResult pair = save_files(parts, 2, 0, &failed);
    ASSERT_EQ(chdir(here), 0);
    EXPECT_EQ(alone, save_cannot_open);
    EXPECT_EQ(pair, save_cannot_open);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(made, 0);
    names_are(d, {});
}

// Two files saved as one: "m", the main file, and "c" beside it, which m
// names; what the folder holds of them (each file's content, or none).
struct PairFiles {
    std::string main, beside;
};
const PairFiles old_pair{"the old main file", "the old file beside"};
const PairFiles new_pair{"the new main file, longer than the old", "the new file beside it, longer too"};

struct PairState {
    std::optional<std::string> main, beside;
    bool operator==(const PairState&) const = default;
};

void PrintTo(const PairState& s, std::ostream* os)
{
    *os << "main " << (s.main ? '"' + *s.main + '"' : "none") << ", beside "
        << (s.beside ? '"' + *s.beside + '"' : "none");
}

PairState pair_state(const Folder& d)
{
    const auto content = [&](const char* name) -> std::optional<std::string> {
        struct stat st;
        if (lstat((d / name).c_str(), &st) != 0) return std::nullopt;
        return read_text(d / name);
    };
    return {content("m"), content("c")};
}

// The main file among the parts of the save at `main`: 0 as an OBJ's (its
// MTL, small, made after it), 1 as a .gltf's (its .bin made before it).
SaveResult save_pair(const Folder& d, int main, const PairFiles& p, int* failed)
{
    const std::string m = d / "m", c = d / "c";
    Content cm{p.main, false}, cb{p.beside, false};
    SavePart parts[2];
    parts[main] = {m.c_str(), send, &cm};
    parts[1 - main] = {c.c_str(), send, &cb};
    return save_files(parts, 2, main, failed);
}

// What is in the folder as a case starts: each old file or none, and a
// second hard link to either (which makes it written in place).
struct PairStart {
    const char* name;
    bool main, beside;
    bool main_linked = false, beside_linked = false;
};

void set_up(const Folder& d, const PairStart& s)
{
    if (s.main) write_text(d / "m", old_pair.main);
    if (s.beside) write_text(d / "c", old_pair.beside);
    if (s.main_linked) link((d / "m").c_str(), (d / "m2").c_str());
    if (s.beside_linked) link((d / "c").c_str(), (d / "c2").c_str());
}

PairState state_before(const PairStart& s)
{
    return {s.main ? std::optional(old_pair.main) : std::nullopt,
            s.beside ? std::optional(old_pair.beside) : std::nullopt};
}

const PairState state_after{new_pair.main, new_pair.beside};

struct Layout {
    const char* name;
    int main;
};

class PairFaults : public testing::TestWithParam<std::tuple<Layout, PairStart>> {};

INSTANTIATE_TEST_SUITE_P(
    Pairs, PairFaults,
    testing::Combine(testing::Values(Layout{"MainFileFirst", 0}, Layout{"MainFileLast", 1}),
                     testing::Values(PairStart{"BothThere", true, true}, PairStart{"NoneThere", false, false},
                                     PairStart{"OnlyTheMainFile", true, false},
                                     PairStart{"OnlyTheFileBeside", false, true},
                                     PairStart{"MainFileHardLinked", true, true, true, false},
                                     PairStart{"FileBesideHardLinked", true, true, false, true})),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name; });

// Every system call of the save failing in turn, with the errors a full or
// failing disk gives and those that make the save write a file in place
// instead: afterwards the folder holds both old files or both new ones
// (what the result says), and nothing else but what a failed unlink left.
// Only a file written in place may be left part written, and it says so.
TEST_P(PairFaults, EachCallFailingInTurnLeavesBothOldFilesOrBothNew)
{
    const auto& [layout, start] = GetParam();
    const bool in_place = start.main_linked || start.beside_linked;
    uint64_t made[nsyscalls];
    {
        Folder d;
        set_up(d, start);
        FailingCalls calls;
        int failed;
        ASSERT_EQ(save_pair(d, layout.main, new_pair, &failed), save_written);
        EXPECT_EQ(pair_state(d), state_after);
        for (int k = 0; k < nsyscalls; k++)
            made[k] = calls.made(SysCall(k));
    }
    const std::pair<SysCall, int> faults[] = {
        {SysCall::open, EIO},     {SysCall::open, EACCES},  {SysCall::write, ENOSPC},  {SysCall::fsync, EIO},
        {SysCall::close, EIO},    {SysCall::rename, EIO},   {SysCall::rename, EBUSY},  {SysCall::rename, EXDEV},
        {SysCall::link, EIO},     {SysCall::link, EPERM},   {SysCall::unlink, EIO},    {SysCall::fchmod, EPERM},
        {SysCall::fchown, EPERM}, {SysCall::flock, ENOLCK}, {SysCall::ftruncate, EIO},
    };
    int cases = 0;
    for (const auto& [call, error] : faults)
        for (uint64_t n = 1; n <= made[static_cast<int>(call)]; n++, cases++) {
            SCOPED_TRACE(std::string(syscall_name(call)) + " number " + std::to_string(n) + " fails with " +
                         strerror(error));
            Folder d;
            set_up(d, start);
            SaveResult r;
            int failed = -1;
            {
                FailingCalls calls;
                calls.fail(call, n, error);
                r = save_pair(d, layout.main, new_pair, &failed);
                EXPECT_EQ(calls.fired(), 1);
            }
            const PairState now = pair_state(d);
            if (r == save_written) {
                EXPECT_EQ(now, state_after);
            } else if (r != save_partly_written) {
                EXPECT_EQ(now, state_before(start));
            } else {
                EXPECT_TRUE(in_place) << "a file replaced is never written in part";
            }
            EXPECT_TRUE(failed == 0 || failed == 1);
            // A second link still names the file it named.
            for (const auto& [name, linked] :
                 {std::pair{"m", start.main_linked}, std::pair{"c", start.beside_linked}}) {
                if (!linked) continue;
                EXPECT_EQ(status_of(d / name).st_ino, status_of(d / (std::string(name) + "2")).st_ino);
            }
            std::vector<std::string> left;
            for (const std::string& name : names_in(d.path))
                if (name != "m" && name != "c" && name != "m2" && name != "c2") left.push_back(name);
            EXPECT_LE(left.size(), call == SysCall::unlink ? 1u : 0u) << (left.empty() ? "" : left[0]);
        }
    EXPECT_GT(cases, 20);
}

// Saves of one pair by many processes at once: each replaces the pair whole,
// so that the pair left is one save's, and nothing else is left.
TEST(SavingPairs, ConcurrentSavesLeaveOneSavesPair)
{
    Folder d;
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> savers;
    for (int i = 0; i < 50; i++) {
        const pid_t child = fork();
        if (child == 0) {
            // All start at once.
            close(go[1]);
            char c;
            if (read(go[0], &c, 1) != 0) _exit(98);
            const PairFiles p{"main " + std::to_string(i) + " " + std::string(size_t(i) * 997, 'm'),
                              "beside " + std::to_string(i) + " " + std::string(size_t(50 - i) * 997, 'b')};
            int failed;
            _exit(save_pair(d, i % 2, p, &failed));
        }
        ASSERT_GT(child, 0);
        savers.push_back(child);
    }
    close(go[0]);
    close(go[1]);
    for (const pid_t child : savers) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == save_written);
    }
    const PairState now = pair_state(d);
    ASSERT_TRUE(now.main && now.beside);
    const std::string run = now.main->substr(5, now.main->find(' ', 5) - 5);
    const int i = std::stoi(run);
    EXPECT_EQ(*now.main, "main " + run + " " + std::string(size_t(i) * 997, 'm'));
    EXPECT_EQ(*now.beside, "beside " + run + " " + std::string(size_t(50 - i) * 997, 'b'));
    names_are(d, {"c", "m"});
}

} // namespace

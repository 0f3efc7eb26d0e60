#include "io/save_file.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fstream>
#else
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "io/file_info.h"
#include "io/read_file.h"
#include "io/save_calls.h"

#include <sys/file.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif
#endif

namespace vistrel {

namespace {

#if !defined(_WIN32)
// A second descriptor of fd, closed on exec. Through the kernel on Linux:
// the C library's fcntl binds fcntl64 at GLIBC_2.28 in 32-bit builds with
// 64-bit offsets, newer than any MATLAB's system need have.
int duplicate_fd(int fd)
{
#if defined(__linux__)
    return static_cast<int>(syscall(SYS_fcntl, fd, F_DUPFD_CLOEXEC, 0));
#else
    return fcntl(fd, F_DUPFD_CLOEXEC, 0);
#endif
}
#endif

struct Bytes {
    const void* data;
    size_t len;
};

int send_bytes(void* context, ImageSink sink, void* sink_context)
{
    const Bytes& b = *static_cast<const Bytes*>(context);
    return sink(sink_context, b.data, b.len);
}

} // namespace

SaveResult save_block(const char* path, const void* data, size_t len)
{
    Bytes b{data, len};
    return save_file(path, send_bytes, &b);
}

#ifdef _WIN32

// Windows: the content goes to a new file beside the target, written through
// an output file stream and flushed to disk, and only then moved over the
// target. The target must be a file that can be opened for writing, or absent.

namespace {

// A new, empty file beside `dest`; its name (malloc'd) in *tmp. false when
// none can be created.
bool create_beside(const char* dest, char** tmp)
{
    const char* end = dest;
    for (const char* p = dest; *p; p++)
        if (*p == '/' || *p == '\\' || *p == ':') end = p + 1;
    const size_t dir = static_cast<size_t>(end - dest);
    const size_t room = dir + 64;
    char* name = static_cast<char*>(malloc(room));
    if (!name) return false;
    for (int attempt = 0; attempt < 100; attempt++) {
        memcpy(name, dest, dir);
        snprintf(name + dir, room - dir, ".vistrel-%lu-%lu-%d.tmp", static_cast<unsigned long>(GetCurrentProcessId()),
                 static_cast<unsigned long>(GetTickCount()), attempt);
        const HANDLE h = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            *tmp = name;
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    free(name);
    return false;
}

// Each piece of the content goes into the stream, which buffers it.
int to_stream(void* context, const void* data, size_t len)
{
    std::ofstream& out = *static_cast<std::ofstream*>(context);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(len));
    return out.fail() ? -1 : 0;
}

} // namespace

SaveResult save_file(const char* target, FileContent content, void* context)
{
    // As open(2) refuses it.
    if (!target[0]) {
        errno = ENOENT;
        return save_cannot_open;
    }
    // Probed without creating or truncating; a directory or a device is no
    // file to write.
    const HANDLE probe = CreateFileA(target, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        const bool is_file = GetFileType(probe) == FILE_TYPE_DISK;
        CloseHandle(probe);
        if (!is_file) return save_cannot_open;
    } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
        return save_cannot_open;
    }

    char* tmp = nullptr;
    if (!create_beside(target, &tmp)) return save_cannot_open;
    std::ofstream out(tmp, std::ios::out | std::ios::binary | std::ios::trunc);
    bool ok = content(context, to_stream, &out) == 0;
    out.close();
    ok = ok && !out.fail();
    if (ok) {
        // The stream cannot sync, so the closed file is flushed through a handle.
        const HANDLE h = CreateFileA(tmp, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ok = h != INVALID_HANDLE_VALUE && FlushFileBuffers(h);
        if (h != INVALID_HANDLE_VALUE) ok = CloseHandle(h) && ok;
    }
    ok = ok && MoveFileExA(tmp, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok) DeleteFileA(tmp);
    free(tmp);
    return ok ? save_written : save_cannot_write;
}

SaveResult save_files(const SavePart* parts, int nparts, int main, int* failed)
{
    for (int i = 0; i < nparts; i++)
        if (!parts[i].path[0]) {
            *failed = i;
            return save_cannot_open;
        }
    // One after the other, the file the main one names first.
    for (int k = 0; k < nparts; k++) {
        const int i = k == nparts - 1 ? main : k < main ? k : k + 1;
        *failed = i;
        const SaveResult r = save_file(parts[i].path, parts[i].content, parts[i].context);
        // The files lie in one folder: one that takes no file is the main
        // file's failure, as where the main file's is looked at first.
        if (r == save_cannot_open) *failed = main;
        if (r != save_written) return r;
    }
    return save_written;
}

#else

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

namespace {

// What the kernel follows at most, so a loop of links ends the same way.
constexpr int max_links = 40;
// Names of our temporary files: .vistrel-<pid>-<nanoseconds>-<number>.tmp
// (the process id only keeps apart the names of saves made at one moment),
// and of the lock of a target, .vistrel-<16 hex digits of its name>.lock.
constexpr char temp_prefix[] = ".vistrel-";
constexpr char temp_suffix[] = ".tmp";
constexpr char lock_suffix[] = ".lock";
constexpr size_t temp_name_size = 80;

int open_at(int dirfd, const char* name, int flags, mode_t mode = 0)
{
    return save_calls.open(dirfd, name, flags | O_CLOEXEC, mode);
}

void close_fd(int& fd)
{
    if (fd >= 0) save_calls.close(fd);
    fd = -1;
}

// Takes an advisory lock, waiting for it; false when the file system keeps
// none (the save then goes on without).
bool lock(int fd, int operation = LOCK_EX)
{
    int r;
    while ((r = save_calls.flock(fd, operation)) != 0 && errno == EINTR) {
    }
    return r == 0;
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The length of the directory part of `path`, its last slash included.
size_t directory_length(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash ? static_cast<size_t>(slash - path) + 1 : 0;
}

// The folder that holds `path` as a malloc'd name of the folder itself (not
// of a link to it): "dir/." or ".".
char* folder_of(const char* path)
{
    const size_t dir = directory_length(path);
    char* name = static_cast<char*>(malloc(dir + 2));
    if (!name) return nullptr;
    memcpy(name, path, dir);
    memcpy(name + dir, ".", 2);
    return name;
}

// Whether a link is one the kernel refuses to follow where its protection
// of shared folders (fs.protected_symlinks) is on: in a sticky folder anyone
// may write, owned neither by the one following nor by the folder's owner.
// Such a link may have been planted by another user to turn the save to a
// file of the saver's; it is refused whether the protection is on or not,
// since the save resolves links itself.
bool planted_link(const struct stat& link, const struct stat& folder)
{
    const bool shared = (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
    return shared && link.st_uid != geteuid() && link.st_uid != folder.st_uid;
}

// The file `path` names at the end of its symbolic links, dangling ones
// included, as a new malloc'd string: saving through a link writes the file
// it points to, and a link to a file not yet made makes that file. Null when
// the links loop, a link is refused (planted_link) or memory runs out.
char* follow_links(const char* path)
{
    char* current = strdup(path);
    for (int i = 0; current && i <= max_links; i++) {
        struct stat st;
        // Anything that is no link (or cannot be looked at) is the target.
        if (file_status(AT_FDCWD, current, &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        if (i == max_links) break;
        char* folder = folder_of(current);
        struct stat in;
        const bool followed = folder && file_status(AT_FDCWD, folder, &in) == 0 && !planted_link(st, in);
        free(folder);
        if (!followed) break;
        // Some file systems report no length for a link.
        const size_t room = (st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0) + 4096;
        char* link = static_cast<char*>(malloc(room));
        const ssize_t n = link ? readlink(current, link, room) : -1;
        if (n < 0 || static_cast<size_t>(n) >= room) {
            free(link);
            break;
        }
        link[n] = 0;
        if (link[0] == '/') {
            free(current);
            current = link;
            continue;
        }
        // A relative link counts from the directory of the link itself.
        const size_t dir = directory_length(current);
        char* joined = static_cast<char*>(malloc(dir + static_cast<size_t>(n) + 1));
        if (joined) {
            memcpy(joined, current, dir);
            memcpy(joined + dir, link, static_cast<size_t>(n) + 1);
        }
        free(link);
        free(current);
        current = joined;
    }
    free(current);
    return nullptr;
}

// Opens the directory that holds `path`; -1 when it cannot be. A folder
// that may be written but not listed is still a place for a new file.
int open_directory(const char* path)
{
    char* name = folder_of(path);
    if (!name) return -1;
    int fd = open_at(AT_FDCWD, name, O_RDONLY | O_DIRECTORY);
#ifdef O_PATH
    if (fd < 0 && errno == EACCES) fd = open_at(AT_FDCWD, name, O_PATH | O_DIRECTORY);
#endif
    free(name);
    return fd;
}

// Writes all of `len` bytes, across short writes and interruptions; adds
// what was written to *done when given.
bool write_all(int fd, const void* data, size_t len, size_t* done = nullptr)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    while (len > 0) {
        const ssize_t n = save_calls.write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
        if (done) *done += static_cast<size_t>(n);
    }
    return true;
}

int to_fd(void* context, const void* data, size_t len)
{
    return write_all(*static_cast<const int*>(context), data, len) ? 0 : -1;
}

// The content gathered into one malloc'd block.
struct Gathered {
    unsigned char* data;
    size_t len, capacity;
    bool no_memory;
};

int to_memory(void* context, const void* data, size_t len)
{
    Gathered& g = *static_cast<Gathered*>(context);
    if (len > g.capacity - g.len) {
        size_t capacity = g.capacity ? g.capacity : 64 * 1024;
        while (capacity - g.len < len) {
            if (capacity > SIZE_MAX / 2) {
                g.no_memory = true;
                return -1;
            }
            capacity *= 2;
        }
        unsigned char* grown = static_cast<unsigned char*>(realloc(g.data, capacity));
        if (!grown) {
            g.no_memory = true;
            return -1;
        }
        g.data = grown;
        g.capacity = capacity;
    }
    if (len) memcpy(g.data + g.len, data, len);
    g.len += len;
    return 0;
}

// A new name of our temporary-file pattern in `name`: the time, and a
// number counted in the process, since a clock may give one time twice.
void temporary_name(char (&name)[temp_name_size])
{
    static std::atomic<unsigned> made{0};
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    snprintf(name, sizeof name, "%s%ld-%ld-%u%s", temp_prefix, static_cast<long>(getpid()),
             static_cast<long>(ts.tv_nsec), made++, temp_suffix);
}

// A new file in the folder `dir`, made with `mode` (less the umask), open
// for reading and writing and locked; its name in `name`. -1 with errno set
// when none can be made.
int create_beside(int dir, mode_t mode, char (&name)[temp_name_size])
{
    for (int attempt = 0; attempt < 100; attempt++) {
        temporary_name(name);
        const int fd = open_at(dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
        if (fd < 0) {
            if (errno != EEXIST && errno != EINTR) return -1;
            continue;
        }
        // Locked while it lives. A save tidying the folder may have taken
        // it for a left-over in the moment before the lock: then its name
        // is gone, and another is made.
        lock(fd);
        struct stat mine, named;
        if (file_status(fd, nullptr, &mine) == 0 && file_status(dir, name, &named) == 0 && same_file(mine, named))
            return fd;
        save_calls.close(fd);
    }
    errno = EEXIST;
    return -1;
}

// The digits at *p; false when there are none.
bool take_number(const char*& p)
{
    if (*p < '0' || *p > '9') return false;
    for (int n = 0; *p >= '0' && *p <= '9'; p++)
        if (++n > 19) return false;
    return true;
}

// Whether a name is of our temporary-file pattern, or a lock's.
bool is_temporary(const char* name)
{
    if (strncmp(name, temp_prefix, sizeof temp_prefix - 1) != 0) return false;
    const char* p = name + sizeof temp_prefix - 1;
    if (strlen(p) == 16 + sizeof lock_suffix - 1 && strcmp(p + 16, lock_suffix) == 0) {
        for (int i = 0; i < 16; i++)
            if (!((p[i] >= '0' && p[i] <= '9') || (p[i] >= 'a' && p[i] <= 'f'))) return false;
        return true;
    }
    if (!take_number(p) || *p++ != '-' || !take_number(p) || *p++ != '-' || !take_number(p)) return false;
    return strcmp(p, temp_suffix) == 0;
}

// Removes the temporary files (and locks) a save that was killed left in
// the directory: only regular files of our naming patterns, of our own user,
// made before this save began, that no save holds locked. (A process id
// would tell nothing: a live save in another PID namespace has one that is
// unknown here, or another process's.)
void remove_stale_temporaries(int dirfd, const struct timespec& start)
{
    int fd = open_at(dirfd, ".", O_RDONLY | O_DIRECTORY);
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        close_fd(fd);
        return;
    }
    const uid_t me = geteuid();
    while (const struct dirent* e = readdir(d)) {
        if (!is_temporary(e->d_name)) continue;
        struct stat st;
        if (file_status(dirfd, e->d_name, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me) continue;
        const bool older = st.st_mtim.tv_sec < start.tv_sec ||
                           (st.st_mtim.tv_sec == start.tv_sec && st.st_mtim.tv_nsec < start.tv_nsec);
        if (!older) continue;
        int f = open_at(dirfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
        if (f < 0) continue;
        // Taken only when no one holds it, and only while it is the file looked at.
        struct stat held;
        if (lock(f, LOCK_EX | LOCK_NB) && file_status(f, nullptr, &held) == 0 && same_file(held, st))
            save_calls.unlink(dirfd, e->d_name);
        close_fd(f);
    }
    closedir(d);
}

// The content written over the open file `fd` itself: the file keeps its
// identity, links and all. (Its O_NONBLOCK does nothing to a regular file or
// a device that always takes what it is given.)
SaveResult write_in_place(int fd, const struct stat& st, const Gathered& g)
{
    const bool regular = S_ISREG(st.st_mode);
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
    // Room reserved before a byte changes, where the file system can: a full
    // disk then leaves the file as it was.
    if (regular && g.len > 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(g.len)) != 0 &&
        (errno == ENOSPC || errno == EDQUOT))
        return save_cannot_write;
#endif
    size_t done = 0;
    bool ok = !regular || lseek(fd, 0, SEEK_SET) == 0;
    ok = ok && write_all(fd, g.data, g.len, &done);
    ok = ok && (!regular || (save_calls.ftruncate(fd, static_cast<off_t>(g.len)) == 0 && save_calls.fsync(fd) == 0));
    if (ok) return save_written;
    return done > 0 ? save_partly_written : save_cannot_write;
}

bool refused(int e)
{
    return e == EPERM || e == EACCES || e == EBUSY || e == EXDEV || e == EROFS;
}

// One file of a save: where it goes, what is there, and its new content.
struct Target {
    const SavePart* part;
    char* path;       // the file at the end of the links (malloc'd)
    const char* base; // its name in its folder
    int dir;          // its folder
    int fd;           // the existing file, open for writing; -1 when there is none
    struct stat st;   // its status
    bool exists;
    bool in_place; // written over the existing file itself, from memory
    // Replacing: the new file beside, under its own name while it has one,
    // held open (and so locked) until it takes the file's.
    char tmp[temp_name_size];
    bool has_tmp;
    int tmp_fd;
    // The old file of the file beside the main one, kept until the main file
    // is in place: a second name (`moved` when the file system takes no
    // second link, so the old file left its name for it), or, in place, its
    // bytes.
    char backup[temp_name_size];
    bool has_backup, moved;
    Gathered bytes, old;
    bool kept_old;
    // The main file's lock: a file beside named for it (lock_name), or, in a
    // folder that takes no new file, the existing file itself (lock -1).
    char lock_name[temp_name_size];
    int lock;
};

void target_init(Target& t, const SavePart* part)
{
    memset(&t, 0, sizeof t);
    t.part = part;
    t.dir = t.fd = t.tmp_fd = t.lock = -1;
}

// Closes what a target holds and frees it; its new file, if it still has a
// name of its own, is removed.
void target_free(Target& t)
{
    if (t.has_tmp) save_calls.unlink(t.dir, t.tmp);
    t.has_tmp = false;
    close_fd(t.tmp_fd);
    close_fd(t.fd);
    if (t.lock >= 0) {
        // Removed while held: a save waiting on it finds, once it has it,
        // that it names no file, and makes its own.
        struct stat mine, named;
        if (file_status(t.lock, nullptr, &mine) == 0 && file_status(t.dir, t.lock_name, &named) == 0 &&
            same_file(mine, named))
            save_calls.unlink(t.dir, t.lock_name);
        close_fd(t.lock);
    }
    close_fd(t.dir);
    free(t.path);
    t.path = nullptr;
    free(t.bytes.data);
    free(t.old.data);
    t.bytes = t.old = Gathered{};
}

// Finds where the target goes: the file at the end of its links, and its
// folder.
SaveResult resolve(Target& t)
{
    t.path = follow_links(t.part->path);
    if (!t.path) return save_cannot_open;
    t.base = t.path + directory_length(t.path);
    t.dir = *t.base ? open_directory(t.path) : -1;
    return t.dir >= 0 ? save_written : save_cannot_open;
}

// What is there now: save_written when it can be saved (nothing has changed
// yet). *changed when the file changed while it was looked at (another save
// put its new file there): then it is looked at again.
SaveResult probe(Target& t, bool* changed)
{
    close_fd(t.fd);
    t.exists = t.in_place = *changed = false;
    // Opened for writing without creating or truncating, through the links
    // as the kernel follows them, so that its own protection holds as well;
    // O_NONBLOCK keeps a FIFO from hanging the call.
    t.fd = open_at(AT_FDCWD, t.part->path, O_WRONLY | O_NONBLOCK);
    const int opened = errno;
    struct stat named;
    const int found = file_status(t.dir, t.base, &named);
    const int looked = errno;
    if (t.fd < 0) {
        if (opened != ENOENT) return save_cannot_open;
        *changed = found == 0;
        return found != 0 && looked == ENOENT ? save_written : save_cannot_open;
    }
    // The file opened must be the one the links were found to name.
    if (file_status(t.fd, nullptr, &t.st) != 0) return save_cannot_open;
    if (found != 0 || !same_file(t.st, named)) {
        *changed = true;
        return save_cannot_open;
    }
    t.exists = true;
    // Other hard links, or a device such as /dev/null: a new file would
    // break what the name is. A FIFO or a block device is no file to save.
    t.in_place = S_ISCHR(t.st.st_mode) || (S_ISREG(t.st.st_mode) && t.st.st_nlink > 1);
    return S_ISREG(t.st.st_mode) || S_ISCHR(t.st.st_mode) ? save_written : save_cannot_open;
}

// resolve and probe, looked at again (a few times) while what is there
// changes under the look.
SaveResult open_target(Target& t)
{
    for (int attempt = 0;; attempt++) {
        SaveResult r = resolve(t);
        bool changed = false;
        if (r == save_written) r = probe(t, &changed);
        if (!changed || attempt == 100) return r;
        target_free(t);
        target_init(t, t.part);
    }
}

// The lock beside the target in its folder, made for it: its descriptor, or
// -1 when the folder takes no such file or keeps no locks. The file is
// removed by the save that holds it as it ends (target_free): a save that
// waited on it finds, once it has it, that the name is gone, and goes on to
// the next one.
int lock_beside(Target& t)
{
    // FNV-1a of the file's name.
    uint64_t h = 0xcbf29ce484222325ull;
    for (const char* p = t.base; *p; p++)
        h = (h ^ static_cast<unsigned char>(*p)) * 0x100000001b3ull;
    snprintf(t.lock_name, sizeof t.lock_name, "%s%016llx%s", temp_prefix, static_cast<unsigned long long>(h),
             lock_suffix);
    // (Bounded, for a file system whose files are not the same file each
    // time they are looked at.)
    for (int attempt = 0; attempt < 1000; attempt++) {
        // Readable by all, so that saves by other users can lock it too.
        int fd = open_at(t.dir, t.lock_name, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0644);
        if (fd < 0) return -1;
        const bool locked = lock(fd);
        struct stat mine, named;
        const bool named_so = file_status(fd, nullptr, &mine) == 0 && file_status(t.dir, t.lock_name, &named) == 0 &&
                              same_file(mine, named);
        if (locked && named_so) return fd;
        // A file system that keeps no locks has no use for the file.
        if (!locked && named_so) save_calls.unlink(t.dir, t.lock_name);
        close_fd(fd);
        if (!locked) return -1;
    }
    return -1;
}

// The target looked at under the lock that serializes saves of one file,
// taken first: only a device (which is not locked) is told apart before.
// Where the folder takes no file for the lock, the existing file's own lock
// serves: a save that waited on it may find the name taken by another file
// meanwhile (the save it waited for put its new file there), and looks
// again.
SaveResult open_locked(Target& t)
{
    for (int attempt = 0;; attempt++) {
        SaveResult r = resolve(t);
        if (r != save_written) return r;
        struct stat named;
        const bool device = file_status(t.dir, t.base, &named) == 0 && !S_ISREG(named.st_mode);
        t.lock = device ? -1 : lock_beside(t);
        bool changed = false;
        r = probe(t, &changed);
        const bool again = changed && attempt < 100;
        if (!again && (t.lock >= 0 || r != save_written || !t.exists || !S_ISREG(t.st.st_mode))) return r;
        if (!again) {
            if (!lock(t.fd) || attempt == 100) return r;
            struct stat now;
            if (file_status(t.dir, t.base, &named) == 0 && file_status(t.fd, nullptr, &now) == 0 &&
                same_file(now, named)) {
                t.st = now;
                t.in_place = now.st_nlink > 1;
                return r;
            }
        }
        target_free(t);
        target_init(t, t.part);
    }
}

// The content, where it will be written from: a new file beside, whole and
// synced, with the old file's owner and mode before its first byte; or, for
// writing in place, memory.
SaveResult prepare(Target& t)
{
    if (!t.in_place) {
        // No one but the owner may open the new file (with the old file's
        // mode from the start where that is no wider): an open made while a
        // wider mode allowed it would read the content later written. A new
        // file's mode is what the umask leaves of 0644 either way.
        t.tmp_fd = create_beside(t.dir, t.exists ? t.st.st_mode & 0600 : 0644, t.tmp);
        if (t.tmp_fd < 0) {
            // A folder that takes no new file: the existing one is written in place.
            if (!t.exists || !(errno == EACCES || errno == EPERM || errno == EROFS)) return save_cannot_open;
            t.in_place = true;
        }
        t.has_tmp = t.tmp_fd >= 0;
    }
    if (t.in_place) {
        if (t.part->content(t.part->context, to_memory, &t.bytes) == 0) return save_written;
        return t.bytes.no_memory ? save_no_memory : save_cannot_write;
    }
    bool ok = true;
    if (t.exists) {
        // Owner and group kept where allowed: root keeps another user's file
        // that user's, a user may keep a group of his. The mode is set after,
        // since a change of owner clears the set-id bits.
        if (save_calls.fchown(t.tmp_fd, t.st.st_uid, t.st.st_gid) != 0 &&
            save_calls.fchown(t.tmp_fd, static_cast<uid_t>(-1), t.st.st_gid) != 0) {
            // The new file keeps our user and group.
        }
        ok = save_calls.fchmod(t.tmp_fd, t.st.st_mode & 07777) == 0;
    }
    ok = ok && t.part->content(t.part->context, to_fd, &t.tmp_fd) == 0;
    ok = ok && save_calls.fsync(t.tmp_fd) == 0;
    // Closed, so that a failure it reports fails the save, but held open
    // through a second descriptor, which keeps the lock.
    const int held = ok ? duplicate_fd(t.tmp_fd) : -1;
    ok = save_calls.close(t.tmp_fd) == 0 && ok && held >= 0;
    t.tmp_fd = held;
    return ok ? save_written : save_cannot_write;
}

// The new file's content into memory, to be written in place after all.
SaveResult load_new_file(Target& t)
{
    struct stat st;
    if (file_status(t.tmp_fd, nullptr, &st) != 0 || st.st_size < 0) return save_cannot_write;
    const size_t n = static_cast<size_t>(st.st_size);
    t.bytes.data = static_cast<unsigned char*>(malloc(n ? n : 1));
    if (!t.bytes.data) return save_no_memory;
    t.bytes.len = t.bytes.capacity = n;
    return read_at(t.tmp_fd, t.bytes.data, n, 0) ? save_written : save_cannot_write;
}

// The old file's bytes, so that a file written in place can be put back.
// A device has none to keep; a file that cannot be read cannot be put back.
void keep_old_bytes(Target& t)
{
    t.kept_old = !S_ISREG(t.st.st_mode);
    if (t.kept_old) return;
    int fd = open_at(t.dir, t.base, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    struct stat st;
    if (fd >= 0 && file_status(fd, nullptr, &st) == 0 && same_file(st, t.st) &&
        read_open_file(fd, static_cast<size_t>(st.st_size), 0, &t.old.data) == 0) {
        t.old.len = t.old.capacity = static_cast<size_t>(st.st_size);
        t.kept_old = true;
    }
    close_fd(fd);
}

// The old file kept under a second name while the new one takes its name.
bool keep_aside(Target& t)
{
    // Locked through the old file's own descriptor, so that a save tidying
    // the folder leaves the second name alone.
    lock(t.fd);
    for (int attempt = 0; attempt < 100; attempt++) {
        temporary_name(t.backup);
        if (save_calls.link(t.dir, t.base, t.dir, t.backup) == 0) return t.has_backup = true;
        if (errno == EEXIST || errno == EINTR) continue;
        // A file system without hard links: the old file gives its name up
        // for a moment.
        if (save_calls.rename(t.dir, t.base, t.dir, t.backup) != 0) return false;
        return t.has_backup = t.moved = true;
    }
    return false;
}

// Puts the target's new content in place of its file; `keep` keeps the old
// file so that it can be put back (put_back).
SaveResult commit(Target& t, bool keep)
{
    if (!t.in_place) {
        if (keep && t.exists && !keep_aside(t)) return save_cannot_write;
        if (save_calls.rename(t.dir, t.tmp, t.dir, t.base) == 0) {
            t.has_tmp = false;
            return save_written;
        }
        const int e = errno;
        if (t.has_backup) {
            // The old file keeps its name (a second one left over is tidied
            // later, as a killed save's).
            if (t.moved && save_calls.rename(t.dir, t.backup, t.dir, t.base) != 0) return save_partly_written;
            if (!t.moved) save_calls.unlink(t.dir, t.backup);
            t.has_backup = false;
        }
        // A refused rename (over another user's file in a sticky folder, or
        // a file mounted on its own): written in place after all.
        if (!t.exists || !refused(e)) return save_cannot_write;
        const SaveResult r = load_new_file(t);
        if (r != save_written) return r;
        t.in_place = true;
    }
    if (keep) keep_old_bytes(t);
    return write_in_place(t.fd, t.st, t.bytes);
}

// The file beside as it was before commit(t, true), after the main file
// failed; false when that could not be done.
bool put_back(Target& t)
{
    if (t.in_place) return t.kept_old && write_in_place(t.fd, t.st, t.old) == save_written;
    if (t.has_backup) {
        if (save_calls.rename(t.dir, t.backup, t.dir, t.base) != 0) return false;
        t.has_backup = false;
        return true;
    }
    // There was none.
    return save_calls.unlink(t.dir, t.base) == 0;
}

bool same_folder(const Target& a, const Target& b)
{
    struct stat sa, sb;
    return file_status(a.dir, nullptr, &sa) == 0 && file_status(b.dir, nullptr, &sb) == 0 && same_file(sa, sb);
}

// The old files' second names dropped, then the renames made durable and
// each folder a file was renamed in tidied, once.
void finish(Target* t, int n, const struct timespec& start)
{
    for (int i = 0; i < n; i++) {
        if (t[i].has_backup) save_calls.unlink(t[i].dir, t[i].backup);
        t[i].has_backup = false;
    }
    for (int i = 0; i < n; i++) {
        if (t[i].in_place) continue;
        save_calls.fsync(t[i].dir);
        bool tidied = false;
        for (int j = 0; j < i; j++)
            tidied = tidied || (!t[j].in_place && same_folder(t[j], t[i]));
        if (!tidied) remove_stale_temporaries(t[i].dir, start);
    }
}

} // namespace

SaveResult save_files(const SavePart* parts, int nparts, int main, int* failed)
{
    *failed = 0;
    for (int i = 0; i < nparts; i++)
        if (!parts[i].path[0]) {
            // No name: refused before any content is made, as open(2)
            // refuses it.
            *failed = i;
            errno = ENOENT;
            return save_cannot_open;
        }
    if (nparts < 1 || nparts > 2 || main < 0 || main >= nparts) return save_cannot_open;
    // Temporary files left by saves that began before this one may be
    // removed. Files are dated by the coarse clock: one made after this
    // moment is never dated before it.
    struct timespec start;
#ifdef CLOCK_REALTIME_COARSE
    clock_gettime(CLOCK_REALTIME_COARSE, &start);
#else
    clock_gettime(CLOCK_REALTIME, &start);
#endif
    Target t[2];
    for (int i = 0; i < nparts; i++)
        target_init(t[i], &parts[i]);
    const int other = nparts == 2 ? 1 - main : -1;

    // The lock first, then what is there.
    *failed = main;
    SaveResult r = open_locked(t[main]);
    if (r == save_written && other >= 0) {
        *failed = other;
        r = open_target(t[other]);
    }
    for (int i = 0; i < nparts && r == save_written; i++) {
        *failed = i;
        r = prepare(t[i]);
    }
    // Nothing has changed yet. The file beside takes its name first, keeping
    // its old file; then the main file, and the old file beside comes back
    // if that fails.
    if (r == save_written && other >= 0) {
        *failed = other;
        r = commit(t[other], true);
    }
    if (r == save_written) {
        *failed = main;
        r = commit(t[main], false);
        if (r != save_written && other >= 0 && !put_back(t[other])) {
            *failed = other;
            r = save_partly_written;
        }
    }
    if (r == save_written) finish(t, nparts, start);
    if (other >= 0) target_free(t[other]);
    // A file written in place that fails as it closes may not have taken
    // every byte. The main file's lock goes last.
    if (t[main].in_place && t[main].fd >= 0) {
        const bool closed = save_calls.close(t[main].fd) == 0;
        t[main].fd = -1;
        if (!closed && r == save_written) {
            *failed = main;
            r = save_partly_written;
        }
    }
    target_free(t[main]);
    return r;
}

SaveResult save_file(const char* path, FileContent content, void* context)
{
    const SavePart part{path, content, context};
    int failed;
    return save_files(&part, 1, 0, &failed);
}

#endif

} // namespace vistrel

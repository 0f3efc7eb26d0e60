// The tests' hook on the system calls of a save (io/save_calls.h). While a
// FailingCalls is in place, every call a save makes is counted by its kind,
// and the ones it was told to fail fail with the error number given, as the
// system's would: the call does nothing (a failed close still releases its
// descriptor, as Linux's does). A hook may run before every call, for a test
// that looks at the folder at each step of a save.
#ifndef VISTREL_TESTS_FAILING_CALLS_H
#define VISTREL_TESTS_FAILING_CALLS_H

#include <cerrno>
#include <cstdint>
#include <functional>
#include <vector>

#include "io/save_calls.h"

enum class SysCall { open, write, fsync, close, rename, link, unlink, fchmod, fchown, flock, ftruncate };
constexpr int nsyscalls = 11;

inline const char* syscall_name(SysCall c)
{
    static const char* const names[nsyscalls] = {"open",   "write",  "fsync",  "close", "rename",   "link",
                                                 "unlink", "fchmod", "fchown", "flock", "ftruncate"};
    return names[static_cast<int>(c)];
}

struct Fault {
    SysCall call;
    uint64_t at; // which call of its kind fails, from 1; 0 for every one
    int error;
};

class FailingCalls {
  public:
    FailingCalls()
    {
        active() = this;
        vistrel::save_calls = table();
    }
    ~FailingCalls()
    {
        vistrel::save_calls = vistrel::system_save_calls;
        active() = nullptr;
    }
    FailingCalls(const FailingCalls&) = delete;
    FailingCalls& operator=(const FailingCalls&) = delete;

    void fail(SysCall call, uint64_t at, int error) { faults.push_back({call, at, error}); }
    // The calls of a kind made so far, failed ones included.
    uint64_t made(SysCall call) const { return counts[static_cast<int>(call)]; }
    // How many calls failed on purpose.
    int fired() const { return nfired; }

    // Run before every call.
    std::function<void(SysCall)> before;

  private:
    std::vector<Fault> faults;
    uint64_t counts[nsyscalls] = {};
    int nfired = 0;

    static FailingCalls*& active()
    {
        static FailingCalls* a = nullptr;
        return a;
    }

    // Counts the call; true (errno set) when it is to fail.
    static bool fails(SysCall call)
    {
        FailingCalls* f = active();
        if (!f) return false;
        if (f->before) f->before(call);
        const uint64_t n = ++f->counts[static_cast<int>(call)];
        for (const Fault& x : f->faults)
            if (x.call == call && (x.at == 0 || x.at == n)) {
                f->nfired++;
                errno = x.error;
                return true;
            }
        return false;
    }

    static vistrel::SaveCalls table()
    {
        return {
            [](int d, const char* n, int flags, mode_t m) {
                return fails(SysCall::open) ? -1 : vistrel::system_save_calls.open(d, n, flags, m);
            },
            [](int fd, const void* p, size_t n) -> ssize_t {
                return fails(SysCall::write) ? -1 : vistrel::system_save_calls.write(fd, p, n);
            },
            [](int fd) { return fails(SysCall::fsync) ? -1 : vistrel::system_save_calls.fsync(fd); },
            [](int fd) {
                if (!fails(SysCall::close)) return vistrel::system_save_calls.close(fd);
                const int e = errno;
                vistrel::system_save_calls.close(fd);
                errno = e;
                return -1;
            },
            [](int fd, const char* a, int td, const char* b) {
                return fails(SysCall::rename) ? -1 : vistrel::system_save_calls.rename(fd, a, td, b);
            },
            [](int fd, const char* a, int td, const char* b) {
                return fails(SysCall::link) ? -1 : vistrel::system_save_calls.link(fd, a, td, b);
            },
            [](int d, const char* n) { return fails(SysCall::unlink) ? -1 : vistrel::system_save_calls.unlink(d, n); },
            [](int fd, mode_t m) { return fails(SysCall::fchmod) ? -1 : vistrel::system_save_calls.fchmod(fd, m); },
            [](int fd, uid_t u, gid_t g) {
                return fails(SysCall::fchown) ? -1 : vistrel::system_save_calls.fchown(fd, u, g);
            },
            [](int fd, int op) { return fails(SysCall::flock) ? -1 : vistrel::system_save_calls.flock(fd, op); },
            [](int fd, off_t n) {
                return fails(SysCall::ftruncate) ? -1 : vistrel::system_save_calls.ftruncate(fd, n);
            },
        };
    }
};

#endif

#include "threads/threads.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#if defined(__linux__)
#include <sys/syscall.h>
#endif
#endif

// The plug-ins run in any MATLAB since glibc 2.17, where the thread
// functions live in libpthread at their first versions; glibc 2.34 moved
// them into libc under new ones and keeps the old as well. Bound at the old
// versions, the plug-in finds them in either. The sanitizers' runtimes catch
// thread creation by the plain names, so their builds keep those.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VISTREL_PLAIN_THREAD_NAMES 1
#endif
#endif
#if !defined(VISTREL_PLAIN_THREAD_NAMES)
#if defined(__x86_64__)
__asm__(".symver pthread_create, pthread_create@GLIBC_2.2.5");
__asm__(".symver pthread_join, pthread_join@GLIBC_2.2.5");
__asm__(".symver pthread_sigmask, pthread_sigmask@GLIBC_2.2.5");
#elif defined(__i386__)
__asm__(".symver pthread_create, pthread_create@GLIBC_2.1");
__asm__(".symver pthread_join, pthread_join@GLIBC_2.0");
__asm__(".symver pthread_sigmask, pthread_sigmask@GLIBC_2.0");
#endif
#endif
#endif

namespace vistrel {

namespace {

// The cores this process may run on; 1 when that cannot be told.
unsigned usable_cores()
{
#if defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
    unsigned n = 0;
    for (; process; process &= process - 1)
        n++;
    return n ? n : 1;
#elif defined(__linux__)
    // The system call itself: its answer is the kernel's mask, whatever the
    // C library's wrapper version.
    unsigned long mask[1024 / (8 * sizeof(unsigned long))] = {};
    const long got = syscall(SYS_sched_getaffinity, 0, sizeof mask, mask);
    if (got <= 0) return 1;
    unsigned n = 0;
    for (long i = 0; i < got / long(sizeof(unsigned long)); i++)
        for (unsigned long m = mask[i]; m; m &= m - 1)
            n++;
    return n ? n : 1;
#else
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? unsigned(n) : 1;
#endif
}

// A count from 1 to most_threads, all digits; 0 for anything else.
unsigned thread_count(const char* text)
{
    if (!text || !*text) return 0;
    unsigned n = 0;
    for (const char* c = text; *c; c++) {
        if (*c < '0' || *c > '9') return 0;
        n = n * 10 + unsigned(*c - '0');
        if (n > most_threads) return 0;
    }
    return n;
}

struct Loop {
    ItemFn work;
    void* context;
    size_t items;
    size_t next; // the next item not yet taken
};

struct Worker {
    Loop* loop;
    unsigned number;
};

void take_items(Loop& loop, unsigned worker)
{
    for (;;) {
        const size_t i = __atomic_fetch_add(&loop.next, 1, __ATOMIC_RELAXED);
        if (i >= loop.items) return;
        loop.work(loop.context, i, worker);
    }
}

#if defined(_WIN32)
using Thread = HANDLE;

DWORD WINAPI worker_main(void* arg)
{
    const Worker* w = static_cast<const Worker*>(arg);
    take_items(*w->loop, w->number);
    return 0;
}

bool start_thread(Thread& t, Worker* w)
{
    t = CreateThread(nullptr, 0, worker_main, w, 0, nullptr);
    return t != nullptr;
}

void join_thread(Thread t)
{
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
}
#else
using Thread = pthread_t;

void* worker_main(void* arg)
{
    const Worker* w = static_cast<const Worker*>(arg);
    take_items(*w->loop, w->number);
    return nullptr;
}

bool start_thread(Thread& t, Worker* w)
{
    return pthread_create(&t, nullptr, worker_main, w) == 0;
}

void join_thread(Thread t)
{
    pthread_join(t, nullptr);
}
#endif

} // namespace

unsigned default_threads()
{
    if (const unsigned n = thread_count(getenv("VISTREL_THREADS"))) return n;
    const unsigned cores = usable_cores();
    return cores < thread_cap ? cores : thread_cap;
}

unsigned threads_to_use(unsigned asked)
{
    if (asked == 0) return default_threads();
    return asked < most_threads ? asked : most_threads;
}

unsigned run_items(unsigned threads, size_t items, ItemFn work, void* context)
{
    Loop loop{work, context, items, 0};
    if (threads > most_threads) threads = most_threads;
    if (size_t(threads) > items) threads = unsigned(items);
    Thread thread[most_threads];
    Worker worker[most_threads];
    unsigned started = 0;
    if (threads > 1) {
#if !defined(_WIN32)
        // The workers take no signal meant for the process: the host's
        // handlers run on its own threads, as they would without ours.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
#endif
        for (unsigned i = 1; i < threads; i++) {
            worker[started] = {&loop, i};
            if (!start_thread(thread[started], &worker[started])) break;
            started++;
        }
#if !defined(_WIN32)
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
#endif
    }
    take_items(loop, 0);
    for (unsigned i = 0; i < started; i++)
        join_thread(thread[i]);
    return started + 1;
}

} // namespace vistrel

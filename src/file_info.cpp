#include "file_info.h"

#include <cerrno>

#include <sys/stat.h>

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
#include <unistd.h>

#include <sys/syscall.h>
#endif

int file_info(int fd, FileInfo* info)
{
#if defined(__linux__) && defined(__x86_64__)
    // glibc's struct stat is the kernel's on x86-64.
    struct stat st;
    if (syscall(SYS_fstat, fd, &st) != 0) return -1;
#elif defined(__linux__) && defined(__i386__)
    // On i386 the kernel's stat64 is glibc's struct stat64.
    struct stat64 st;
    if (syscall(SYS_fstat64, fd, &st) != 0) return -1;
#else
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
#endif
    if (st.st_size < 0) {
        errno = EOVERFLOW;
        return -1;
    }
    info->size = static_cast<uint64_t>(st.st_size);
    info->regular = S_ISREG(st.st_mode);
    info->permissions = static_cast<unsigned>(st.st_mode & 07777);
    return 0;
}

// Reading a file: what each failure of an open or a read records (what
// failed, the system's reason, where), and the message a reader gives of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "fixtures.h"
#include "io/open_file.h"
#include "io/read_file.h"
#include "model/native_file.h"

#include <sys/stat.h>
#include <sys/syscall.h>

using namespace vistrel;

// A read of a disk that fails, or of a file that is cut while it is read,
// needs a broken disk or another process's timing: the reads are made to
// fail here instead, from byte fail_from on, when fail_with is set (an error
// number, or -1 for the file's end).
namespace {
int fail_with = 0;
off_t fail_from = 0;

ssize_t failing_pread(int fd, void* buf, size_t n, off_t offset)
{
    if (fail_with && offset >= fail_from) {
        if (fail_with < 0) return 0;
        errno = fail_with;
        return -1;
    }
    // No further than the failure, as a disk gives what it read first.
    if (fail_with && offset + off_t(n) > fail_from) n = size_t(fail_from - offset);
    return syscall(SYS_pread64, fd, buf, n, offset);
}
} // namespace

extern "C" ssize_t pread(int fd, void* buf, size_t n, off_t offset)
{
    return failing_pread(fd, buf, n, offset);
}

extern "C" ssize_t pread64(int fd, void* buf, size_t n, off_t offset)
{
    return failing_pread(fd, buf, n, offset);
}

namespace {

std::string logged(const ReadError& e, const std::string& name = "NAME")
{
    captured_log().clear();
    log_read_error(capture_log, name.c_str(), e);
    return captured_log();
}

// Failures the system gives of itself, each as it is recorded and said.
struct ReadFailure {
    const char* what;
    std::function<ReadError()> fail;
    ReadError want;
    const char* message;
};

void PrintTo(const ReadFailure& c, std::ostream* os)
{
    *os << c.what;
}

std::string file_of(const std::string& name, size_t size)
{
    const std::string path = temp_dir() + "/" + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        if (ftruncate(fd, off_t(size)) != 0) ADD_FAILURE() << path;
        close(fd);
    }
    return path;
}

ReadError open_error(const std::string& path, uint64_t max_size = UINT64_MAX)
{
    ReadError e{};
    int fd;
    uint64_t size;
    if (open_input_file(path.c_str(), max_size, &fd, &size, &e) == open_ok) close(fd);
    return e;
}

ReadError read_error(const std::string& path, int flags, size_t n, uint64_t offset)
{
    ReadError e{};
    const int fd = open(path.c_str(), flags);
    std::string buf(n, '\0');
    EXPECT_FALSE(read_at(fd, buf.data(), n, offset, &e));
    close(fd);
    return e;
}

class ReadFailures : public testing::TestWithParam<ReadFailure> {};

TEST_P(ReadFailures, SayWhatFailedWhereAndWhy)
{
    const ReadFailure& c = GetParam();
    const ReadError e = c.fail();
    EXPECT_EQ(e.step, c.want.step);
    EXPECT_EQ(e.error, c.want.error) << strerror(e.error);
    EXPECT_EQ(e.offset, c.want.offset);
    EXPECT_EQ(e.size, c.want.size);
    EXPECT_EQ(e.limit, c.want.limit);
    EXPECT_EQ(logged(e), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Io, ReadFailures,
    testing::Values(ReadFailure{"NoSuchFile",
                                [] { return open_error("/nonexistent/x"); },
                                {read_step_open, ENOENT, 0, 0, 0},
                                "Cannot open file: NAME (No such file or directory)\n"},
                    ReadFailure{"UnderAFile",
                                [] { return open_error(file_of("plain", 1) + "/x"); },
                                {read_step_open, ENOTDIR, 0, 0, 0},
                                "Cannot open file: NAME (Not a directory)\n"},
                    ReadFailure{"Folder",
                                [] { return open_error(temp_dir()); },
                                {read_step_not_regular, 0, 0, 0, 0},
                                "Not a regular file: NAME\n"},
                    ReadFailure{"LargerThanTheLimit",
                                [] { return open_error(file_of("big", 5000), 4096); },
                                {read_step_too_large, 0, 0, 5000, 4096},
                                "Cannot read file: NAME (5000 bytes, over the limit of 4096)\n"},
                    ReadFailure{"ReadOfAFileOpenOnlyForWriting",
                                [] { return read_error(file_of("written", 8192), O_WRONLY, 100, 4096); },
                                {read_step_read, EBADF, 4096, 0, 0},
                                "Cannot read file: NAME (at byte 4096: Bad file descriptor)\n"},
                    ReadFailure{"ReadOfAFolder",
                                [] { return read_error(temp_dir(), O_RDONLY, 10, 0); },
                                {read_step_read, EISDIR, 0, 0, 0},
                                "Cannot read file: NAME (at byte 0: Is a directory)\n"},
                    // The file ends before the bytes asked for: it was cut since its
                    // size was known.
                    ReadFailure{"ReadPastTheEnd",
                                [] { return read_error(file_of("short", 100), O_RDONLY, 150, 50); },
                                {read_step_ended, 0, 100, 200, 0},
                                "Cannot read file: NAME (at byte 100: the file ended before byte 200)\n"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ReadWholeFile, SaysWhatFailed)
{
    unsigned char* data;
    size_t size;
    ReadError e{};
    EXPECT_EQ(read_whole_file("/nonexistent/x", 0, &data, &size, UINT64_MAX, &e), open_failed);
    EXPECT_EQ(logged(e), "Cannot open file: NAME (No such file or directory)\n");
    EXPECT_EQ(read_whole_file(file_of("big", 5000).c_str(), 0, &data, &size, 4096, &e), open_too_large);
    EXPECT_EQ(logged(e), "Cannot read file: NAME (5000 bytes, over the limit of 4096)\n");
}

// The native reader says why a file could not be read before the loader
// says that it was not: a disk failing at byte 4096, a file cut there.
TEST(NativeFileRead, SaysWhatFailedAndWhere)
{
    Vistrel m;
    LayerContent l{"many"};
    for (int i = 0; i < 1000; i++)
        l.vertices.push_back({float(i), 0, 0});
    add_layer(m, l);
    const Bytes image = image_of(m);
    ASSERT_GT(image.size(), 8192u);
    TempFile f("failing.vsl", image);
    const struct {
        int with;
        std::string message;
    } cases[] = {
        {EIO, "Cannot read file: " + f.path + " (at byte 4096: Input/output error)\n"},
        {-1, "Cannot read file: " + f.path + " (at byte 4096: the file ended before byte " +
                 std::to_string(image.size()) + ")\n"},
    };
    // Read whole, as a model of few layers is, and straight into its arrays,
    // which gives up on the failed read and reads it whole after all.
    NativeReadOptions direct;
    direct.direct_min_size = 0;
    direct.direct_bytes_per_layer = 1;
    for (const NativeReadOptions& options : {NativeReadOptions{}, direct})
        for (const auto& c : cases) {
            captured_log().clear();
            fail_with = c.with;
            fail_from = 4096;
            std::unique_ptr<Vistrel> back(read_native_file(f.path.c_str(), capture_log, options));
            fail_with = 0;
            EXPECT_EQ(back, nullptr);
            EXPECT_EQ(captured_log(), c.message) << options.direct_min_size;
        }
    // Nothing fails: read as it is.
    captured_log().clear();
    std::unique_ptr<Vistrel> back(read_native_file(f.path.c_str(), capture_log));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(image_of(*back), image);
}

} // namespace

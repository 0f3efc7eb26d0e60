// Runs a fuzz target's entry over files and folders of inputs, without
// libFuzzer: the normal build replays corpora with it, under valgrind too.
//   replay_<target> [--costs] PATH...
// With --costs it also tells the worst time and allocator bytes per input
// byte (the input's own copy not counted), where the build counts them.
#include <dirent.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

#if __has_include("failing_alloc.h") && defined(VISTREL_REPLAY_COSTS)
#include "failing_alloc.h"
#define VISTREL_COUNT_ALLOCATIONS 1
#else
#define VISTREL_COUNT_ALLOCATIONS 0
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

size_t replayed = 0;

// The worst of one measure per input byte, and the input that gave it.
struct Worst {
    double per_byte = 0;
    double value = 0;
    size_t size = 0;
    std::string path;
    void take(double v, size_t n, const std::string& p)
    {
        const double r = v / double(n ? n : 1);
        if (r > per_byte) *this = Worst{r, v, n, p};
    }
    void print(const char* what, const char* unit) const
    {
        if (!path.empty())
            printf("worst %s: %.3g %s per input byte (%.3g %s for %zu bytes: %s)\n", what, per_byte, unit, value, unit,
                   size, path.c_str());
    }
};
bool costs = false;
// Measured over inputs of at least this size, where a fixed cost per call
// no longer dominates.
constexpr size_t measured_from = 1024;
Worst worst_time, worst_peak, worst_asked;

void replay(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        DIR* d = opendir(path.c_str());
        if (!d) return;
        std::vector<std::string> names;
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
        for (const std::string& n : names)
            replay(path + "/" + n);
        return;
    }
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A copy of its own size, so that a read past the input is seen.
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
#if VISTREL_COUNT_ALLOCATIONS
    const AllocationCounts before = start_counting();
#endif
    const auto start = std::chrono::steady_clock::now();
    LLVMFuzzerTestOneInput(data.data(), data.size());
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    replayed++;
    if (costs && data.size() >= measured_from) {
        worst_time.take(ns, data.size(), path);
#if VISTREL_COUNT_ALLOCATIONS
        const AllocationCost spent = counted_since(before);
        worst_peak.take(double(spent.peak), data.size(), path);
        worst_asked.take(double(spent.asked), data.size(), path);
#endif
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--costs") == 0)
            costs = true;
        else
            replay(argv[i]);
    }
    printf("%zu inputs replayed\n", replayed);
    if (costs) {
        worst_time.print("time", "ns");
        worst_peak.print("peak memory", "bytes");
        worst_asked.print("allocation", "bytes");
    }
    return 0;
}

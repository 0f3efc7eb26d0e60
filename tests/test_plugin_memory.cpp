// The plug-ins when one of their own allocations fails: for each k, the k-th
// allocation made by the plug-in's code fails (the runtime's and the C
// library's own allocations never do). No crash, one message, no result, no
// file, and nothing leaked. The allocations are counted by replacing the C
// library's allocator in this program; sanitizer builds, which replace it
// themselves, leave this test out.
#include <gtest/gtest.h>
#include <link.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "fixtures.h"
#include "mex_support.h"

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

namespace {

// The code of the loaded plug-ins.
struct Range {
    uintptr_t lo, hi;
};
Range plugin_code[8];
int nplugin_code = 0;

bool armed = false;
size_t fail_at = 0, counted = 0;

bool from_plugin(void* caller)
{
    const auto at = reinterpret_cast<uintptr_t>(caller);
    for (int i = 0; i < nplugin_code; i++)
        if (at >= plugin_code[i].lo && at < plugin_code[i].hi) return true;
    return false;
}

bool fails(void* caller)
{
    if (!armed || !from_plugin(caller)) return false;
    return ++counted == fail_at;
}

int find_plugin_code(struct dl_phdr_info* info, size_t, void*)
{
    const std::string name = info->dlpi_name ? info->dlpi_name : "";
    if (name.find(VISTREL_MEX_SUFFIX) == std::string::npos) return 0;
    for (int i = 0; i < info->dlpi_phnum && nplugin_code < 8; i++) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X))
            plugin_code[nplugin_code++] = {info->dlpi_addr + ph.p_vaddr, info->dlpi_addr + ph.p_vaddr + ph.p_memsz};
    }
    return 0;
}

} // namespace

extern "C" void* malloc(size_t n)
{
    return fails(__builtin_return_address(0)) ? nullptr : __libc_malloc(n);
}

extern "C" void* calloc(size_t n, size_t size)
{
    return fails(__builtin_return_address(0)) ? nullptr : __libc_calloc(n, size);
}

extern "C" void* realloc(void* p, size_t n)
{
    return fails(__builtin_return_address(0)) ? nullptr : __libc_realloc(p, n);
}

extern "C" void free(void* p)
{
    __libc_free(p);
}

namespace {

namespace fs = std::filesystem;

class PluginMemory : public testing::Test {
  protected:
    void SetUp() override
    {
        if (nplugin_code == 0) {
            loader_plugin();
            saver_plugin();
            dl_iterate_phdr(find_plugin_code, nullptr);
        }
        ASSERT_GT(nplugin_code, 0);
        dir = temp_dir() + "/plugin-memory";
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        fs::remove_all(dir);
        EXPECT_EQ(mexhost_live_arrays(), 0u);
    }

    // Runs `attempt` with the k-th allocation failing, for k = 1, 2, ... until
    // a call makes fewer than k; that k. `attempt` makes the call and then
    // asks failed() whether an allocation failed in it.
    template <typename F> size_t sweep(F attempt)
    {
        for (size_t k = 1;; k++) {
            fail_at = k;
            counted = 0;
            armed = true;
            attempt(k);
            armed = false;
            if (counted < k) return k;
        }
    }
    static bool failed()
    {
        armed = false;
        return counted >= fail_at;
    }

    std::string dir;
};

// One message, nothing written; the message says what ran out where the
// plug-in's own allocation failed, the writing's message where the file's did.
TEST_F(PluginMemory, SaverFailingAtEachAllocation)
{
    std::unique_ptr<Vistrel> m(make_full_model());
    Array obj = object_of(*m, "full.vsl");
    // What the saved file must hold: the model without its textures.
    const Bytes image = image_of(*m);
    std::unique_ptr<Vistrel> without_textures(Vistrel::unserialize(image.data(), image.size()));
    for (int32_t i = 0; i < without_textures->nlayers; i++) {
        without_textures->layers[i]->hastexture = 0;
        memset(without_textures->layers[i]->texturefile, 0, sizeof without_textures->layers[i]->texturefile);
    }
    const std::string target = dir + "/out.vsl";
    bool said_memory = false;
    auto attempt = [&](size_t k) {
        const std::string printed = save(obj.get(), target);
        if (!failed()) {
            EXPECT_EQ(printed, "");
            EXPECT_EQ(read_file_bytes(target), image_of(*without_textures));
            fs::remove(target);
            return;
        }
        EXPECT_TRUE(printed == "Not enough memory to convert the model\n" || printed == "Cannot open output file\n" ||
                    printed == "Cannot write output file: \"" + target + "\"\n")
            << k << ": " << printed;
        said_memory = said_memory || printed == "Not enough memory to convert the model\n";
        EXPECT_FALSE(fs::exists(target)) << k;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 0) << k;
    };
    EXPECT_GT(sweep(attempt), 5u);
    EXPECT_TRUE(said_memory);
    const size_t before = mallinfo2().uordblks;
    sweep(attempt);
    EXPECT_LT(mallinfo2().uordblks, before + 4096);
}

// No result and at least one message; a name that cannot be copied says so.
TEST_F(PluginMemory, LoaderFailingAtEachAllocation)
{
    std::unique_ptr<Vistrel> m(make_full_model());
    TempFile native("memory.vsl", image_of(*m));
    const Array whole = load(native.path).out;
    bool said_memory = false;
    auto attempt = [&](size_t k) {
        Call c = load(native.path);
        if (!failed()) {
            expect_same_value(c.out.get(), whole.get());
            return;
        }
        EXPECT_EQ(c.out, nullptr) << k;
        EXPECT_FALSE(c.printed.empty()) << k;
        EXPECT_EQ(c.printed.back(), '\n') << k;
        said_memory = said_memory || c.printed == "Not enough memory to convert the model\n";
    };
    EXPECT_GT(sweep(attempt), 2u);
    EXPECT_TRUE(said_memory);
    const size_t before = mallinfo2().uordblks;
    sweep(attempt);
    EXPECT_LT(mallinfo2().uordblks, before + 4096);
}

} // namespace

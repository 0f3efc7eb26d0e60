// The plug-ins when one of their own allocations fails: for each k, the k-th
// allocation made by the plug-in's code fails (the runtime's and the C
// library's own allocations never do). No crash, one error, no result, no
// file, and nothing leaked.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "failing_alloc.h"
#include "fixtures.h"
#include "mex_support.h"

namespace {

namespace fs = std::filesystem;

class PluginMemory : public testing::Test {
  protected:
    void SetUp() override
    {
        // Loaded before the first watch, which finds their code.
        loader_plugin();
        saver_plugin();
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
            AllocWatch w(int64_t(k) - 1, VISTREL_MEX_SUFFIX);
            watch = &w;
            attempt(k);
            w.stop();
            watch = nullptr;
            if (w.asked() < int64_t(k)) return k;
        }
    }
    bool failed()
    {
        watch->stop();
        return watch->failed();
    }

    std::string dir;
    AllocWatch* watch = nullptr;
};

// One error, nothing written; the error says what ran out where the plug-in's
// own allocation failed, the writing's message where the file's did.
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
        // The writing's messages may add the system's reason.
        const std::string memory = error_outcome("vistrel:memory", "Not enough memory to convert the model\n");
        const std::string open = error_outcome("vistrel:write", "Cannot open output file: \"" + target + "\"");
        const std::string write = error_outcome("vistrel:write", "Cannot write output file: \"" + target + "\"");
        EXPECT_TRUE(printed == memory || printed.rfind(open, 0) == 0 || printed.rfind(write, 0) == 0)
            << k << ": " << printed;
        EXPECT_EQ(printed.back(), '\n') << k;
        said_memory = said_memory || printed == memory;
        EXPECT_FALSE(fs::exists(target)) << k;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 0) << k;
    };
    EXPECT_GT(sweep(attempt), 5u);
    EXPECT_TRUE(said_memory);
    const long long before = allocated_bytes();
    sweep(attempt);
    EXPECT_LT(allocated_bytes(), before + 4096);
}

// No result and an error; a name that cannot be copied says so.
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
        EXPECT_TRUE(c.raised) << k;
        EXPECT_FALSE(c.error.empty()) << k;
        EXPECT_TRUE(c.error_id == "vistrel:memory" || c.error_id == "vistrel:read") << k << ": " << c.error_id;
        said_memory =
            said_memory || (c.error_id == "vistrel:memory" && c.error == "Not enough memory to convert the model");
    };
    EXPECT_GT(sweep(attempt), 2u);
    EXPECT_TRUE(said_memory);
    const long long before = allocated_bytes();
    sweep(attempt);
    EXPECT_LT(allocated_bytes(), before + 4096);
}

} // namespace

// The glTF reader over a whole .gltf or .glb held in memory, then over the
// same bytes as a file with a buffer file beside it that URIs may name
// ("b.bin"): where the bytes read from memory, the file gives the same model,
// as no buffer in a file was needed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "reader_gltf/gltf.h"

#include <sys/stat.h>

using namespace vistrel;

namespace {

// The buffer file's bytes: distinct floats and small indices alike.
constexpr size_t beside_size = 4096;

const std::string& folder()
{
    static const std::string dir = [] {
        const std::string d = scratch_dir() + "/gltf";
        mkdir(d.c_str(), 0700);
        unsigned char bytes[beside_size];
        for (size_t i = 0; i < beside_size; i++)
            bytes[i] = static_cast<unsigned char>(i % 7 == 3 ? 0x3F : i % 5);
        write_scratch(d + "/b.bin", bytes, beside_size);
        return d;
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Nodes can place a mesh many times over: kept within the bound
    // check_model holds every reader to.
    const GltfOptions options{.max_placed = int64_t(size / 2)};
    GLTF* memory = new GLTF(nullptr, options);
    memory->setlog(quiet_log);
    const int from_memory = memory->read_buffer(data, size, nullptr);
    if (from_memory == 0) check_model(*memory, size);

    const std::string path = folder() + "/m.gltf";
    write_scratch(path, data, size);
    GLTF* file = new GLTF(nullptr, options);
    file->setlog(quiet_log);
    const int from_file = file->read_file(path.c_str());
    if (from_file == 0) check_model(*file, size + beside_size);
    if (from_memory == 0 && (from_file != 0 || !same_image(*memory, *file)))
        fuzz_fail("the file gives another model than its bytes");
    delete file;
    delete memory;
    return 0;
}

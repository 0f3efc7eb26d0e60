// The reader choice by name and content, and the read it leads to, as the
// loader and the command-line tool make them. The first byte picks the name
// the rest of the input is saved under; the folder is the current one, so
// that names of four characters or fewer are tried too.
#include <strings.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "formats/content.h"
#include "formats/formats.h"
#include "fuzz_support.h"
#include "model/mesh_layers.h"
#include "model/names.h"

using namespace vistrel;

namespace {

const char* const names[] = {"m.3ds", "M.3DS", "m.Dxf",     "m.vsl", "m.VSL", ".3ds",  ".vsl",  "m",
                             "ab",    "m.bin", "m.3ds.bak", "3ds",   "m.dxf", "x.vsl", "dxf",   "mdl",
                             "m.3dS", "m.stl", "m.PLY",     "m.off", ".stl",  "stl",   "m.obj", "m.glb"};

// The mesh readers name a layer the file leaves unnamed by the file's stem,
// which bytes in memory have none of: `file`'s name is `memory`'s, or the
// stem where that is empty, or the stem joined to it.
bool same_but_the_stem(const Vistrel& file, Vistrel& memory, const char* name)
{
    if (file.nlayers != memory.nlayers) return false;
    char stem[name_size];
    file_stem(name, stem);
    for (int32_t i = 0; i < file.nlayers; i++) {
        char* m = memory.layers[i]->name;
        char joined[name_size];
        if (*m) join_names(joined, stem, m);
        const char* f = file.layers[i]->name;
        if (strcmp(f, m) != 0 && !(*m == 0 && strcmp(f, stem) == 0) && !(*m && strcmp(f, joined) == 0)) return false;
        copy_name(memory.layers[i]->name, f);
    }
    return true;
}
constexpr size_t nnames = sizeof names / sizeof *names;

bool judged_by_reader(Format format)
{
    for (size_t i = 0; i < nmodel_formats; i++)
        if (model_formats[i].format == format) return model_formats[i].reader_judges;
    return false;
}

// Whether the content test of `format`'s row takes the bytes: content may
// pass more than one format's test (a binary DXF of 84 bytes is an empty
// binary STL by its size), and a file's name picks among those.
bool taken_by(Format format, const uint8_t* c, size_t n)
{
    for (size_t i = 0; i < nmodel_formats; i++)
        if (model_formats[i].format == format && model_formats[i].sniff(c, n < sniff_length ? n : sniff_length, n))
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (chdir(scratch_dir().c_str()) != 0) fuzz_fail("cannot enter the scratch folder");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const char* name = names[data[0] % nnames];
    const bool missing = data[0] >= 0xF0; // no file at all
    unlink(name);
    if (!missing) write_scratch(name, data + 1, size - 1);

    const Format reader = choose_format(name);
    const size_t n = strlen(name);
    bool by_name = false;
    for (const char* ext : {".3ds", ".dxf", ".vsl", ".stl", ".ply", ".off", ".obj", ".glb"})
        by_name |= n > 4 && strcasecmp(name + n - 4, ext) == 0;
    // A name is chosen by without opening the file; only sniffing opens it.
    if (!by_name && missing && reader != format_unknown) fuzz_fail("a missing file was sniffed");
    const uint8_t* c = data + 1;
    const size_t cn = size - 1;
    if (!by_name && !missing) {
        // The first bytes must choose as the same bytes in memory do.
        const Format sniffed = content_format(c, cn);
        if (reader != sniffed) fuzz_fail("the content chose another reader");
    }

    Vistrel* model = load_file(name, quiet_log);
    if (model) check_model(*model, size);
    // Content that is not what its name says is refused, not read, but where
    // the reader the name names judges it.
    if (model && !taken_by(reader, c, cn) && !judged_by_reader(reader)) fuzz_fail("content of another format was read");
    // The same bytes from memory, read as the file was: the same model.
    if (!missing && reader != format_unknown && taken_by(reader, c, cn)) {
        Vistrel* from_memory = load_memory(data + 1, size - 1, reader, quiet_log);
        if ((model != nullptr) != (from_memory != nullptr) && !(model && reader == format_gltf))
            fuzz_fail("the file and its bytes read differently");
        // An OBJ file's material files lie beside it, and a glTF file's
        // buffer files; bytes in memory have none, so only a text that names
        // none gives the same model.
        const bool materials = reader == format_obj && memmem(data + 1, size - 1, "mtllib", 6) != nullptr;
        const bool mesh =
            model && from_memory && (reader == format_stl || reader == format_ply || reader == format_off);
        if (mesh && !same_but_the_stem(*model, *from_memory, name))
            fuzz_fail("the file and its bytes named layers apart");
        if (model && from_memory && !materials && !same_image(*model, *from_memory))
            fuzz_fail("the file and its bytes gave other models");
        delete from_memory;
    }
    delete model;
    unlink(name);
    return 0;
}

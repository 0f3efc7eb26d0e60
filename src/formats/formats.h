// The table of model formats read: one row per format, with its extension,
// its content test and its readers. Adding a format is one row here and one
// reader folder.
#ifndef VISTREL_FORMATS_H
#define VISTREL_FORMATS_H

#include <cstddef>

#include "model/native_file.h"
#include "reader_3ds/c3ds.h"
#include "reader_dxf/dxf.h"
#include "reader_gltf/gltf.h"
#include "reader_obj/obj.h"
#include "reader_off/off.h"
#include "reader_ply/ply.h"
#include "reader_stl/stl.h"
#include "vistrel/read.h"

namespace vistrel {

// How each reader takes its input; tests and fuzzers change them so that
// every path of a reader runs on small inputs. Each defaults, so that one
// can be named alone: ReadOptions{.c3ds = {...}}.
struct ReadOptions {
    C3dsOptions c3ds = {};
    DxfOptions dxf = {};
    ObjOptions obj = {};
    GltfOptions gltf = {};
    PlyOptions ply = {};
    OffOptions off = {};
    NativeReadOptions native = {};
    // When not 0, the threads every reader reads a large file on, in place
    // of each reader's own setting.
    unsigned threads = 0;
};

// How many of a file's first bytes the content tests see.
constexpr size_t sniff_length = 4096;

struct ModelFormat {
    Format format;
    // The name's ending, compared with letter case ignored, for a name longer
    // than it.
    const char* extension;
    // Whether a file is this format's, by its first bytes (`n` of them: all
    // of a file shorter than sniff_length) and its whole size. A file is
    // read by the row its name's extension names when that row's test takes
    // it; a file its name names no row for, by the first row whose test
    // does, in order. A file no row takes is refused, with words for what it
    // looks like (describe_content).
    bool (*sniff)(const unsigned char* head, size_t n, uint64_t size);
    // Whether a file under this format's name that its test does not take
    // still goes to the reader, unless it is some other kind of file (an
    // image, an archive, ...): the mesh readers refuse what they cannot read
    // in words that say more than a test can (where a binary STL's count
    // disagrees with its size, which PLY header line is wrong).
    bool reader_judges;
    // What content this row's test takes looks like, for messages.
    const char* kind;
    // A new model from the file, reporting through `log`; null on failure.
    Vistrel* (*read_file)(const char* filename, LogFn log, const ReadOptions& options);
    // A new model from bytes in memory; null on failure.
    Vistrel* (*read_memory)(const unsigned char* bytes, size_t size, LogFn log, const ReadOptions& options);
};

extern const ModelFormat model_formats[];
extern const size_t nmodel_formats;

// load_file and load_memory with the readers' options given.
Vistrel* load_file(const char* filename, LogFn log, const ReadOptions& options);
Vistrel* load_memory(const void* bytes, size_t size, Format format, LogFn log, const ReadOptions& options);

// Words for a message about a file that is refused, from its first bytes
// (`n` of the file's `size`): "it is empty", "it looks like a PLY model",
// "it looks like a PNG image", ... "it looks like binary data".
struct ContentWords {
    char text[96];
};
ContentWords describe_content(const unsigned char* head, size_t n, uint64_t size);

} // namespace vistrel

#endif

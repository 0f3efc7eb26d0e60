// Reading models: from a file, or from bytes already in memory, in any format
// the library reads, chosen by the file's name or by its first bytes.
#ifndef VISTREL_READ_H
#define VISTREL_READ_H

#include <cstddef>

#include "model.h"

namespace vistrel {

enum Format : int {
    // choose_format: the file could not be opened to look at its first bytes;
    // load_memory: choose by the first bytes.
    format_unknown = -1,
    format_3ds,
    format_dxf,
    format_vsl,
    format_stl,
    format_obj,
    format_ply,
    format_gltf, // .gltf and .glb
    format_off,
};

// The format the file is taken for: by its name's ending (".3ds", ".dxf",
// ".vsl", ".stl", ".obj", ".ply", ".off", ".gltf", ".glb", letter case
// ignored) when the name is longer than it, else by its first bytes
// (format_unknown when no format's are).
VISTREL_API Format choose_format(const char* filename);
// The format of bytes by their first ones, or format_unknown.
VISTREL_API Format content_format(const void* bytes, size_t size);

// A new model from any model file, reporting through `log` (printf will do):
// null after "Error reading file: ..." on failure (with the system's reason
// where the file could not be opened). A file is read only when its first
// bytes are of the format its name names, or, when the name names none, of
// some format read here; other content is refused, the message naming what
// it looks like. The caller deletes the model.
VISTREL_API Vistrel* load_file(const char* filename, LogFn log);

// A new model from `size` bytes in memory holding a file of the given format
// (format_unknown: chosen by content_format), reporting through `log`; null
// after a message on failure. The bytes are only read, and need no padding.
VISTREL_API Vistrel* load_memory(const void* bytes, size_t size, Format format, LogFn log);

} // namespace vistrel

#endif

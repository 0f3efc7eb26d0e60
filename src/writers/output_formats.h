// Writers of the formats other tools read (OBJ with MTL, STL, PLY, glTF and
// GLB) beside the native .vsl image, chosen by the output file's extension.
//
// Every writer checks the whole model before its first byte, so that a
// refused model writes nothing. Its bytes go to a buffer that either holds
// the whole file (in memory) or streams it, block by block, into the save
// (save_files), which writes a file the way a user expects "overwrite this
// file" to behave, and a format's two files as one.
#ifndef VISTREL_OUTPUT_FORMATS_H
#define VISTREL_OUTPUT_FORMATS_H

#include <cstddef>

#include "io/save_file.h"
#include "vistrel/model.h"
#include "vistrel/write.h"
#include "writers/out_buffer.h"

namespace vistrel {

// Builds the files for `path` into `out`; 0, or -1 after one message
// through `log` (out then holds nothing to write).
using WriteFn = int(const Vistrel& model, const char* path, const WriteOptions& options, Output& out, LogFn log);

// A format written. A new one is its writer's file, the writer's name in the
// declaration beside the table (output_formats.cpp) and one row of it; the
// list of extensions in messages follows the table.
struct OutputFormatRow {
    // The name's ending, compared with letter case ignored.
    const char* extension;
    WriteFn* write;
    // For a format that writes a second file beside the named one: which of
    // the two is too large to hold in memory (the other, small, is built
    // whole by a first run); -1 for a format of one file.
    int large_file = -1;
    // The native image: the model as it is, lights included, which
    // write_file saves straight from the model (save_native).
    bool native = false;
    // WriteOptions::ascii gives other bytes (the text form of STL).
    bool takes_ascii = false;
};

extern const OutputFormatRow output_formats[];
extern const size_t noutput_formats;

// The row for `filename` by its extension, or null when no writer has it.
const OutputFormatRow* output_format_for(const char* filename);

// The native image saved the save plug-in's way (write_vsl.cpp): written as
// it is made, straight from the model; 0, or -1 after one message.
int save_native(const Vistrel& model, const char* path, const WriteOptions& options, LogFn log);

// The message for a file that could not be saved; 0 when it was, else -1.
int save_failed(SaveResult r, const char* path, LogFn log);

} // namespace vistrel

#endif

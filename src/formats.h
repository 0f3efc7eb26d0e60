// The table of model file formats the loader reads: one row per format,
// with its extension, its content test and its reader. Adding a format is
// one row here and one reader.
#ifndef VISTREL_FORMATS_H
#define VISTREL_FORMATS_H

#include <cstddef>

#include "vistrel.h"

// Which reader a file goes to, chosen by extension, then by content.
enum ModelReader { reader_3ds, reader_dxf, reader_native, reader_unopenable };

struct ModelFormat {
    ModelReader reader;
    // The name's last four characters, compared with letter case ignored.
    const char* extension;
    // Whether the file's first bytes (at most magic_length of them, `n` read)
    // are this format's; the rows are asked in order, and the last says yes
    // to anything.
    bool (*sniff)(const unsigned char* head, size_t n);
    // A new model from the file, reporting through `log`; null on failure.
    Vistrel* (*read)(const char* filename, LogFn log);
};

extern const ModelFormat model_formats[];
extern const size_t nmodel_formats;

// Picks the reader for `filename` as the loader plug-in does: by its last four
// characters (".3ds", ".dxf", ".vsl", case ignored) when the name is longer
// than four, else by the first bytes. reader_unopenable when sniffing could
// not open the file.
ModelReader choose_reader(const char* filename);

// Reads any model file the way the loader plug-in does, reporting through
// `log`; null after "Error reading file" on failure.
Vistrel* load_model(const char* filename, LogFn log);

#endif

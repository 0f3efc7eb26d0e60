#include "writers/output_formats.h"

#include <cctype>
#include <cstring>
#include <initializer_list>

namespace vistrel {

// The writers, each in a file of its own.
WriteFn write_vsl, write_obj, write_stl, write_ply, write_gltf, write_glb;

constexpr OutputFormatRow output_formats[] = {
    {.extension = ".vsl", .write = write_vsl, .native = true},
    {.extension = ".obj", .write = write_obj, .large_file = 0},
    {.extension = ".stl", .write = write_stl, .takes_ascii = true},
    {.extension = ".ply", .write = write_ply},
    {.extension = ".gltf", .write = write_gltf, .large_file = 1},
    {.extension = ".glb", .write = write_glb},
};
constexpr size_t noutput_formats = sizeof output_formats / sizeof output_formats[0];

namespace {

// Lays out the table's extensions for messages, ".vsl, .obj, ... or .glb",
// at `out` when given; their length.
constexpr size_t list_extensions(char* out)
{
    size_t at = 0;
    for (size_t i = 0; i < noutput_formats; i++) {
        const char* sep = i == 0 ? "" : i + 1 < noutput_formats ? ", " : " or ";
        for (const char* p : {sep, output_formats[i].extension})
            for (; *p; p++, at++)
                if (out) out[at] = *p;
    }
    return at;
}

// Made when the writers are compiled, so that no text needs keeping by hand.
struct ExtensionList {
    char text[list_extensions(nullptr) + 1];
};
constexpr ExtensionList extension_list = [] {
    ExtensionList l{};
    list_extensions(l.text);
    return l;
}();

} // namespace

const char* output_extensions()
{
    return extension_list.text;
}

const OutputFormatRow* output_format_for(const char* filename)
{
    const size_t n = strlen(filename);
    for (const OutputFormatRow& row : output_formats) {
        const size_t e = strlen(row.extension);
        if (n <= e || filename[n - e - 1] == '/') continue;
        bool same = true;
        for (size_t i = 0; i < e && same; i++)
            same = tolower(static_cast<unsigned char>(filename[n - e + i])) == row.extension[i];
        if (same) return &row;
    }
    return nullptr;
}

bool writes_extension(const char* filename)
{
    return output_format_for(filename) != nullptr;
}

namespace {

// One run of a writer for one of its files.
struct FileRun {
    const Vistrel& model;
    const OutputFormatRow& row;
    const char* filename;
    const WriteOptions& options;
    LogFn log;
    int file;  // the file being saved
    bool said; // the writer failed, and it said why
};

// Runs the writer with the file streaming into save_file's sink.
int file_content(void* context, ImageSink sink, void* sink_context)
{
    FileRun& run = *static_cast<FileRun*>(context);
    OutStream stream{sink, sink_context, false};
    Output out;
    output_init(out);
    out.streaming = true;
    out.saved = run.file;
    out.stream = &stream;
    if (run.row.write(run.model, run.filename, run.options, out, run.log) != 0) {
        run.said = !stream.failed;
        return -1;
    }
    const bool ok = run.file < out.nfiles && out_flush(out.files[run.file].bytes);
    output_free(out);
    return ok ? 0 : -1;
}

// A file built whole by the first run.
int built_content(void* context, ImageSink sink, void* sink_context)
{
    const OutBuffer& b = *static_cast<const OutBuffer*>(context);
    return sink(sink_context, b.data, b.len);
}

} // namespace

int save_failed(SaveResult r, const char* path, LogFn log)
{
    switch (r) {
    case save_written: return 0;
    case save_cannot_open: log("Cannot open output file: \"%s\"\n", path); break;
    case save_cannot_write: log("Cannot write output file: \"%s\"\n", path); break;
    case save_no_memory: log("Not enough memory to save the model\n"); break;
    case save_partly_written: log("The output file was only partly written: \"%s\"\n", path); break;
    }
    return -1;
}

int write_file(const Vistrel& model, const char* filename, const WriteOptions& options, LogFn log)
{
    const OutputFormatRow* row = output_format_for(filename);
    if (!row) return -2;
    if (row->native) return save_native(model, filename, options, log);
    // For two files, a first run checks the model (its messages come before
    // any file is touched), learns the files' names and builds the small
    // file; the large one is discarded, and a writer skips making its bytes.
    Output first;
    output_init(first);
    const int large = row->large_file < 0 ? 0 : row->large_file;
    int nfiles = 1;
    if (row->large_file >= 0) {
        first.streaming = true;
        first.held = 1 - large;
        if (row->write(model, filename, options, first, log) != 0) return -1;
        nfiles = first.nfiles;
    }
    // The large file streams from a second run of the writer, and is made
    // first; the two are saved as one (save_files), the main file (the one
    // named) last. A .gltf of no faces has no .bin: its one file is the
    // small one.
    FileRun run{model, *row, filename, options, log, large, false};
    SavePart parts[2];
    int nparts = 0, main = 0;
    for (const int i : {large, 1 - large}) {
        if (i >= nfiles) continue;
        if (i == 0) main = nparts;
        const char* path = row->large_file >= 0 ? first.files[i].path : filename;
        if (i == large)
            parts[nparts++] = {path, file_content, &run};
        else
            parts[nparts++] = {path, built_content, &first.files[i].bytes};
    }
    int failed = 0;
    const SaveResult r = save_files(parts, nparts, main, &failed);
    const int rc = run.said && parts[failed].context == &run ? -1 : save_failed(r, parts[failed].path, log);
    output_free(first);
    return rc;
}

} // namespace vistrel

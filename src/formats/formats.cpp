#include "formats/formats.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "io/open_file.h"

namespace vistrel {

namespace {

template <class Importer, class Options> Importer* new_importer(const Options& options, LogFn log, const char* source)
{
    Importer* model = new (std::nothrow) Importer(nullptr, options);
    if (!model) {
        log("Not enough memory to read file: %s\n", source);
        return nullptr;
    }
    model->setlog(log);
    return model;
}

// What a memory read names where a file read names its file.
constexpr const char* in_memory = "(bytes in memory)";

// An importer's read of a file: the importer made with its options from
// ReadOptions, deleted again when the read fails.
template <class Importer, auto options_of>
Vistrel* import_file(const char* filename, LogFn log, const ReadOptions& options)
{
    Importer* model = new_importer<Importer>(options.*options_of, log, filename);
    if (model && model->read_file(filename) == 0) return model;
    delete model;
    return nullptr;
}

Vistrel* read_3ds_memory(const unsigned char* bytes, size_t size, LogFn log, const ReadOptions& options)
{
    // The walk counts in 32-bit signed positions, as the file read does.
    if (size > size_t(INT_MAX)) {
        log("The file is too large: %s\n", in_memory);
        return nullptr;
    }
    C3DS* model = new_importer<C3DS>(options.c3ds, log, in_memory);
    if (model && model->read_buffer(bytes, int(size)) == 0) return model;
    if (model && model->ran_out_of_memory()) log("Not enough memory to read file: %s\n", in_memory);
    delete model;
    return nullptr;
}

Vistrel* read_dxf_memory(const unsigned char* bytes, size_t size, LogFn log, const ReadOptions& options)
{
    // Through the read window, as the file read takes its file: no copy of
    // the whole.
    DXF* model = new_importer<DXF>(options.dxf, log, in_memory);
    if (model && model->read_memory(bytes, size, in_memory) == 0) return model;
    delete model;
    return nullptr;
}

Vistrel* read_vsl_file(const char* filename, LogFn log, const ReadOptions& options)
{
    return read_native_file(filename, log, options.native);
}

Vistrel* read_vsl_memory(const unsigned char* bytes, size_t size, LogFn log, const ReadOptions& options)
{
    bool out_of_memory;
    Vistrel* model = unserialize_image(bytes, size, form224, &out_of_memory, options.native);
    if (!model && !out_of_memory) model = unserialize_image(bytes, size, form204, &out_of_memory, options.native);
    if (out_of_memory) log("Not enough memory to read file: %s\n", in_memory);
    return model;
}

// The 3DS main chunk's id, 0x4D4D.
bool is_3ds(const unsigned char* head, size_t n, uint64_t)
{
    return n >= 2 && head[0] == 0x4D && head[1] == 0x4D;
}

bool is_native(const unsigned char* head, size_t n, uint64_t)
{
    return n >= magic_length && memcmp(head, Vistrel::header(), magic_length) == 0;
}

// Text DXF has no magic: whatever no other format claims is read as DXF.
bool is_anything(const unsigned char*, size_t, uint64_t)
{
    return true;
}

} // namespace

// Sniffing asks the rows in this order.
const ModelFormat model_formats[] = {
    {format_3ds, ".3ds", is_3ds, import_file<C3DS, &ReadOptions::c3ds>, read_3ds_memory},
    {format_vsl, ".vsl", is_native, read_vsl_file, read_vsl_memory},
    {format_dxf, ".dxf", is_anything, import_file<DXF, &ReadOptions::dxf>, read_dxf_memory},
};
const size_t nmodel_formats = sizeof model_formats / sizeof model_formats[0];

namespace {

const ModelFormat* format_row(Format format)
{
    for (const ModelFormat& f : model_formats)
        if (f.format == format) return &f;
    return nullptr;
}

const ModelFormat* sniffed_row(const unsigned char* head, size_t n, uint64_t size)
{
    for (const ModelFormat& f : model_formats)
        if (f.sniff(head, n < sniff_length ? n : sniff_length, size)) return &f;
    return nullptr;
}

// Whether `name` ends in `extension` (case ignored) and is longer than it.
bool named_as(const char* name, size_t n, const char* extension)
{
    const size_t e = strlen(extension);
    if (n <= e) return false;
    for (size_t i = 0; i < e; i++)
        if (tolower(static_cast<unsigned char>(name[n - e + i])) != extension[i]) return false;
    return true;
}

// The format by the name, else by the first bytes; null after setting
// *opened when sniffing could not open the file.
const ModelFormat* choose_row(const char* filename, OpenResult* opened)
{
    *opened = open_ok;
    const size_t n = strlen(filename);
    for (const ModelFormat& f : model_formats)
        if (named_as(filename, n, f.extension)) return &f;

    unsigned char head[sniff_length];
    int fd;
    uint64_t size;
    *opened = open_input_file(filename, UINT64_MAX, &fd, &size);
    if (*opened != open_ok) return nullptr;
    size_t got = 0;
    while (got < sniff_length) {
        const auto r = read(fd, head + got, static_cast<unsigned>(sniff_length - got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    close(fd);
    return sniffed_row(head, got, size);
}

// The readers' options, each with ReadOptions::threads when that is set.
ReadOptions readers_options(const ReadOptions& options)
{
    ReadOptions o = options;
    if (options.threads) o.c3ds.threads = o.native.threads = options.threads;
    return o;
}

} // namespace

Format choose_format(const char* filename)
{
    OpenResult opened;
    const ModelFormat* f = choose_row(filename, &opened);
    return f ? f->format : format_unknown;
}

Format content_format(const void* bytes, size_t size)
{
    const ModelFormat* f = sniffed_row(static_cast<const unsigned char*>(bytes), size, size);
    return f ? f->format : format_unknown;
}

Vistrel* load_file(const char* filename, LogFn log, const ReadOptions& options)
{
    OpenResult opened;
    const ModelFormat* f = choose_row(filename, &opened);
    if (opened == open_not_regular) log("Not a regular file: %s\n", filename);
    Vistrel* model = f ? f->read_file(filename, log, readers_options(options)) : nullptr;
    if (!model) log("Error reading file: \"%s\"\n", filename);
    return model;
}

Vistrel* load_file(const char* filename, LogFn log)
{
    return load_file(filename, log, ReadOptions{});
}

Vistrel* load_memory(const void* bytes, size_t size, Format format, LogFn log, const ReadOptions& options)
{
    const auto* b = static_cast<const unsigned char*>(bytes);
    const ModelFormat* f = format == format_unknown ? sniffed_row(b, size, size) : format_row(format);
    return f ? f->read_memory(b, size, log, readers_options(options)) : nullptr;
}

Vistrel* load_memory(const void* bytes, size_t size, Format format, LogFn log)
{
    return load_memory(bytes, size, format, log, ReadOptions{});
}

} // namespace vistrel

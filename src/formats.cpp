/*
 * Turns a file name into a loaded model through one table of formats. The extension is tried
 * first; only when none matches is the file opened and its first bytes shown to each row in turn,
 * so the row that accepts anything must stay last. choose_reader stops at that choice, while
 * load_model passes the name, not the sniffed descriptor, to the row's reader.
 */
#include "formats.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>

#include "c3ds.h"
#include "dxf.h"
#include "open_file.h"

namespace {

template <class Importer> Vistrel* import_model(const char* filename, LogFn log)
{
    Importer* model = new (std::nothrow) Importer(nullptr);
    if (!model) {
        log("Not enough memory to read file: %s\n", filename);
        return nullptr;
    }
    model->setlog(log);
    // Zero means success, and the model is handed to the caller; any other result deletes it here.
    if (model->read_file(filename) == 0) return model;
    delete model;
    return nullptr;
}

// The 3DS main chunk's id, 0x4D4D.
bool is_3ds(const unsigned char* head, size_t n)
{
    return n >= 2 && head[0] == 0x4D && head[1] == 0x4D;
}

bool is_native(const unsigned char* head, size_t n)
{
    return n == magic_length && memcmp(head, Vistrel::header(), magic_length) == 0;
}

// Text DXF has no magic: whatever no other format claims is read as DXF.
bool is_anything(const unsigned char*, size_t)
{
    return true;
}

} // namespace

// Sniffing asks the rows in this order.
const ModelFormat model_formats[] = {
    {reader_3ds, ".3ds", is_3ds, import_model<C3DS>},
    {reader_native, ".vsl", is_native, read_native_file},
    {reader_dxf, ".dxf", is_anything, import_model<DXF>},
};
const size_t nmodel_formats = sizeof model_formats / sizeof model_formats[0];

namespace {

// The format by the name, else by the first bytes; null after setting
// *opened when sniffing could not open the file.
const ModelFormat* choose_format(const char* filename, OpenResult* opened)
{
    *opened = open_ok;
    const size_t n = strlen(filename);
    // For "a.3ds" n is 5 and the tail starts at index 1; a bare ".3ds" has n 4 and is sniffed
    // instead.
    if (n > 4) {
        char tail[5];
        for (size_t i = 0; i < 4; i++)
            tail[i] = static_cast<char>(tolower(static_cast<unsigned char>(filename[n - 4 + i])));
        tail[4] = 0;
        for (const ModelFormat& f : model_formats)
            if (strcmp(tail, f.extension) == 0) return &f;
    }

    unsigned char head[magic_length] = {};
    int fd;
    uint64_t size;
    *opened = open_input_file(filename, UINT64_MAX, &fd, &size);
    if (*opened != open_ok) return nullptr;
    size_t got = 0;
    // One read may return fewer bytes than asked, so it repeats until head is full. End of file or
    // an error stops it with got short, and an empty file falls through to DXF.
    while (got < magic_length) {
        const auto r = read(fd, head + got, static_cast<unsigned>(magic_length - got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    close(fd);
    for (const ModelFormat& f : model_formats)
        if (f.sniff(head, got)) return &f;
    return nullptr;
}

} // namespace

ModelReader choose_reader(const char* filename)
{
    OpenResult opened;
    const ModelFormat* f = choose_format(filename, &opened);
    return f ? f->reader : reader_unopenable;
}

Vistrel* load_model(const char* filename, LogFn log)
{
    OpenResult opened;
    const ModelFormat* f = choose_format(filename, &opened);
    // An extension match leaves opened at open_ok, so this message comes only after sniffing.
    if (opened == open_not_regular) log("Not a regular file: %s\n", filename);
    Vistrel* model = f ? f->read(filename, log) : nullptr;
    if (!model) log("Error reading file: \"%s\"\n", filename);
    return model;
}

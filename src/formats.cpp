#include "formats.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>

#include "c3ds.h"
#include "dxf.h"

#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

namespace {

template <class Importer> Vistrel* import_model(const char* filename, LogFn log)
{
    Importer* model = new (std::nothrow) Importer(nullptr);
    if (!model) {
        log("Not enough memory to read file: %s\n", filename);
        return nullptr;
    }
    model->setlog(log);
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

const ModelFormat* choose_format(const char* filename)
{
    const size_t n = strlen(filename);
    if (n > 4) {
        char tail[5];
        for (size_t i = 0; i < 4; i++)
            tail[i] = static_cast<char>(tolower(static_cast<unsigned char>(filename[n - 4 + i])));
        tail[4] = 0;
        for (const ModelFormat& f : model_formats)
            if (strcmp(tail, f.extension) == 0) return &f;
    }

    unsigned char head[magic_length] = {};
    const int fd = open(filename, O_RDONLY | O_BINARY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    size_t got = 0;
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
    const ModelFormat* f = choose_format(filename);
    return f ? f->reader : reader_unopenable;
}

Vistrel* load_model(const char* filename, LogFn log)
{
    const ModelFormat* f = choose_format(filename);
    Vistrel* model = f ? f->read(filename, log) : nullptr;
    if (!model) log("Error reading file: \"%s\"\n", filename);
    return model;
}

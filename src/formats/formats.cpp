#include "formats/formats.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "formats/content.h"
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

// What an importer says once it has read a model file: a drawing of no
// faces is told what it holds. (Bytes in memory are read as the reader
// alone reads them.)
void after_read(Vistrel&) {}
void after_read(DXF& drawing)
{
    drawing.tell_no_faces();
}

// An importer's read of a file: the importer made with its options from
// ReadOptions, deleted again when the read fails.
template <class Importer, auto options_of>
Vistrel* import_file(const char* filename, LogFn log, const ReadOptions& options)
{
    Importer* model = new_importer<Importer>(options.*options_of, log, filename);
    if (model && model->read_file(filename) == 0) {
        after_read(*model);
        return model;
    }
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

Vistrel* read_obj_memory(const unsigned char* bytes, size_t size, LogFn log, const ReadOptions& options)
{
    OBJ* model = new_importer<OBJ>(options.obj, log, in_memory);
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

Vistrel* read_gltf_memory(const unsigned char* bytes, size_t size, LogFn log, const ReadOptions& options)
{
    // Bytes have no folder: a buffer in a file beside them is refused.
    GLTF* model = new_importer<GLTF>(options.gltf, log, in_memory);
    if (model && model->read_buffer(bytes, size, nullptr) == 0) return model;
    if (model && model->ran_out_of_memory()) log("Not enough memory to read file: %s\n", in_memory);
    delete model;
    return nullptr;
}

// The mesh readers, each with its options; the pointer picks the reader.
STL* new_reader(STL*, const ReadOptions&)
{
    return new (std::nothrow) STL(nullptr);
}

PLY* new_reader(PLY*, const ReadOptions& options)
{
    return new (std::nothrow) PLY(nullptr, options.ply);
}

OFF* new_reader(OFF*, const ReadOptions& options)
{
    return new (std::nothrow) OFF(nullptr, options.off);
}

template <class Reader> Reader* new_mesh_reader(LogFn log, const ReadOptions& options)
{
    Reader* model = new_reader(static_cast<Reader*>(nullptr), options);
    if (model) model->setlog(log);
    return model;
}

// They read a file whole, and bytes in memory as they lie.
template <class Reader> Vistrel* read_mesh_file(const char* filename, LogFn log, const ReadOptions& options)
{
    Reader* model = new_mesh_reader<Reader>(log, options);
    if (!model) log("Not enough memory to read file: %s\n", filename);
    if (model && model->read_file(filename) == 0) return model;
    delete model;
    return nullptr;
}

template <class Reader>
Vistrel* read_mesh_memory(const unsigned char* bytes, size_t size, LogFn log, const ReadOptions& options)
{
    Reader* model = new_mesh_reader<Reader>(log, options);
    if (!model) log("Not enough memory to read file: %s\n", in_memory);
    if (model && model->read_bytes(bytes, size, false, in_memory, nullptr) == 0) return model;
    delete model;
    return nullptr;
}

// "ply" and a line end.
bool is_ply(const unsigned char* head, size_t n, uint64_t)
{
    return PLY::begins_ply(head, n);
}

// An OFF header keyword.
bool is_off(const unsigned char* head, size_t n, uint64_t)
{
    return OFF::begins_off(head, n);
}

// A binary STL by the size its count implies, else the text form's
// "solid".
bool is_stl(const unsigned char* head, size_t n, uint64_t size)
{
    return STL::is_binary(head, n, size) || STL::begins_solid(head, n);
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

// OBJ has no magic either: its lines are statements, which the first words
// of the first lines show. Up to eight lines are asked, comments and blank
// lines aside; each must be a statement, and one of them a kind that nearly
// every OBJ file holds early (or only comments were seen). The last line is
// left out where the head cuts it.
bool is_obj(const unsigned char* head, size_t n, uint64_t size)
{
    static const char* const common[] = {"v", "vn", "vt", "f", "o", "g", "usemtl", "mtllib"};
    static const char* const others[] = {"vp",    "s",     "l",        "p",        "cstype",     "deg",       "curv",
                                         "curv2", "surf",  "parm",     "trim",     "hole",       "scrv",      "sp",
                                         "end",   "bmat",  "step",     "con",      "mg",         "maplib",    "usemap",
                                         "lod",   "bevel", "c_interp", "d_interp", "shadow_obj", "trace_obj", "ctech",
                                         "stech", "call",  "csh"};
    const char* s = reinterpret_cast<const char*>(head);
    const char* const end = s + n;
    int statements = 0, comments = 0;
    bool usual = false;
    while (s < end && statements < 8) {
        const char* e = static_cast<const char*>(memchr(s, '\n', size_t(end - s)));
        if (!e && n < size) break; // cut by the head
        if (!e) e = end;
        const char* w = s;
        while (w < e && (*w == ' ' || *w == '\t' || *w == '\r'))
            w++;
        const char* we = w;
        while (we < e && *we != ' ' && *we != '\t' && *we != '\r')
            we++;
        const size_t len = size_t(we - w);
        if (len > 0 && *w == '#') {
            comments++;
        } else if (len > 0) {
            bool known = false;
            for (const char* k : common)
                if (strlen(k) == len && memcmp(k, w, len) == 0) known = usual = true;
            for (const char* k : others)
                if (strlen(k) == len && memcmp(k, w, len) == 0) known = true;
            if (!known) return false;
            statements++;
        }
        s = e + 1;
    }
    return usual || (statements == 0 && comments > 0);
}

// A .glb by its magic; a .gltf by its JSON, an object whose first 4 KB name
// its "asset".
bool is_gltf(const unsigned char* head, size_t n, uint64_t)
{
    if (n >= 4 && memcmp(head, "glTF", 4) == 0) return true;
    size_t i = 0;
    while (i < n && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n'))
        i++;
    if (i == n || head[i] != '{') return false;
    constexpr char asset[] = "\"asset\"";
    constexpr size_t na = sizeof asset - 1;
    for (const unsigned char* p = head + i; size_t(head + n - p) >= na;) {
        p = static_cast<const unsigned char*>(memchr(p, '"', size_t(head + n - p) - (na - 1)));
        if (!p) return false;
        if (memcmp(p, asset, na) == 0) return true;
        p++;
    }
    return false;
}

// Binary DXF's sentinel, or text that begins with group code lines.
bool is_dxf(const unsigned char* head, size_t n, uint64_t size)
{
    return is_dxf_content(head, n, size);
}

} // namespace

// Sniffing asks the rows in this order.
const ModelFormat model_formats[] = {
    {format_3ds, ".3ds", is_3ds, false, "a 3DS model", import_file<C3DS, &ReadOptions::c3ds>, read_3ds_memory},
    {format_vsl, ".vsl", is_native, false, "a native .vsl model", read_vsl_file, read_vsl_memory},
    {format_gltf, ".gltf", is_gltf, true, "a glTF model", import_file<GLTF, &ReadOptions::gltf>, read_gltf_memory},
    {format_gltf, ".glb", is_gltf, true, "a glTF model", import_file<GLTF, &ReadOptions::gltf>, read_gltf_memory},
    {format_ply, ".ply", is_ply, true, "a PLY model", read_mesh_file<PLY>, read_mesh_memory<PLY>},
    {format_off, ".off", is_off, true, "an OFF model", read_mesh_file<OFF>, read_mesh_memory<OFF>},
    {format_stl, ".stl", is_stl, true, "an STL model", read_mesh_file<STL>, read_mesh_memory<STL>},
    {format_obj, ".obj", is_obj, true, "an OBJ model", import_file<OBJ, &ReadOptions::obj>, read_obj_memory},
    {format_dxf, ".dxf", is_dxf, false, "a DXF drawing", import_file<DXF, &ReadOptions::dxf>, read_dxf_memory},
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

const ModelFormat* named_row(const char* filename)
{
    const size_t n = strlen(filename);
    for (const ModelFormat& f : model_formats)
        if (named_as(filename, n, f.extension)) return &f;
    return nullptr;
}

// The first bytes of a file: how many were read into head, 0 with *opened
// set when it could not be opened, and *err the system's reason when it could
// not be opened or read (0 when there is none).
size_t read_head(const char* filename, unsigned char (&head)[sniff_length], uint64_t* size, OpenResult* opened,
                 int* err)
{
    int fd;
    errno = 0;
    *opened = open_input_file(filename, UINT64_MAX, &fd, size);
    *err = *opened == open_failed ? errno : 0;
    if (*opened != open_ok) return 0;
    size_t got = 0;
    while (got < sniff_length) {
        const auto r = read(fd, head + got, static_cast<unsigned>(sniff_length - got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) *err = errno;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    close(fd);
    return got;
}

// The format by the name, else by the first bytes; null after setting
// *opened when sniffing could not open the file.
const ModelFormat* choose_row(const char* filename, OpenResult* opened)
{
    *opened = open_ok;
    if (const ModelFormat* f = named_row(filename)) return f;
    unsigned char head[sniff_length];
    uint64_t size;
    int err;
    const size_t got = read_head(filename, head, &size, opened, &err);
    if (*opened != open_ok) return nullptr;
    return sniffed_row(head, got, size);
}

// The readers' options, each with ReadOptions::threads when that is set.
ReadOptions readers_options(const ReadOptions& options)
{
    ReadOptions o = options;
    if (options.threads) o.c3ds.threads = o.dxf.threads = o.native.threads = options.threads;
    return o;
}

// "3DS", "VSL" or "DXF": a row's extension as a format's name.
void format_name(const ModelFormat& f, char (&out)[16])
{
    size_t i = 0;
    for (const char* e = f.extension + 1; *e && i + 1 < sizeof out; e++)
        out[i++] = static_cast<char>(toupper(static_cast<unsigned char>(*e)));
    out[i] = 0;
}

// "an" before a name spelt out whose first letter sounds as a vowel (an
// OBJ, an STL), else "a".
const char* article(const char* name)
{
    return *name && strchr("AEFHILMNORSX", *name) ? "an" : "a";
}

// Every format read, for the refusal of content that none is: "3DS, VSL,
// ... or DXF", each format once.
struct FormatNames {
    char text[256];
};

FormatNames all_format_names()
{
    const ModelFormat* named[nmodel_formats];
    size_t nnamed = 0;
    for (const ModelFormat& f : model_formats) {
        bool seen = false;
        for (size_t i = 0; i < nnamed; i++)
            seen = seen || named[i]->format == f.format;
        if (!seen) named[nnamed++] = &f;
    }
    FormatNames names{};
    size_t at = 0;
    for (size_t i = 0; i < nnamed; i++) {
        char name[16];
        format_name(*named[i], name);
        const char* sep = i == 0 ? "" : i + 1 == nnamed ? " or " : ", ";
        const int n = snprintf(names.text + at, sizeof names.text - at, "%s%s", sep, name);
        if (n < 0 || size_t(n) >= sizeof names.text - at) break;
        at += size_t(n);
    }
    return names;
}

// The row other than `except` whose test takes the bytes, if any.
const ModelFormat* other_row(const ModelFormat* except, const unsigned char* head, size_t n, uint64_t size)
{
    for (const ModelFormat& f : model_formats)
        if (&f != except && f.format != (except ? except->format : format_unknown) && f.sniff(head, n, size)) return &f;
    return nullptr;
}

ContentWords describe(const ModelFormat* except, const unsigned char* head, size_t n, uint64_t size)
{
    ContentWords words{};
    const char* other = size == 0 ? "it is empty" : describe_other_file(head, n);
    const ModelFormat* f = other ? nullptr : other_row(except, head, n, size);
    if (f)
        snprintf(words.text, sizeof words.text, "it looks like %s", f->kind);
    else if (!other)
        other = is_text_content(head, n) ? "it looks like text" : "it looks like binary data";
    if (other) snprintf(words.text, sizeof words.text, "%s", other);
    return words;
}

// Refuses content, naming the format it was taken for (null: any read here)
// and what it looks like.
void refuse_content(const ModelFormat* f, const char* source, const unsigned char* head, size_t n, uint64_t size,
                    LogFn log)
{
    const ContentWords words = describe(f, head, n, size);
    if (f) {
        char name[16];
        format_name(*f, name);
        log("Not %s %s file: %s (%s)\n", article(name), name, source, words.text);
    } else {
        log("Not %s %s file: %s (%s)\n", "a", all_format_names().text, source, words.text);
    }
}

// The row a file is read with, once its first bytes are looked at: the one
// its name's extension names, if that row's test takes them (or its reader
// judges them, and they are no other kind of file), else, for a name that
// names no row, the first whose test does. Null after the reason; *err the
// system's when the file could not be opened or read.
const ModelFormat* checked_row(const char* filename, LogFn log, int* err)
{
    unsigned char head[sniff_length];
    uint64_t size;
    OpenResult opened;
    const size_t got = read_head(filename, head, &size, &opened, err);
    if (opened == open_not_regular) log("Not a regular file: %s\n", filename);
    if (opened != open_ok || *err != 0) return nullptr;
    const ModelFormat* named = named_row(filename);
    if (named && named->sniff(head, got, size)) return named;
    if (named && named->reader_judges && !describe_other_file(head, got)) return named;
    const ModelFormat* sniffed = named ? nullptr : sniffed_row(head, got, size);
    if (!sniffed) refuse_content(named, filename, head, got, size, log);
    return sniffed;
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

ContentWords describe_content(const unsigned char* head, size_t n, uint64_t size)
{
    return describe(nullptr, head, n, size);
}

Vistrel* load_file(const char* filename, LogFn log, const ReadOptions& options)
{
    int err = 0;
    const ModelFormat* f = checked_row(filename, log, &err);
    Vistrel* model = f ? f->read_file(filename, log, readers_options(options)) : nullptr;
    if (model) return model;
    if (err != 0)
        log("Error reading file: \"%s\": %s\n", filename, strerror(err));
    else
        log("Error reading file: \"%s\"\n", filename);
    return nullptr;
}

Vistrel* load_file(const char* filename, LogFn log)
{
    return load_file(filename, log, ReadOptions{});
}

Vistrel* load_memory(const void* bytes, size_t size, Format format, LogFn log, const ReadOptions& options)
{
    const auto* b = static_cast<const unsigned char*>(bytes);
    const ModelFormat* f = format == format_unknown ? sniffed_row(b, size, size) : format_row(format);
    if (!f && format == format_unknown)
        refuse_content(nullptr, in_memory, b, size < sniff_length ? size : sniff_length, size, log);
    return f ? f->read_memory(b, size, log, readers_options(options)) : nullptr;
}

Vistrel* load_memory(const void* bytes, size_t size, Format format, LogFn log)
{
    return load_memory(bytes, size, format, log, ReadOptions{});
}

} // namespace vistrel

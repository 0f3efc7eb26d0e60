#include "vistrel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "byte_reader.h"
#include "file_info.h"
#include "growth.h"
#include "huge_pages.h"
#include "names.h"
#include "open_file.h"

#include <sys/stat.h>

const char Vistrel::head[] = "VistrelSerialize";
const char Vistrel::nm[] = "Unknown";

static_assert(sizeof("VistrelSerialize") - 1 == magic_length);

Vistrel::Vistrel()
    : layers(nullptr), nlayers(0), nlights(0), lights{}, campos{}, camtarget{}, hascamera(false), log(printf)
{
}

Vistrel::~Vistrel()
{
    for (int32_t i = 0; i < nlayers; i++) {
        Layer* layer = layers[i];
        free(layer->vertices);
        free(layer->facets);
        free(layer->facetidx);
        free(layer);
    }
    // Released whatever nlayers says: an importer may have emptied the list.
    free(layers);
    for (Light* light : lights)
        free(light);
}

int Vistrel::append_layer(Layer* layer)
{
    if (!growth::make_room(layers, size_t(nlayers))) return -1;
    layers[nlayers++] = layer;
    return 0;
}

void Vistrel::setlog(LogFn fn)
{
    log = fn;
}

const char* Vistrel::model_type()
{
    return nm;
}

const char* Vistrel::header()
{
    return head;
}

int Vistrel::validate() const
{
    if (nlayers < 0 || (nlayers > 0 && layers == nullptr)) return -1;
    for (int32_t i = 0; i < nlayers; i++) {
        const Layer* l = layers[i];
        if (l == nullptr || l->nvertices < 0 || l->nfacets < 0 || l->nfacetidx < 0) return -1;
        if ((l->nvertices > 0 && !l->vertices) || (l->nfacets > 0 && !l->facets) || (l->nfacetidx > 0 && !l->facetidx))
            return -1;
        if (!memchr(l->name, 0, sizeof l->name) || !memchr(l->texturefile, 0, sizeof l->texturefile)) return -1;
    }
    if (nlights < 0 || nlights > max_lights) return -1;
    for (int32_t i = 0; i < nlights; i++)
        if (lights[i] == nullptr) return -1;
    return 0;
}

namespace {

// Where each field of the stored layer image lies, for both forms; bytes not
// listed carry no meaning and are written as zeros.
struct LayerImage {
    size_t size, nfacetidx, nfacets, nvertices, diffuse, ambient, specular;
    size_t transparency, shininess, shinystrength, hastexture, name, texturefile;
};
// clang-format off
//                               size  nfi  nf  nv  dif amb spe tra shi sst tex name texturefile
constexpr LayerImage image224 = {224,  8,   24, 40, 44, 56, 68, 80, 84, 88, 92, 96,  160};
constexpr LayerImage image204 = {204,  4,   12, 20, 24, 36, 48, 60, 64, 68, 72, 76,  140};
// clang-format on

const LayerImage* layer_image(int form)
{
    return form == form224 ? &image224 : form == form204 ? &image204 : nullptr;
}

constexpr size_t camera_size = 4 + 12 + 12;

// Write coalescing: gathers the image's small parts into pieces of up to
// image_piece_size bytes, so that a model of many small layers costs few
// writes; a part that would fill a piece by itself (an element array) goes
// to the sink as it lies, after what was gathered before it. After the sink
// fails nothing more is sent.
struct PieceWriter {
    ImageSink sink;
    void* context;
    unsigned char* piece; // image_piece_size bytes
    size_t used;
    bool failed;

    void send(const void* src, size_t n)
    {
        if (!failed && n) failed = sink(context, src, n) != 0;
    }
    void flush()
    {
        send(piece, used);
        used = 0;
    }
    void bytes(const void* src, size_t n)
    {
        if (n <= image_piece_size - used) {
            if (n) memcpy(piece + used, src, n);
            used += n;
            return;
        }
        flush();
        if (n >= image_piece_size) {
            send(src, n);
            return;
        }
        memcpy(piece, src, n);
        used = n;
    }
    void i32(int32_t v) { bytes(&v, 4); }
};

void put(unsigned char* at, const void* src, size_t n)
{
    memcpy(at, src, n);
}

// The stored image of one layer. Zeroed first, so the bytes without meaning
// never carry memory contents.
void layer_bytes(const Layer& l, const LayerImage& f, unsigned char* img)
{
    memset(img, 0, f.size);
    put(img + f.nfacetidx, &l.nfacetidx, 4);
    put(img + f.nfacets, &l.nfacets, 4);
    put(img + f.nvertices, &l.nvertices, 4);
    put(img + f.diffuse, l.diffuse, 12);
    put(img + f.ambient, l.ambient, 12);
    put(img + f.specular, l.specular, 12);
    put(img + f.transparency, &l.transparency, 4);
    put(img + f.shininess, &l.shininess, 4);
    put(img + f.shinystrength, &l.shinystrength, 4);
    put(img + f.hastexture, &l.hastexture, 4);
    put(img + f.name, l.name, strlen(l.name));
    put(img + f.texturefile, l.texturefile, strlen(l.texturefile));
}

// The writer of serialize(): fills a block of the image's measured length.
struct BlockWriter {
    unsigned char* p;
    size_t left;
    bool failed;

    void bytes(const void* src, size_t n)
    {
        if (n > left) {
            failed = true;
            return;
        }
        if (n) memcpy(p, src, n);
        p += n;
        left -= n;
    }
    void i32(int32_t v) { bytes(&v, 4); }
};

int32_t get_i32(const unsigned char* at)
{
    int32_t v;
    memcpy(&v, at, 4);
    return v;
}

// Allocates the block for `count` records and passes their bytes by; the
// count has been checked against the bytes left. A count of 0 leaves the
// array null. The block is filled by fill_arrays, once all are allocated.
template <typename T, class Reader> bool take_array(Reader& r, int32_t count, T*& out)
{
    out = nullptr;
    if (count == 0) return true;
    const size_t n = static_cast<size_t>(count) * sizeof(T);
    if (!r.skip(n)) return false;
    out = static_cast<T*>(malloc(n));
    return out != nullptr;
}

// Walks an image of the given form. With `model` null it only measures;
// otherwise it fills the model as it goes, all but the contents of the
// element arrays, which it only allocates. Every count is checked against the
// bytes left before anything of its size is allocated. Returns the image's
// length, or 0 when the image is not valid. The reader is a ByteReader over
// the image in memory or a FileReader over the file that holds it.
template <class Reader> size_t walk_image(Reader r, const LayerImage& f, Vistrel* model)
{
    const size_t len = r.left;
    const unsigned char* magic = r.take(magic_length);
    if (!magic || memcmp(magic, Vistrel::header(), magic_length) != 0) return 0;

    int32_t nlayers;
    if (!r.i32(nlayers) || nlayers < 0 || static_cast<size_t>(nlayers) > r.left / f.size) return 0;
    for (int32_t i = 0; i < nlayers; i++) {
        const unsigned char* img = r.take(f.size);
        if (!img) return 0;
        const int32_t nfacetidx = get_i32(img + f.nfacetidx);
        const int32_t nfacets = get_i32(img + f.nfacets);
        const int32_t nvertices = get_i32(img + f.nvertices);
        if (nfacetidx < 0 || nfacets < 0 || nvertices < 0) return 0;
        // Checked by division, so the sum below cannot overflow.
        size_t left = r.left;
        if (static_cast<size_t>(nvertices) > left / sizeof(Vertex)) return 0;
        left -= static_cast<size_t>(nvertices) * sizeof(Vertex);
        if (static_cast<size_t>(nfacets) > left / sizeof(Facet)) return 0;
        left -= static_cast<size_t>(nfacets) * sizeof(Facet);
        if (static_cast<size_t>(nfacetidx) > left / sizeof(FacetIdx)) return 0;

        if (!model) {
            r.skip(r.left - left + static_cast<size_t>(nfacetidx) * sizeof(FacetIdx));
            continue;
        }
        Layer* layer = static_cast<Layer*>(calloc(1, sizeof(Layer)));
        if (!layer) return 0;
        if (model->append_layer(layer) != 0) {
            free(layer);
            return 0;
        }
        layer->nfacetidx = nfacetidx;
        layer->nfacets = nfacets;
        layer->nvertices = nvertices;
        memcpy(layer->diffuse, img + f.diffuse, 12);
        memcpy(layer->ambient, img + f.ambient, 12);
        memcpy(layer->specular, img + f.specular, 12);
        memcpy(&layer->transparency, img + f.transparency, 4);
        memcpy(&layer->shininess, img + f.shininess, 4);
        memcpy(&layer->shinystrength, img + f.shinystrength, 4);
        memcpy(&layer->hastexture, img + f.hastexture, 4);
        // A name ends at its field's NUL, or is cut to keep one.
        const char* name = reinterpret_cast<const char*>(img + f.name);
        const char* texturefile = reinterpret_cast<const char*>(img + f.texturefile);
        copy_name(layer->name, name, strnlen(name, name_size));
        copy_name(layer->texturefile, texturefile, strnlen(texturefile, name_size));
        if (!take_array(r, nvertices, layer->vertices) || !take_array(r, nfacets, layer->facets) ||
            !take_array(r, nfacetidx, layer->facetidx))
            return 0;
    }

    int32_t nlights;
    if (!r.i32(nlights) || nlights < 0 || nlights > max_lights) return 0;
    for (int32_t i = 0; i < nlights; i++) {
        const unsigned char* src = r.take(sizeof(Light));
        if (!src) return 0;
        if (!model) continue;
        model->lights[i] = static_cast<Light*>(malloc(sizeof(Light)));
        if (!model->lights[i]) return 0;
        memcpy(model->lights[i], src, sizeof(Light));
        model->nlights = i + 1;
    }

    const unsigned char* camera = r.take(camera_size);
    if (!camera) return 0;
    if (model) {
        model->hascamera = get_i32(camera) != 0;
        memcpy(model->campos, camera + 4, 12);
        memcpy(model->camtarget, camera + 16, 12);
    }
    return len - r.left;
}

// Hands each element array of a model that walk_image built to
// fill(dst, bytes, offset), with the array's offset in the image; stops at
// the first fill that fails.
template <class Fill> bool fill_arrays(const LayerImage& f, Vistrel& model, Fill fill)
{
    uint64_t at = magic_length + 4;
    for (int32_t i = 0; i < model.nlayers; i++) {
        Layer& l = *model.layers[i];
        at += f.size;
        for (auto [dst, n] : {std::pair<void*, size_t>{l.vertices, size_t(l.nvertices) * sizeof(Vertex)},
                              {l.facets, size_t(l.nfacets) * sizeof(Facet)},
                              {l.facetidx, size_t(l.nfacetidx) * sizeof(FacetIdx)}}) {
            if (n && !fill(dst, n, at)) return false;
            at += n;
        }
    }
    return true;
}

// The model's element arrays, allocated and not yet written, go into huge
// pages where they lie back to back, so that filling them faults no 4 kB
// pages. Only a model of a huge page or more asks for the list of its
// arrays, and nothing is lost when the list cannot be had.
void advise_arrays(Vistrel& model)
{
    size_t n = 0, bytes = 0;
    for (int32_t i = 0; i < model.nlayers; i++) {
        const Layer& l = *model.layers[i];
        n += (l.nvertices > 0) + (l.nfacets > 0) + (l.nfacetidx > 0);
        bytes += size_t(l.nvertices) * sizeof(Vertex) + size_t(l.nfacets) * sizeof(Facet) +
                 size_t(l.nfacetidx) * sizeof(FacetIdx);
    }
    if (bytes < huge_page_size) return;
    BlockSpan* spans = static_cast<BlockSpan*>(malloc(n * sizeof(BlockSpan)));
    if (!spans) return;
    n = 0;
    for (int32_t i = 0; i < model.nlayers; i++) {
        const Layer& l = *model.layers[i];
        for (BlockSpan b : {BlockSpan{l.vertices, size_t(l.nvertices) * sizeof(Vertex)},
                            BlockSpan{l.facets, size_t(l.nfacets) * sizeof(Facet)},
                            BlockSpan{l.facetidx, size_t(l.nfacetidx) * sizeof(FacetIdx)}})
            if (b.n) spans[n++] = b;
    }
    advise_huge_runs(spans, n);
    free(spans);
}

} // namespace

int Vistrel::serialized_size(int form) const
{
    const LayerImage* f = layer_image(form);
    if (!f || validate() != 0) return -1;

    // The whole length in 64 bits: every count is below 2^31, so no term can
    // overflow before the total is compared with the limit.
    uint64_t total = magic_length + 4;
    for (int32_t i = 0; i < nlayers; i++) {
        const Layer* l = layers[i];
        total += f->size + uint64_t(l->nvertices) * sizeof(Vertex) + uint64_t(l->nfacets) * sizeof(Facet) +
                 uint64_t(l->nfacetidx) * sizeof(FacetIdx);
        if (total >= (uint64_t(1) << 31)) return -1;
    }
    total += 4 + uint64_t(nlights) * sizeof(Light) + camera_size;
    return total >= (uint64_t(1) << 31) ? -1 : static_cast<int>(total);
}

namespace {

// The image in order, through any writer with bytes() and i32().
template <typename Writer> void emit_image(const Vistrel& m, const LayerImage& f, Writer& w)
{
    w.bytes(Vistrel::header(), magic_length);
    w.i32(m.nlayers);
    unsigned char img[form224]; // room for either form
    for (int32_t i = 0; i < m.nlayers; i++) {
        const Layer* l = m.layers[i];
        layer_bytes(*l, f, img);
        w.bytes(img, f.size);
        w.bytes(l->vertices, size_t(l->nvertices) * sizeof(Vertex));
        w.bytes(l->facets, size_t(l->nfacets) * sizeof(Facet));
        w.bytes(l->facetidx, size_t(l->nfacetidx) * sizeof(FacetIdx));
    }
    w.i32(m.nlights);
    for (int32_t i = 0; i < m.nlights; i++)
        w.bytes(m.lights[i], sizeof(Light));
    w.i32(m.hascamera ? 1 : 0);
    w.bytes(m.campos, 12);
    w.bytes(m.camtarget, 12);
}

} // namespace

int Vistrel::write_image(ImageSink sink, void* context, int form) const
{
    const LayerImage* f = layer_image(form);
    if (!f || serialized_size(form) < 0) return -1;

    // On the heap: too big for the stack of a thread MATLAB calls us on.
    PieceWriter w{sink, context, static_cast<unsigned char*>(malloc(image_piece_size)), 0, false};
    if (!w.piece) return -1;
    emit_image(*this, *f, w);
    w.flush();
    free(w.piece);
    return w.failed ? -1 : 0;
}

int Vistrel::serialize(void** data, int& len, int form) const
{
    len = 0;
    *data = nullptr;
    const LayerImage* f = layer_image(form);
    const int size = f ? serialized_size(form) : -1;
    if (size < 0) return -1;
    unsigned char* block = static_cast<unsigned char*>(malloc(static_cast<size_t>(size)));
    if (!block) return -1;
    // Filled once, in order, straight from the model: no piece in between.
    advise_huge_pages(block, static_cast<size_t>(size));
    BlockWriter w{block, static_cast<size_t>(size), false};
    emit_image(*this, *f, w);
    // Every byte of the block is written: the measured length is the image's.
    if (w.failed || w.left != 0) {
        free(block);
        return -1;
    }
    *data = block;
    len = size;
    return 0;
}

size_t Vistrel::image_length(const void* data, size_t len, int form)
{
    const LayerImage* f = layer_image(form);
    return f ? walk_image(ByteReader(static_cast<const unsigned char*>(data), len), *f, nullptr) : 0;
}

Vistrel* Vistrel::unserialize(const void* data, size_t len, int form, bool* out_of_memory)
{
    if (out_of_memory) *out_of_memory = false;
    const LayerImage* f = layer_image(form);
    // Measured first, so nothing is allocated for an image that is not whole.
    const ByteReader image(static_cast<const unsigned char*>(data), len);
    if (!f || len == 0 || walk_image(image, *f, nullptr) != len) return nullptr;
    // The image is whole, so filling the model fails only when memory runs out.
    Vistrel* model = new (std::nothrow) Vistrel();
    if (!model || walk_image(image, *f, model) != len) {
        delete model;
        if (out_of_memory) *out_of_memory = true;
        return nullptr;
    }
    advise_arrays(*model);
    // Each array in one block copy from the image.
    fill_arrays(*f, *model, [bytes = static_cast<const unsigned char*>(data)](void* dst, size_t n, uint64_t at) {
        memcpy(dst, bytes + at, n);
        return true;
    });
    return model;
}

size_t native_direct_min_size = size_t(8) << 20;
size_t native_direct_bytes_per_layer = size_t(256) << 10;

namespace {

// Reads n bytes at `offset` of an open file, in pieces the 32-bit builds can
// ask for; false when the file ends or fails first.
bool read_at(int fd, void* dst, size_t n, uint64_t offset)
{
    unsigned char* p = static_cast<unsigned char*>(dst);
    while (n > 0) {
        const size_t chunk = n < (size_t(1) << 30) ? n : (size_t(1) << 30);
#if defined(_WIN32)
        const auto r =
            _lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0 ? -1 : read(fd, p, static_cast<unsigned>(chunk));
#else
        const auto r = pread(fd, p, chunk, static_cast<off_t>(offset));
#endif
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
        offset += static_cast<uint64_t>(r);
    }
    return true;
}

// The whole of an open file of n bytes into one malloc'd buffer with `extra`
// zero bytes after it; an OpenResult. Closes nothing.
int read_open_file(int fd, size_t n, size_t extra, unsigned char** data)
{
    unsigned char* buf = static_cast<unsigned char*>(malloc(n + extra ? n + extra : 1));
    if (!buf) return open_no_memory;
    advise_huge_pages(buf, n);
    if (!read_at(fd, buf, n, 0)) {
        free(buf);
        return open_incomplete;
    }
    memset(buf + n, 0, extra);
    *data = buf;
    return 0;
}

// The native image read from its file as walk_image walks it, the bounded
// counterpart of ByteReader: the small parts (magic, counts, layer records,
// lights, camera) are read as they are taken, the element arrays only
// skipped, to be read later straight into their blocks. A take is checked
// against the bytes the file's status gave, never past them; a read that
// fails or comes short ends the walk as an invalid image would.
struct FileReader {
    int fd;
    uint64_t offset;
    size_t left;
    unsigned char part[form224];

    FileReader(int file, size_t n) : fd(file), offset(0), left(n), part{} {}

    // The next n bytes (at most a layer record), valid until the next take.
    const unsigned char* take(size_t n)
    {
        if (n > left || n > sizeof part) return nullptr;
        if (!read_at(fd, part, n, offset)) return nullptr;
        offset += n;
        left -= n;
        return part;
    }
    bool skip(size_t n)
    {
        if (n > left) return false;
        offset += n;
        left -= n;
        return true;
    }
    bool i32(int32_t& v)
    {
        const unsigned char* at = take(4);
        if (at) memcpy(&v, at, 4);
        return at != nullptr;
    }
};
static_assert(sizeof(Light) <= form224 && camera_size <= form224 && magic_length <= form224);

// A file of few, large layers is read once, straight into the model's
// arrays, with no buffer of its size in between: the walk reads the small
// parts where they lie (three reads a layer), so it pays only where layers
// average native_direct_bytes_per_layer or more. Declined whenever the file is not
// such a valid image or comes short (it may be changing): the caller then
// reads it whole, which judges it and says why.
enum DirectRead { direct_declined, direct_read, direct_no_memory };

DirectRead read_native_direct(int fd, size_t n, Vistrel*& model)
{
    model = nullptr;
    if (n < native_direct_min_size || native_direct_bytes_per_layer == 0) return direct_declined;
    FileReader probe(fd, n);
    int32_t nlayers;
    if (!probe.take(magic_length) || !probe.i32(nlayers) || nlayers < 0 ||
        static_cast<size_t>(nlayers) > n / native_direct_bytes_per_layer)
        return direct_declined;
    for (const LayerImage* f : {&image224, &image204}) {
        const FileReader reader(fd, n);
        if (walk_image(reader, *f, nullptr) != n) continue;
        Vistrel* m = new (std::nothrow) Vistrel();
        if (!m || walk_image(reader, *f, m) != n) {
            delete m;
            // The image measured whole a moment ago: unless it changed since,
            // memory ran out.
            return walk_image(reader, *f, nullptr) == n ? direct_no_memory : direct_declined;
        }
        advise_arrays(*m);
        // Each array straight into its block; the file may have come short.
        if (!fill_arrays(*f, *m, [fd](void* dst, size_t len, uint64_t at) { return read_at(fd, dst, len, at); })) {
            delete m;
            return direct_declined;
        }
        model = m;
        return direct_read;
    }
    return direct_declined;
}

} // namespace

int read_whole_file(const char* filename, size_t extra, unsigned char** data, size_t* size, uint64_t max_size)
{
    *data = nullptr;
    *size = 0;
    int fd;
    uint64_t length;
    if (max_size > SIZE_MAX - extra) max_size = SIZE_MAX - extra;
    const OpenResult opened = open_input_file(filename, max_size, &fd, &length);
    if (opened != open_ok) return opened;
    const int got = read_open_file(fd, static_cast<size_t>(length), extra, data);
    close(fd);
    if (got == 0) *size = static_cast<size_t>(length);
    return got;
}

Vistrel* read_native_file(const char* filename, LogFn log)
{
    int fd;
    uint64_t length;
    // No image reaches 2^31 bytes, so a larger file is refused unread.
    const OpenResult opened = open_input_file(filename, INT_MAX, &fd, &length);
    if (opened == open_not_regular) log("Not a regular file: %s\n", filename);
    if (opened != open_ok) return nullptr;
    const size_t size = static_cast<size_t>(length);
    Vistrel* direct;
    const DirectRead read = read_native_direct(fd, size, direct);
    if (read != direct_declined) {
        close(fd);
        log("data size = %d\n", static_cast<int>(size));
        if (read == direct_no_memory) log("Not enough memory to read file: %s\n", filename);
        return direct;
    }
    unsigned char* data = nullptr;
    const int got = read_open_file(fd, size, 1, &data);
    close(fd);
    if (got == open_no_memory) log("Not enough memory to read file: %s\n", filename);
    if (got != 0) return nullptr;
    log("data size = %d\n", static_cast<int>(size));
    bool out_of_memory;
    Vistrel* model = Vistrel::unserialize(data, size, form224, &out_of_memory);
    if (!model && !out_of_memory) model = Vistrel::unserialize(data, size, form204, &out_of_memory);
    free(data);
    if (out_of_memory) log("Not enough memory to read file: %s\n", filename);
    return model;
}

// The native image (.vsl) of a model, written and read in memory.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "io/huge_pages.h"
#include "model/byte_reader.h"
#include "model/image_walk.h"
#include "model/native_file.h"
#include "vistrel/model.h"

namespace vistrel {

namespace {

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
    return unserialize_image(data, len, form, out_of_memory, NativeReadOptions{});
}

Vistrel* unserialize_image(const void* data, size_t len, int form, bool* out_of_memory,
                           const NativeReadOptions& options)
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
    // Each array in one block copy from the image; a large image's on
    // several threads, each copying pieces.
    const auto copy = [bytes = static_cast<const unsigned char*>(data)](void* dst, size_t n, uint64_t at) {
        memcpy(dst, bytes + at, n);
        return true;
    };
    const unsigned threads = len >= options.parallel_from ? threads_to_use(options.threads) : 1;
    if (threads <= 1) {
        fill_arrays(*f, *model, copy);
    } else if (fill_arrays_parallel(*f, *model, threads, options.copy_piece, copy) != filled_all) {
        delete model;
        if (out_of_memory) *out_of_memory = true;
        return nullptr;
    }
    return model;
}

} // namespace vistrel

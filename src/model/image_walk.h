// The walk over a native image that reading it from memory and from its file
// share: where each field of a stored layer lies, and the measuring, filling
// walk itself, over any bounded reader.
#ifndef VISTREL_IMAGE_WALK_H
#define VISTREL_IMAGE_WALK_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "io/huge_pages.h"
#include "model/names.h"
#include "threads/threads.h"
#include "vistrel/model.h"

namespace vistrel {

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

inline const LayerImage* layer_image(int form)
{
    return form == form224 ? &image224 : form == form204 ? &image204 : nullptr;
}

constexpr size_t camera_size = 4 + 12 + 12;

inline int32_t get_i32(const unsigned char* at)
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

// fill_arrays on up to `threads` threads, the arrays' bytes taken together in
// pieces of `piece` bytes: filled, a fill failed, or no memory for the list
// of the arrays (nothing filled).
enum ParallelFill { filled_all, fill_failed, fill_no_memory };

template <class Fill>
ParallelFill fill_arrays_parallel(const LayerImage& f, Vistrel& model, unsigned threads, size_t piece, Fill fill)
{
    size_t n = 0;
    fill_arrays(f, model, [&n](void*, size_t, uint64_t) { return ++n != 0; });
    FillRange* ranges = static_cast<FillRange*>(malloc((n ? n : 1) * sizeof(FillRange)));
    if (!ranges) return fill_no_memory;
    n = 0;
    fill_arrays(f, model, [&n, ranges](void* dst, size_t len, uint64_t at) {
        ranges[n++] = {dst, len, at, 0};
        return true;
    });
    const bool filled = fill_ranges(ranges, n, piece, threads, fill);
    free(ranges);
    return filled ? filled_all : fill_failed;
}

// The model's element arrays, allocated and not yet written, go into huge
// pages where they lie back to back, so that filling them faults no 4 kB
// pages. Only a model of a huge page or more asks for the list of its
// arrays, and nothing is lost when the list cannot be had.
inline void advise_arrays(Vistrel& model)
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

} // namespace vistrel

#endif

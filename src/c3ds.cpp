#include "c3ds.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "open_file.h"

namespace {

constexpr size_t chunk_header = 6;
constexpr size_t name_size = 64;
constexpr size_t layer_block = 1000;
constexpr size_t material_block = 100;

// A list's capacity follows from its count alone: `block` entries at first,
// doubled each time it fills, so that appending stays linear however long
// the list grows. True when an entry more needs a larger block.
constexpr bool list_full(size_t count, size_t block)
{
    if (count == 0) return true;
    if (count % block != 0) return false;
    const size_t blocks = count / block;
    return (blocks & (blocks - 1)) == 0;
}

// Makes room for entry `count` of a pointer list; false when memory ran out.
template <typename T> bool grow_list(T**& list, size_t count, size_t block)
{
    if (list && !list_full(count, block)) return true;
    const size_t capacity = count == 0 ? block : count > size_t(INT32_MAX) / 2 ? size_t(INT32_MAX) : 2 * count;
    T** grown = static_cast<T**>(realloc(list, capacity * sizeof(T*)));
    if (!grown) return false;
    list = grown;
    return true;
}

// A layer's vertex and face arrays hold a power of two of entries, a
// capacity that follows from the count alone, so that many one-record lists
// cost linear time also where realloc always copies (under the sanitizers).
constexpr size_t array_capacity(size_t count)
{
    size_t capacity = 1;
    while (capacity < count)
        capacity *= 2;
    return capacity;
}

// Room for `added` entries after the `count` of `array`; null when memory
// ran out, the array then left as it was.
template <typename T> T* grow_array(T* array, size_t count, size_t added)
{
    if (array && count > 0 && array_capacity(count) >= count + added) return array;
    return static_cast<T*>(realloc(array, array_capacity(count + added) * sizeof(T)));
}

// A read-only view of a chunk's data. Every take is checked against the
// bytes left, by comparison alone, so nothing is read past the chunk.
struct ChunkReader {
    const unsigned char* p;
    size_t left;

    ChunkReader(const unsigned char* data, int length) : p(data), left(length > 0 ? size_t(length) : 0) {}

    const unsigned char* take(size_t n)
    {
        if (n > left) return nullptr;
        const unsigned char* at = p;
        p += n;
        left -= n;
        return at;
    }
    bool u16(uint16_t& v)
    {
        const unsigned char* at = take(2);
        if (at) v = uint16_t(at[0] | at[1] << 8);
        return at != nullptr;
    }
    bool f32s(float* out, size_t n)
    {
        const unsigned char* at = take(4 * n);
        if (at) memcpy(out, at, 4 * n);
        return at != nullptr;
    }
    // A NUL-terminated name that must end within the chunk; the NUL is taken.
    const char* name()
    {
        const void* nul = memchr(p, 0, left);
        if (!nul) return nullptr;
        return reinterpret_cast<const char*>(take(size_t(static_cast<const unsigned char*>(nul) - p) + 1));
    }
    // The bytes taken since `start` (a reader over the same chunk).
    int consumed(const ChunkReader& start) const { return int(start.left - left); }
};

// Copies a name into a 64-byte field, cut to 63 characters.
void copy_name(char* dst, const char* src)
{
    size_t n = strlen(src);
    if (n > name_size - 1) n = name_size - 1;
    memcpy(dst, src, n);
    memset(dst + n, 0, name_size - n);
}

// "%s_%s" of two names into a 64-byte field, cut to 63 characters.
void join_names(char* dst, const char* a, const char* b)
{
    char joined[2 * name_size + 1];
    const size_t na = strnlen(a, name_size - 1);
    const size_t nb = strnlen(b, name_size - 1);
    memcpy(joined, a, na);
    joined[na] = '_';
    memcpy(joined + na + 1, b, nb);
    joined[na + 1 + nb] = 0;
    copy_name(dst, joined);
}

uint16_t get_u16(const unsigned char* at)
{
    return uint16_t(at[0] | at[1] << 8);
}

// The faces a gathering reads, by number, as 0-based vertex numbers.
// A face list of the file as it stands: (a, b, c, flags), 16 bits each.
struct ListFaces {
    const unsigned char* at;
    size_t n;
    void get(size_t i, uint32_t& a, uint32_t& b, uint32_t& c) const
    {
        uint64_t face;
        memcpy(&face, at + 8 * i, 8);
        a = uint32_t(face & 0xFFFF);
        b = uint32_t((face >> 16) & 0xFFFF);
        c = uint32_t((face >> 32) & 0xFFFF);
    }
};

// A layer's facetidx: 1-based, so a number below 1 wraps past every vertex.
struct LayerFaces {
    const FacetIdx* at;
    size_t n;
    void get(size_t i, uint32_t& a, uint32_t& b, uint32_t& c) const
    {
        a = uint32_t(at[i].idx[0]) - 1;
        b = uint32_t(at[i].idx[1]) - 1;
        c = uint32_t(at[i].idx[2]) - 1;
    }
};

// Converts n face records of a face list into facetidx entries.
void list_to_facetidx(const unsigned char* src, size_t n, FacetIdx* out)
{
    const ListFaces faces{src, n};
    for (size_t i = 0; i < n; i++) {
        uint32_t a, b, c;
        faces.get(i, a, b, c);
        out[i] = {{int32_t(a) + 1, int32_t(b) + 1, int32_t(c) + 1, -1}};
    }
}

// Collects chosen faces of a layer into a new vertex and face list that hold
// only the vertices those faces use, renumbered in the order of first use.
// Faces whose number or vertex numbers fall outside the layer are dropped.
template <class Faces> struct Gather {
    const Layer& src; // its vertices
    const Faces faces;
    // One entry per vertex of src, owned by the caller and shared by every
    // gathering from src: base plus the new number for a vertex this
    // gathering took, anything below base otherwise. Each gathering starts
    // its base past the numbers the earlier ones gave, so none has to reset
    // the entries of another; the caller keeps base + nvertices in range.
    int32_t* const renumber;
    const int32_t base;
    Vertex* vertices = nullptr;
    int32_t nvertices = 0;
    FacetIdx* facetidx = nullptr;
    int32_t nfacetidx = 0;

    Gather(const Layer& layer, const Faces& from, int32_t* shared_renumber, int32_t first)
        : src(layer), faces(from), renumber(shared_renumber), base(first)
    {
    }
    ~Gather()
    {
        free(vertices);
        free(facetidx);
    }
    Gather(const Gather&) = delete;
    Gather& operator=(const Gather&) = delete;

    // Room for `nfaces` faces: at most three new vertices each.
    bool reserve(size_t nfaces)
    {
        const size_t nv = size_t(src.nvertices);
        const size_t vmax = nfaces < nv / 3 ? nfaces * 3 : nv;
        if (vmax && !(vertices = static_cast<Vertex*>(malloc(vmax * sizeof(Vertex))))) return false;
        if (nfaces && !(facetidx = static_cast<FacetIdx*>(malloc(nfaces * sizeof(FacetIdx))))) return false;
        return true;
    }

    // Adds the faces numbered face_at(0) ... face_at(count - 1), in that
    // order, calling taken(face) for each one added. A face numbered past
    // the faces, or with a vertex past the vertices, is dropped.
    template <class FaceAt, class Taken> void add(size_t count, FaceAt face_at, Taken taken)
    {
        // All in locals, so that no store below can be taken to change them.
        const Faces from = faces;
        const uint32_t nv = uint32_t(src.nvertices);
        const Vertex* const old_vertices = src.vertices;
        int32_t* const numbers = renumber;
        const int32_t first = base;
        Vertex* const new_vertices = vertices;
        int32_t nnew = nvertices;
        FacetIdx* out = facetidx + nfacetidx;
        for (size_t i = 0; i < count; i++) {
            const size_t face = face_at(i);
            if (face >= from.n) continue;
            uint32_t v[3];
            from.get(face, v[0], v[1], v[2]);
            if (!((v[0] < nv) & (v[1] < nv) & (v[2] < nv))) continue;
            for (int k = 0; k < 3; k++) {
                int32_t r = numbers[v[k]];
                if (r < first) {
                    r = first + nnew;
                    numbers[v[k]] = r;
                    new_vertices[nnew++] = old_vertices[v[k]]; // NOLINT(clang-analyzer-core.CallAndMessage): nv > 0
                }
                out->idx[k] = r - first + 1;
            }
            out->idx[3] = -1;
            out++;
            taken(face);
        }
        nvertices = nnew;
        nfacetidx = int32_t(out - facetidx);
    }

    // Hands the lists over to `dst`, whose own lists are released.
    void give(Layer& dst)
    {
        free(dst.vertices);
        free(dst.facetidx);
        if (nvertices == 0) {
            free(vertices);
            vertices = nullptr;
        }
        if (nfacetidx == 0) {
            free(facetidx);
            facetidx = nullptr;
        }
        dst.vertices = vertices;
        dst.nvertices = nvertices;
        dst.facetidx = facetidx;
        dst.nfacetidx = nfacetidx;
        vertices = nullptr;
        facetidx = nullptr;
    }
};

struct LayerMaterial {
    float diffuse[3], ambient[3], specular[3];
    float transparency, shininess, shinystrength;
    int32_t hastexture;
    char texturefile[64];

    explicit LayerMaterial(const Layer& l)
    {
        memcpy(diffuse, l.diffuse, sizeof diffuse);
        memcpy(ambient, l.ambient, sizeof ambient);
        memcpy(specular, l.specular, sizeof specular);
        transparency = l.transparency;
        shininess = l.shininess;
        shinystrength = l.shinystrength;
        hastexture = l.hastexture;
        memcpy(texturefile, l.texturefile, sizeof texturefile);
    }
    void put(Layer& l) const
    {
        memcpy(l.diffuse, diffuse, sizeof diffuse);
        memcpy(l.ambient, ambient, sizeof ambient);
        memcpy(l.specular, specular, sizeof specular);
        l.transparency = transparency;
        l.shininess = shininess;
        l.shinystrength = shinystrength;
        l.hastexture = hastexture;
        memcpy(l.texturefile, texturefile, sizeof texturefile);
    }
};

} // namespace

// clang-format off
const C3DS::ChunkEntry C3DS::chunkStruct[21] = {
    {0xAFFF, "Material",          nullptr},
    {0x4D4D, "Main Chunk",        nullptr},
    {0x3D3D, "Main Sub-Chunk",    nullptr},
    {0xA000, "Material Creation", &C3DS::read_0xa000_chunk},
    {0xA200, "Texture Map",       &C3DS::read_0xa200_chunk},
    {0xA300, "Texture Map Name",  &C3DS::read_0xa300_chunk},
    {0x4000, "Object Creation",   &C3DS::read_0x4000_chunk},
    {0x4100, "TriFace Creation",  nullptr},
    {0x4110, "TriFace Vertices",  &C3DS::read_0x4110_chunk},
    {0x4120, "TriFace Faces",     &C3DS::read_0x4120_chunk},
    {0x4160, "Translation",       &C3DS::read_0x4160_chunk},
    {0x4130, "Apply Material",    &C3DS::read_0x4130_chunk},
    {0x4600, "Light Object",      &C3DS::read_0x4600_chunk},
    {0x4610, "Light Target",      &C3DS::read_0x4610_chunk},
    {0x4700, "Object Camera",     &C3DS::read_0x4700_chunk},
    {0xA010, "Ambient Color",     &C3DS::read_0xa010_chunk},
    {0xA020, "Diffuse Color",     &C3DS::read_0xa020_chunk},
    {0xA030, "Specular Color",    &C3DS::read_0xa030_chunk},
    {0xA040, "Shininess",         &C3DS::read_0xa040_chunk},
    {0xA041, "Shiny Strength",    &C3DS::read_0xa041_chunk},
    {0xA050, "Transparency",      &C3DS::read_0xa050_chunk},
};
// clang-format on

C3DS::C3DS(const char* filename)
    : split_layer(nullptr), current_layer(nullptr), current_light(nullptr), materials(nullptr), nmaterials(0),
      current_material(nullptr), split_taken(nullptr), nsplit_taken(0), nsplit_took(0), split_renumber(nullptr),
      nsplit_renumber(0), split_base(0), pending_faces(nullptr), npending_faces(0), unkept_light{},
      material_index(256, this), invalid_material("The material name is invalid\n")
{
    if (filename) read_file(filename);
}

C3DS::~C3DS()
{
    for (int32_t i = 0; i < nmaterials; i++)
        free(materials[i]);
    free(materials);
    free(split_taken);
    free(split_renumber);
}

const char* C3DS::model_type()
{
    return "3DS";
}

int C3DS::read_file(const char* filename)
{
    unsigned char* data;
    size_t size;
    // The walk counts in 32-bit signed positions: a larger file is refused
    // before it is read.
    const int got = read_whole_file(filename, 0, &data, &size, INT_MAX);
    if (got == open_failed) {
        log("File not open: %s\n", filename);
        return -1;
    }
    if (got == open_not_regular) {
        log("Not a regular file: %s\n", filename);
        return -1;
    }
    if (got != 0) {
        log("File not read: %s\n", filename);
        free(data);
        return -1;
    }
    const int result = read_buffer(data, int(size));
    free(data);
    return result;
}

int C3DS::read_buffer(const unsigned char* data, int size)
{
    int result = walk_chunks(data, size);
    if (result == 0 && settle_split_layer() != 0) result = -2;
    // A face list read in place points into `data`: converted before the
    // walk ends, whatever the result, so the model keeps what it filled.
    if (convert_pending_faces() != 0 && result == 0) result = -2;
    invalid_material.finish(log);
    if (result == -2) {
        log("Out of memory\n");
        return -1;
    }
    return result;
}

// 0, or -1 after a message.
int C3DS::walk_chunks(const unsigned char* data, int size)
{
    // The walk is flat: a chunk is only checked against the end of the
    // buffer, never against the chunk it stands in.
    ChunkReader walk(data, size);
    while (walk.left > 0) {
        // A header that does not fit names as much of its id as there is.
        const uint16_t id = walk.left >= 2 ? get_u16(walk.p) : walk.p[0];
        const unsigned char* head = walk.take(chunk_header);
        uint32_t length = 0;
        if (head) memcpy(&length, head + 2, 4);
        if (!head || length < chunk_header || length - chunk_header > walk.left) {
            log("Error reading chunk: 0x%.4X\n", unsigned(id));
            return -1;
        }
        const size_t datalen = length - chunk_header;

        const ChunkEntry* entry = nullptr;
        for (const ChunkEntry& e : chunkStruct)
            if (e.id == id) {
                entry = &e;
                break;
            }
        if (!entry) {
            walk.take(datalen); // skipped with all it holds
        } else if (entry->handler) {
            const int used = (this->*entry->handler)(walk.p, int(datalen));
            if (used < 0 || size_t(used) > datalen) {
                log("Error reading chunk: 0x%.4X\n", unsigned(id));
                return -1;
            }
            walk.take(size_t(used));
        }
        // A container: its header is taken, its first sub-chunk is next.
    }
    return 0;
}

int C3DS::read_color(const unsigned char* data, int length, float* rgb)
{
    ChunkReader r(data, length);
    uint16_t id;
    if (!r.u16(id)) return -1;
    // The sub-chunk's length field is not used: its data is read in place.
    if (!r.take(4)) return -1;
    float c[3];
    if (id == 0x0010 || id == 0x0013) {
        // Floats already hold fractions of full intensity.
        if (!r.f32s(c, 3)) return -1;
    } else if (id == 0x0011 || id == 0x0012) {
        const unsigned char* b = r.take(3);
        if (!b) return -1;
        for (int k = 0; k < 3; k++)
            c[k] = float(b[k]) / 255.0f;
    } else {
        log("Did not get a color\n");
        log("Got 0x%0.4X\n", int(int16_t(id)));
        return -1;
    }
    memcpy(rgb, c, sizeof c);
    return 0;
}

int C3DS::read_number(const unsigned char* data, int length, float& value)
{
    ChunkReader r(data, length);
    uint16_t id;
    if (!r.u16(id) || !r.take(4)) return -1;
    if (id == 0x0030) {
        uint16_t v;
        if (!r.u16(v)) return -1;
        value = float(int16_t(v));
    } else if (id == 0x0031) {
        if (!r.f32s(&value, 1)) return -1;
    } else {
        log("Did not get a number\n");
        log("Got 0X%.4X\n", int(int16_t(id)));
        return -1;
    }
    return 0;
}

int C3DS::read_0x4000_chunk(const unsigned char* data, int length)
{
    ChunkReader r(data, length);
    const ChunkReader start = r;
    const char* name = r.name();
    if (!name) return -1;
    // The last object is complete.
    if (settle_split_layer() != 0 || convert_pending_faces() != 0 || create_layer() != 0) return -1;
    copy_name(current_layer->name, name);
    return r.consumed(start);
}

int C3DS::read_0x4110_chunk(const unsigned char* data, int length)
{
    if (!current_layer) {
        log("Adding vertices before defining a layer??\n");
        return -1;
    }
    ChunkReader r(data, length);
    const ChunkReader start = r;
    uint16_t n;
    if (!r.u16(n)) return -1;
    const unsigned char* src = r.take(size_t(n) * sizeof(Vertex));
    if (!src) return -1;
    Layer& l = *current_layer;
    if (n > INT32_MAX - l.nvertices) return -1;
    if (n) {
        const size_t total = size_t(l.nvertices) + n;
        Vertex* v = grow_array(l.vertices, size_t(l.nvertices), n);
        if (!v) return -1;
        memcpy(v + l.nvertices, src, size_t(n) * sizeof(Vertex));
        l.vertices = v;
        l.nvertices = int32_t(total);
    }
    return r.consumed(start);
}

int C3DS::read_0x4120_chunk(const unsigned char* data, int length)
{
    if (!current_layer) {
        log("Adding facets before defining a layer??\n");
        return -1;
    }
    ChunkReader r(data, length);
    const ChunkReader start = r;
    uint16_t n;
    if (!r.u16(n)) return -1;
    const unsigned char* src = r.take(size_t(n) * 8);
    if (!src) return -1;
    Layer& l = *current_layer;
    if (n == 0) return r.consumed(start);
    if (l.nfacetidx == 0 && !pending_faces) {
        // The layer's first face list: read in place until the layer is
        // complete, so that the faces of a divided object are converted
        // once, into the layers of its groups.
        pending_faces = src;
        npending_faces = n;
        return r.consumed(start);
    }
    if (convert_pending_faces() != 0) return -1;
    if (n > INT32_MAX - l.nfacetidx) return -1;
    const size_t total = size_t(l.nfacetidx) + n;
    FacetIdx* f = grow_array(l.facetidx, size_t(l.nfacetidx), n);
    if (!f) return -1;
    // Numbers count from the start of the layer's vertex list, whatever
    // vertex lists came before; the flags are dropped.
    list_to_facetidx(src, n, f + l.nfacetidx);
    l.facetidx = f;
    l.nfacetidx = int32_t(total);
    return r.consumed(start);
}

int C3DS::read_0x4130_chunk(const unsigned char* data, int length)
{
    if (!current_layer) {
        log("A layer has not been selected\n");
        return -1;
    }
    ChunkReader r(data, length);
    const char* material = r.name();
    uint16_t n;
    if (!material || !r.u16(n)) return -1;
    const unsigned char* faces = r.take(size_t(n) * 2);
    if (!faces) return -1;

    Layer& L = *current_layer;
    // The object keeps its own material; only the group's layer takes M.
    const LayerMaterial own(L);
    apply_material(material);
    const int32_t nfaces = face_count(L);
    if (n == nfaces) return length;

    apply_material(material);
    if (split_layer != &L) {
        // A division starts: nothing of this object is taken yet.
        if (settle_split_layer() != 0) return -1;
        split_layer = &L;
    }
    if (split_renumbering(L) != 0) return -1;
    if (nfaces > nsplit_taken) {
        // Room for faces that face lists added since the last group.
        unsigned char* grown = static_cast<unsigned char*>(realloc(split_taken, size_t(nfaces)));
        if (!grown) return -1;
        memset(grown + nsplit_taken, 0, size_t(nfaces - nsplit_taken));
        split_taken = grown;
        nsplit_taken = nfaces;
    }
    Layer* N = static_cast<Layer*>(calloc(1, sizeof(Layer)));
    if (!N) return -1;
    const int took = pending_faces ? take_group(ListFaces{pending_faces, size_t(npending_faces)}, faces, n, *N)
                                   : take_group(LayerFaces{L.facetidx, size_t(L.nfacetidx)}, faces, n, *N);
    if (took != 0) {
        free(N);
        return -1;
    }
    LayerMaterial(L).put(*N);
    join_names(N->name, L.name, material);
    if (append_layer(N) != 0) {
        free(N->vertices);
        free(N->facetidx);
        free(N);
        return -1;
    }
    apply_material(material);
    own.put(L);
    return length;
}

// Gathers the `n` faces a group lists (16-bit numbers at `list`) from
// split_layer into `N`, and marks them taken.
template <class Faces> int C3DS::take_group(const Faces& from, const unsigned char* list, size_t n, Layer& N)
{
    Gather<Faces> g(*split_layer, from, split_renumber, split_base);
    if (!g.reserve(n)) return -1;
    unsigned char* const taken = split_taken;
    int32_t took = 0;
    // Faces are only added below the count, which split_taken covers.
    g.add(
        n, [list](size_t i) { return size_t(get_u16(list + 2 * i)); },
        [taken, &took](size_t face) {
            took += 1 - taken[face]; // NOLINT(clang-analyzer-core.NullDereference)
            taken[face] = 1;
        });
    nsplit_took += took;
    split_base += g.nvertices;
    g.give(N);
    return 0;
}

int C3DS::read_0x4160_chunk(const unsigned char*, int length)
{
    return length;
}

int C3DS::read_0x4600_chunk(const unsigned char* data, int length)
{
    ChunkReader r(data, length);
    float pos[3];
    if (!r.f32s(pos, 3)) return -1;
    Light* light = nullptr;
    for (Light*& slot : lights)
        if (!slot) {
            if (!(slot = static_cast<Light*>(malloc(sizeof(Light))))) return -1;
            light = slot;
            break;
        }
    if (!light) light = &unkept_light;
    memcpy(light->pos, pos, sizeof pos);
    memset(light->dir, 0, sizeof light->dir);
    current_light = light;
    return 12;
}

int C3DS::read_0x4610_chunk(const unsigned char* data, int length)
{
    if (!current_light) return length;
    ChunkReader r(data, length);
    if (!r.f32s(current_light->dir, 3)) return -1;
    return length;
}

int C3DS::read_0x4700_chunk(const unsigned char* data, int length)
{
    ChunkReader r(data, length);
    float cam[6];
    if (!r.f32s(cam, 6)) return -1;
    memcpy(campos, cam, 12);
    memcpy(camtarget, cam + 3, 12);
    hascamera = true;
    return length;
}

int C3DS::read_0xa000_chunk(const unsigned char* data, int length)
{
    ChunkReader r(data, length);
    const ChunkReader start = r;
    const char* name = r.name();
    if (!name || create_material() != 0) return -1;
    copy_name(current_material->name, name);
    if (index_material(nmaterials - 1) != 0) return -1;
    return r.consumed(start);
}

int C3DS::colour_chunk(const unsigned char* data, int length, float (Material::*rgb)[3])
{
    // With no material to go to, the chunk is skipped.
    if (!current_material) return length;
    return read_color(data, length, current_material->*rgb) == 0 ? length : -1;
}

int C3DS::number_chunk(const unsigned char* data, int length, float Material::*value)
{
    if (!current_material) return length;
    return read_number(data, length, current_material->*value) == 0 ? length : -1;
}

int C3DS::read_0xa010_chunk(const unsigned char* data, int length)
{
    return colour_chunk(data, length, &Material::ambient);
}

int C3DS::read_0xa020_chunk(const unsigned char* data, int length)
{
    return colour_chunk(data, length, &Material::diffuse);
}

int C3DS::read_0xa030_chunk(const unsigned char* data, int length)
{
    return colour_chunk(data, length, &Material::specular);
}

int C3DS::read_0xa040_chunk(const unsigned char* data, int length)
{
    return number_chunk(data, length, &Material::shininess);
}

int C3DS::read_0xa041_chunk(const unsigned char* data, int length)
{
    return number_chunk(data, length, &Material::shinystrength);
}

int C3DS::read_0xa050_chunk(const unsigned char* data, int length)
{
    return number_chunk(data, length, &Material::transparency);
}

int C3DS::read_0xa200_chunk(const unsigned char*, int length)
{
    // Skipped whole without a material, so its map name goes nowhere.
    if (!current_material) return length;
    current_material->hastexture = 1;
    return 0;
}

int C3DS::read_0xa300_chunk(const unsigned char* data, int length)
{
    if (!current_material) return length;
    ChunkReader r(data, length);
    const char* name = r.name();
    if (!name) return -1;
    copy_name(current_material->texturefile, name);
    current_material->hastexture = 1;
    return length;
}

int C3DS::append_layer(Layer* layer)
{
    const size_t n = size_t(nlayers);
    if (n > size_t(INT32_MAX) - 1) return -1;
    if (!grow_list(layers, n, layer_block)) return -1;
    layers[nlayers++] = layer;
    return 0;
}

int C3DS::create_layer()
{
    // calloc gives every field its start value: no arrays, black, no texture.
    Layer* layer = static_cast<Layer*>(calloc(1, sizeof(Layer)));
    if (!layer || append_layer(layer) != 0) {
        free(layer);
        return -1;
    }
    current_layer = layer;
    return 0;
}

int C3DS::delete_layer()
{
    if (!split_layer || nlayers == 0) return 0;
    // Searched from the end: only the object's own group layers follow it,
    // so removing one costs what that object holds, not the whole list.
    int32_t i = nlayers - 1;
    while (i >= 0 && layers[i] != split_layer)
        i--;
    if (i < 0) return 0;
    memmove(layers + i, layers + i + 1, size_t(nlayers - i - 1) * sizeof(Layer*));
    nlayers--;
    if (current_layer == split_layer) current_layer = nullptr;
    free(split_layer->vertices);
    free(split_layer->facets);
    free(split_layer->facetidx);
    free(split_layer);
    return 0;
}

// Makes split_renumber cover every vertex of `L`, with room above
// split_base for numbering all of them once more.
int C3DS::split_renumbering(const Layer& L)
{
    if (L.nvertices > nsplit_renumber) {
        // Room for vertices that vertex lists added since the last group.
        int32_t* grown = static_cast<int32_t*>(realloc(split_renumber, size_t(L.nvertices) * sizeof(int32_t)));
        if (!grown) return -1;
        memset(grown + nsplit_renumber, 0xff, size_t(L.nvertices - nsplit_renumber) * sizeof(int32_t));
        split_renumber = grown;
        nsplit_renumber = L.nvertices;
    }
    if (split_renumber && split_base > INT32_MAX - L.nvertices) {
        // Many groups have used up the numbers: every entry starts over.
        memset(split_renumber, 0xff, size_t(nsplit_renumber) * sizeof(int32_t));
        split_base = 0;
    }
    return 0;
}

// Once an object that material groups divided is complete, its own layer
// keeps the faces no group took, with just the vertices they use; a layer
// left without faces is removed.
int C3DS::settle_split_layer()
{
    if (!split_layer) return 0;
    Layer& L = *split_layer;
    const bool pending = pending_faces && &L == current_layer;
    if (nsplit_took == face_count(L)) {
        // Every face went to a group: nothing is left to gather.
        delete_layer();
    } else {
        const int kept = pending ? keep_untaken(ListFaces{pending_faces, size_t(npending_faces)})
                                 : keep_untaken(LayerFaces{L.facetidx, size_t(L.nfacetidx)});
        if (kept != 0) return -1;
    }
    // The faces read in place went to the layers, or with the object.
    if (pending) {
        pending_faces = nullptr;
        npending_faces = 0;
    }
    split_layer = nullptr;
    free(split_taken);
    split_taken = nullptr;
    nsplit_taken = 0;
    nsplit_took = 0;
    free(split_renumber);
    split_renumber = nullptr;
    nsplit_renumber = 0;
    split_base = 0;
    return 0;
}

// Leaves split_layer the faces no group took, or removes it when none are.
template <class Faces> int C3DS::keep_untaken(const Faces& from)
{
    Layer& L = *split_layer;
    if (split_renumbering(L) != 0) return -1;
    Gather<Faces> g(L, from, split_renumber, split_base);
    if (!g.reserve(from.n - size_t(nsplit_took))) return -1;
    const unsigned char* const taken = split_taken;
    const size_t ntaken = size_t(nsplit_taken);
    // A face a group took is skipped: its number is put past the faces.
    g.add(
        from.n, [taken, ntaken](size_t i) { return i < ntaken && taken[i] ? SIZE_MAX : i; }, [](size_t) {});
    if (g.nfacetidx == 0)
        delete_layer();
    else
        g.give(L);
    return 0;
}

// How many faces `L` has, counting a face list still read in place.
int32_t C3DS::face_count(const Layer& L) const
{
    return pending_faces && &L == current_layer ? npending_faces : L.nfacetidx;
}

// Converts a face list read in place into current_layer's facetidx, which
// has no entries while one is pending.
int C3DS::convert_pending_faces()
{
    if (!pending_faces) return 0;
    Layer& l = *current_layer;
    // Sized as the lists that may follow expect it.
    FacetIdx* f = static_cast<FacetIdx*>(malloc(array_capacity(size_t(npending_faces)) * sizeof(FacetIdx)));
    if (!f) return -1;
    list_to_facetidx(pending_faces, size_t(npending_faces), f);
    free(l.facetidx);
    l.facetidx = f;
    l.nfacetidx = npending_faces;
    pending_faces = nullptr;
    npending_faces = 0;
    return 0;
}

int C3DS::create_material()
{
    const size_t n = size_t(nmaterials);
    if (n > size_t(INT32_MAX) - 1) return -1;
    if (!grow_list(materials, n, material_block)) return -1;
    Material* m = static_cast<Material*>(calloc(1, sizeof(Material)));
    if (!m) return -1;
    for (int k = 0; k < 3; k++)
        m->ambient[k] = m->diffuse[k] = m->specular[k] = -1.0f;
    // The scalars start as a new layer's do: 0.0.
    materials[nmaterials++] = m;
    current_material = m;
    return 0;
}

int C3DS::apply_material(const char* name)
{
    if (!current_layer) {
        log("A layer has not been selected\n");
        return -1;
    }
    const Material* m = find_material(name);
    if (!m) {
        invalid_material.say(log);
        return -1;
    }
    Layer& l = *current_layer;
    memcpy(l.ambient, m->ambient, sizeof l.ambient);
    memcpy(l.diffuse, m->diffuse, sizeof l.diffuse);
    memcpy(l.specular, m->specular, sizeof l.specular);
    l.shininess = m->shininess;
    l.shinystrength = m->shinystrength;
    l.transparency = m->transparency;
    l.hastexture = m->hastexture;
    if (m->hastexture) memcpy(l.texturefile, m->texturefile, sizeof l.texturefile);
    return 0;
}

// The first material of the list with this name, or null.
const Material* C3DS::find_material(const char* name) const
{
    const int32_t pos = material_index.find(name, [this](int32_t p) { return materials[p]->name; });
    return pos < 0 ? nullptr : materials[pos];
}

// Indexes a newly named material unless an earlier one holds the name.
int C3DS::index_material(int32_t pos)
{
    return material_index.insert(pos, [this](int32_t p) { return materials[p]->name; }) ? 0 : -1;
}

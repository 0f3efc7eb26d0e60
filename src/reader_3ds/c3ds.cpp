#include "reader_3ds/c3ds.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "io/read_file.h"
#include "model/growth.h"
#include "model/names.h"
#include "reader_3ds/c3ds_faces.h"
#include "reader_3ds/c3ds_plan.h"
#include "threads/threads.h"

namespace vistrel {

using namespace c3ds_faces;

namespace {

constexpr size_t chunk_header = 6;

} // namespace

// clang-format off
const C3DS::ChunkEntry C3DS::chunkStruct[21] = {
    {0xAFFF, "Material",          nullptr},
    {0x4D4D, "Main Chunk",        nullptr},
    {0x3D3D, "Main Sub-Chunk",    nullptr},
    {0xA000, "Material Creation", &C3DS::material_name_chunk},
    {0xA200, "Texture Map",       &C3DS::texture_map_chunk},
    {0xA300, "Texture Map Name",  &C3DS::texture_name_chunk},
    {0x4000, "Object Creation",   &C3DS::object_chunk},
    {0x4100, "TriFace Creation",  nullptr},
    {0x4110, "TriFace Vertices",  &C3DS::vertices_chunk},
    {0x4120, "TriFace Faces",     &C3DS::faces_chunk},
    {0x4160, "Translation",       &C3DS::skipped_chunk},
    {0x4130, "Apply Material",    &C3DS::material_group_chunk},
    {0x4600, "Light Object",      &C3DS::light_chunk},
    {0x4610, "Light Target",      &C3DS::light_target_chunk},
    {0x4700, "Object Camera",     &C3DS::camera_chunk},
    {0xA010, "Ambient Color",     &C3DS::ambient_chunk},
    {0xA020, "Diffuse Color",     &C3DS::diffuse_chunk},
    {0xA030, "Specular Color",    &C3DS::specular_chunk},
    {0xA040, "Shininess",         &C3DS::shininess_chunk},
    {0xA041, "Shiny Strength",    &C3DS::shiny_strength_chunk},
    {0xA050, "Transparency",      &C3DS::transparency_chunk},
};
// clang-format on

C3DS::C3DS(const char* filename, const C3dsOptions& options)
    : split_layer(nullptr), current_layer(nullptr), current_light(nullptr), materials(nullptr), nmaterials(0),
      current_material(nullptr), options(options), split{}, steps(nullptr), pending_faces(nullptr), npending_faces(0),
      plan(nullptr), plan_bytes(0), nobjects(0), object_asks(0), out_of_memory(false), unkept_light{},
      material_index(256, this), invalid_material("The material name is invalid\n")
{
    if (filename) read_file(filename);
}

C3DS::~C3DS()
{
    end_read();
}

void C3DS::end_read()
{
    for (int32_t i = 0; i < nmaterials; i++)
        free(materials[i]);
    free(materials);
    materials = nullptr;
    nmaterials = 0;
    current_material = nullptr;
    material_index.clear();
    split.reset();
    group_faces.release();
    split_layer = nullptr;
    // A face list read in place points into the buffer the read was given.
    pending_faces = nullptr;
    npending_faces = 0;
    current_layer = nullptr;
    current_light = nullptr;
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
    ReadError error{};
    if (read_whole(filename, &data, &size, &error) != 0) {
        log_read_error(log, filename, error);
        return -1;
    }
    const int result = read_buffer(data, int(size));
    free(data);
    if (result != 0 && out_of_memory) log("Not enough memory to read file: %s\n", filename);
    return result;
}

int C3DS::read_buffer(const unsigned char* data, int size)
{
    nobjects = object_asks = 0;
    plan_bytes = 0;
    // Released when the read ends, whatever its result.
    BlockPlan arrays(options.least_block);
    // A model from a smaller file cannot fill a huge page.
    if (options.plan_arrays && size_t(size) >= options.from_bytes) {
        const auto known = [](uint16_t id) {
            for (const ChunkEntry& e : chunkStruct)
                if (e.id == id) return e.handler ? 2 : 1;
            return 0;
        };
        if (!c3ds_plan::plan_walk(data, size_t(size), known, arrays) || !arrays.allocate(options.least_bytes))
            return no_memory();
        plan = &arrays;
        plan_bytes = arrays.planned_bytes();
    }
    // A large file's walk leaves the arrays' filling to steps, run on
    // several threads once it is done.
    DecodeSteps later{};
    const unsigned threads = size_t(size) >= options.parallel_from ? threads_to_use(options.threads) : 1;
    if (threads > 1) steps = &later;
    int result = walk_chunks(data, size);
    if (result == 0 && settle_split_layer() != 0) result = -1;
    // A main chunk with no editor chunk, or an editor chunk with no object,
    // holds no model: an empty or header-only file, not an empty model.
    if (result == 0 && nobjects == 0) {
        log("The 3DS file holds no objects\n");
        result = -1;
    }
    // A face list read in place points into `data`: converted before the
    // walk ends, whatever the result, so the model keeps what it filled.
    if (convert_pending_faces() != 0) result = -1;
    if (steps && fill_objects(threads) != 0) result = -1;
    steps = nullptr;
    later.release();
    plan = nullptr;
    invalid_material.finish(log);
    end_read();
    return result;
}

// Records a step that fills `n` elements of `l`'s list from element `at`
// with the list at `src`; 0, or -1 when memory ran out.
int C3DS::fill_later(DecodeStep::Kind kind, Layer& l, int32_t at, const unsigned char* src, int32_t n)
{
    DecodeStep s{};
    s.kind = kind;
    s.object = &l;
    s.at = at;
    s.src = src;
    s.n = n;
    return steps->add(s) ? 0 : no_memory();
}

void* C3DS::take_block(size_t n)
{
    const uint64_t key = BlockPlan::key(nobjects, object_asks++);
    return plan ? plan->take(key, n) : malloc(n);
}

int C3DS::no_memory()
{
    out_of_memory = true;
    return -1;
}

// 0, or -1 after a message, or when memory ran out. A 3DS file (one that
// begins with its main chunk) shorter than its chunks say is read as far as
// it goes, and said once: the chunks it cuts are read for what they hold,
// and the walk ends at the first whose content does not fit. Other bytes
// that run past their end are no 3DS file cut short: the read fails.
int C3DS::walk_chunks(const unsigned char* data, int size)
{
    // The walk is flat: a chunk is only checked against the end of the
    // buffer, never against the chunk it stands in.
    ByteReader walk = chunk_data(data, size);
    const bool file = size >= 2 && get_u16(data) == 0x4D4D;
    bool cut = false;
    while (walk.left > 0) {
        const size_t at = size_t(walk.p - data);
        if (walk.left < chunk_header) {
            if (file) {
                if (!cut) log("The file ends at byte %d, inside the header of a chunk at byte %zu.\n", size, at);
                return 0;
            }
            // A header that does not fit names as much of its id as there is.
            log("Error reading chunk: 0x%.4X\n", unsigned(walk.left >= 2 ? get_u16(walk.p) : walk.p[0]));
            return -1;
        }
        const uint16_t id = get_u16(walk.p);
        uint32_t length;
        memcpy(&length, walk.take(chunk_header) + 2, 4);
        if (length < chunk_header) {
            log("Error reading chunk: 0x%.4X\n", unsigned(id));
            return -1;
        }
        size_t datalen = length - chunk_header;
        const bool cut_here = datalen > walk.left;
        if (cut_here && !file) {
            log("Error reading chunk: 0x%.4X\n", unsigned(id));
            return -1;
        }
        if (cut_here) {
            // The outermost chunk it cuts is the one told.
            if (!cut) {
                log("The file ends at byte %d, inside chunk 0x%.4X at byte %zu of %u bytes.\n", size, unsigned(id), at,
                    unsigned(length));
            }
            cut = true;
            datalen = walk.left;
        }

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
            if (used < 0 && out_of_memory) return -1;
            // What the file holds of the chunk is not the whole of it.
            if (used < 0 && cut_here) return 0;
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
    ByteReader r = chunk_data(data, length);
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
    ByteReader r = chunk_data(data, length);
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

int C3DS::object_chunk(const unsigned char* data, int length)
{
    ByteReader r = chunk_data(data, length);
    const ByteReader start = r;
    const char* name = r.cstr();
    if (!name) return -1;
    // The last object is complete.
    if (settle_split_layer() != 0 || convert_pending_faces() != 0 || create_layer() != 0) return -1;
    nobjects++;
    object_asks = 0;
    copy_name(current_layer->name, name);
    return int(r.consumed(start));
}

int C3DS::vertices_chunk(const unsigned char* data, int length)
{
    if (!current_layer) {
        log("Adding vertices before defining a layer??\n");
        return -1;
    }
    ByteReader r = chunk_data(data, length);
    const ByteReader start = r;
    uint16_t n;
    if (!r.u16(n)) return -1;
    const unsigned char* src = r.take(size_t(n) * sizeof(Vertex));
    if (!src) return -1;
    Layer& l = *current_layer;
    if (n > INT32_MAX - l.nvertices) return -1;
    if (n) {
        // A second list of an object whose first one has no block yet.
        if (steps && !l.vertices && l.nvertices &&
            !(l.vertices = static_cast<Vertex*>(malloc(growth::capacity_of(size_t(l.nvertices)) * sizeof(Vertex)))))
            return no_memory();
        // The first list's block is sized as the growth policy sizes it.
        const size_t bytes = growth::capacity_of(n) * sizeof(Vertex);
        if (!l.vertices && steps && !(plan && plan->holds(BlockPlan::key(nobjects, object_asks), bytes))) {
            // Unless the plan foresaw the object whole, its block is left to
            // the step that fills it, after the walk: a division that takes
            // the list where the file holds it may never need it.
            object_asks++;
        } else if (!l.vertices) {
            if (!(l.vertices = static_cast<Vertex*>(take_block(bytes)))) return no_memory();
        } else if (!growth::make_room_for(l.vertices, size_t(l.nvertices), n))
            return no_memory();
        if (steps) {
            if (fill_later(DecodeStep::copy_vertices, l, l.nvertices, src, n) != 0) return -1;
        } else {
            memcpy(l.vertices + l.nvertices, src, size_t(n) * sizeof(Vertex));
        }
        l.nvertices += n;
    }
    return int(r.consumed(start));
}

int C3DS::faces_chunk(const unsigned char* data, int length)
{
    if (!current_layer) {
        log("Adding facets before defining a layer??\n");
        return -1;
    }
    ByteReader r = chunk_data(data, length);
    const ByteReader start = r;
    uint16_t n;
    if (!r.u16(n)) return -1;
    const unsigned char* src = r.take(size_t(n) * 8);
    if (!src) return -1;
    Layer& l = *current_layer;
    if (n == 0) return int(r.consumed(start));
    if (l.nfacetidx == 0 && !pending_faces) {
        // The layer's first face list: read in place until the layer is
        // complete, so that the faces of a divided object are converted
        // once, into the layers of its groups.
        pending_faces = src;
        npending_faces = n;
        return int(r.consumed(start));
    }
    if (convert_pending_faces() != 0) return -1;
    if (n > INT32_MAX - l.nfacetidx) return -1;
    if (!growth::make_room_for(l.facetidx, size_t(l.nfacetidx), n)) return no_memory();
    // Numbers count from the start of the layer's vertex list, whatever
    // vertex lists came before; the flags are dropped.
    if (steps) {
        if (fill_later(DecodeStep::convert_faces, l, l.nfacetidx, src, n) != 0) return -1;
    } else {
        list_to_facetidx(src, n, l.facetidx + l.nfacetidx);
    }
    l.nfacetidx += n;
    return int(r.consumed(start));
}

int C3DS::skipped_chunk(const unsigned char*, int length)
{
    // Taken whole, so that its numbers are never walked as chunks.
    return length;
}

int C3DS::light_chunk(const unsigned char* data, int length)
{
    ByteReader r = chunk_data(data, length);
    float pos[3];
    if (!r.f32s(pos, 3)) return -1;
    Light* light = nullptr;
    for (Light*& slot : lights)
        if (!slot) {
            if (!(slot = static_cast<Light*>(malloc(sizeof(Light))))) return no_memory();
            light = slot;
            break;
        }
    if (!light) light = &unkept_light;
    memcpy(light->pos, pos, sizeof pos);
    memset(light->dir, 0, sizeof light->dir);
    current_light = light;
    return 12;
}

int C3DS::light_target_chunk(const unsigned char* data, int length)
{
    if (!current_light) return length;
    ByteReader r = chunk_data(data, length);
    if (!r.f32s(current_light->dir, 3)) return -1;
    return length;
}

int C3DS::camera_chunk(const unsigned char* data, int length)
{
    ByteReader r = chunk_data(data, length);
    float cam[6];
    if (!r.f32s(cam, 6)) return -1;
    memcpy(campos, cam, 12);
    memcpy(camtarget, cam + 3, 12);
    hascamera = true;
    return length;
}

int C3DS::material_name_chunk(const unsigned char* data, int length)
{
    ByteReader r = chunk_data(data, length);
    const ByteReader start = r;
    const char* name = r.cstr();
    if (!name || create_material() != 0) return -1;
    copy_name(current_material->name, name);
    if (index_material(nmaterials - 1) != 0) return -1;
    return int(r.consumed(start));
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

int C3DS::ambient_chunk(const unsigned char* data, int length)
{
    return colour_chunk(data, length, &Material::ambient);
}

int C3DS::diffuse_chunk(const unsigned char* data, int length)
{
    return colour_chunk(data, length, &Material::diffuse);
}

int C3DS::specular_chunk(const unsigned char* data, int length)
{
    return colour_chunk(data, length, &Material::specular);
}

int C3DS::shininess_chunk(const unsigned char* data, int length)
{
    return number_chunk(data, length, &Material::shininess);
}

int C3DS::shiny_strength_chunk(const unsigned char* data, int length)
{
    return number_chunk(data, length, &Material::shinystrength);
}

int C3DS::transparency_chunk(const unsigned char* data, int length)
{
    return number_chunk(data, length, &Material::transparency);
}

int C3DS::texture_map_chunk(const unsigned char*, int length)
{
    // Skipped whole without a material, so its map name goes nowhere.
    if (!current_material) return length;
    current_material->hastexture = 1;
    return 0;
}

int C3DS::texture_name_chunk(const unsigned char* data, int length)
{
    if (!current_material) return length;
    ByteReader r = chunk_data(data, length);
    const char* name = r.cstr();
    if (!name) return -1;
    copy_name(current_material->texturefile, name);
    current_material->hastexture = 1;
    return length;
}

int C3DS::create_layer()
{
    // calloc gives every field its start value: no arrays, black, no texture.
    Layer* layer = static_cast<Layer*>(calloc(1, sizeof(Layer)));
    if (!layer || append_layer(layer) != 0) {
        free(layer);
        return no_memory();
    }
    current_layer = layer;
    return 0;
}

int C3DS::create_material()
{
    if (!growth::make_room(materials, size_t(nmaterials))) return no_memory();
    Material* m = static_cast<Material*>(calloc(1, sizeof(Material)));
    if (!m) return no_memory();
    for (int k = 0; k < 3; k++)
        m->ambient[k] = m->diffuse[k] = m->specular[k] = -1.0f;
    // The scalars start as a new layer's do: 0.0.
    materials[nmaterials++] = m;
    current_material = m;
    return 0;
}

void C3DS::apply_material(Layer& l, const char* name)
{
    const Material* m = find_material(name);
    if (!m) {
        invalid_material.say(log);
        return;
    }
    memcpy(l.ambient, m->ambient, sizeof l.ambient);
    memcpy(l.diffuse, m->diffuse, sizeof l.diffuse);
    memcpy(l.specular, m->specular, sizeof l.specular);
    l.shininess = m->shininess;
    l.shinystrength = m->shinystrength;
    l.transparency = m->transparency;
    l.hastexture = m->hastexture;
    if (m->hastexture) memcpy(l.texturefile, m->texturefile, sizeof l.texturefile);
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
    return material_index.insert(pos, [this](int32_t p) { return materials[p]->name; }) ? 0 : no_memory();
}

} // namespace vistrel

// The 3DS reader's arrays, allocated before the read fills them. A large
// file's model is mostly fresh memory, and faulting it in 4 kB pages costs
// more than the whole walk; so a first walk over the chunk headers learns the
// arrays the read will ask for, they are allocated together, their runs made
// huge pages while nothing is written in them, and the read takes them.
//
// Each array is an ordinary malloc'd block, released with free. The read
// asks by (object, how many arrays that object asked for before): a planned
// block is handed out when it is there and large enough, otherwise the read
// gets plain malloc, so a plan that misjudged a file costs speed, never a
// result. What the read did not take is freed when it ends.
#ifndef VISTREL_C3DS_PLAN_H
#define VISTREL_C3DS_PLAN_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "io/huge_pages.h"
#include "model/byte_reader.h"
#include "model/growth.h"
#include "reader_3ds/c3ds_faces.h"
#include "vistrel/model.h"

namespace vistrel {

struct PlannedBlock {
    uint64_t key; // object << 32 | the object's ask
    size_t n;
    void* p; // null once handed out
};

class BlockPlan {
  public:
    // Blocks below `least` bytes are left to malloc: they fault in a page at
    // most, and a plan entry for each would cost bytes a small file cannot
    // pay for.
    explicit BlockPlan(size_t least) : least_block(least) {}
    ~BlockPlan() { release(); }
    BlockPlan(const BlockPlan&) = delete;
    BlockPlan& operator=(const BlockPlan&) = delete;

    const size_t least_block;

    static uint64_t key(uint32_t object, uint32_t ask) { return uint64_t(object) << 32 | ask; }

    // Asks for `n` bytes under `key`; keys must come in increasing order.
    // Null only when memory ran out.
    void* take(uint64_t k, size_t n)
    {
        while (next < nblocks && blocks[next].key < k)
            next++;
        if (next < nblocks && blocks[next].key == k && blocks[next].n >= n) {
            void* p = blocks[next].p;
            blocks[next++].p = nullptr;
            return p;
        }
        return malloc(n);
    }

    // Whether take(k, n) would hand out a planned block; keys must come in
    // increasing order, as to take.
    bool holds(uint64_t k, size_t n)
    {
        while (next < nblocks && blocks[next].key < k)
            next++;
        return next < nblocks && blocks[next].key == k && blocks[next].n >= n;
    }

    // Records a block the read will ask for; false when memory ran out.
    bool add(uint64_t k, size_t n)
    {
        if (n < least_block) return true;
        int32_t count = int32_t(nblocks);
        if (!growth::append(blocks, count, PlannedBlock{k, n, nullptr})) return false;
        nblocks = size_t(count);
        // Saturates where size_t is 32 bits: such a plan fails to allocate.
        bytes = n > SIZE_MAX - bytes ? SIZE_MAX : bytes + n;
        return true;
    }

    // Allocates what was recorded, in one go, and makes its runs huge pages;
    // a plan below `least` bytes (a huge page, for a real gain) is dropped
    // instead. False when memory ran out (the plan is then empty).
    bool allocate(size_t least)
    {
        if (nblocks == 0 || bytes < least) {
            release();
            return true;
        }
        BlockSpan* spans = static_cast<BlockSpan*>(malloc(nblocks * sizeof(BlockSpan)));
        if (!spans) {
            release();
            return false;
        }
        // An object's own arrays are recorded once it is complete, after its
        // groups': put in the order the read asks.
        qsort(blocks, nblocks, sizeof *blocks, [](const void* a, const void* b) {
            const uint64_t x = static_cast<const PlannedBlock*>(a)->key, y = static_cast<const PlannedBlock*>(b)->key;
            return x < y ? -1 : x > y ? 1 : 0;
        });
        for (size_t i = 0; i < nblocks; i++) {
            if (!(blocks[i].p = malloc(blocks[i].n))) {
                free(spans);
                release();
                return false;
            }
            spans[i] = {blocks[i].p, blocks[i].n};
        }
        advise_huge_runs(spans, nblocks);
        free(spans);
        return true;
    }

    // Frees the blocks not handed out, and the plan.
    void release()
    {
        for (size_t i = 0; i < nblocks; i++)
            free(blocks[i].p);
        free(blocks);
        blocks = nullptr;
        nblocks = next = 0;
        bytes = 0;
    }

    size_t planned() const { return nblocks; }
    // The bytes of the blocks allocated, 0 before allocate() or for a plan
    // it dropped.
    size_t planned_bytes() const { return nblocks ? bytes : 0; }

  private:
    PlannedBlock* blocks = nullptr;
    size_t nblocks = 0;
    size_t next = 0;
    size_t bytes = 0;
};

namespace c3ds_plan {

// The vertex block a gathering from an object of `nv` vertices and `nf` faces
// asks for, for a group naming `n` of its faces: at most three new vertices
// for each, and never more than the object has.
inline size_t gather_vertices(size_t nv, size_t nf, size_t n)
{
    const size_t faces = n < nf ? n : nf;
    return faces < nv / 3 ? faces * 3 : nv;
}

// What the planning walk knows of the object being read.
struct ObjectState {
    uint32_t ordinal = 0; // 1 for the first object; 0 before any
    uint32_t asks = 0;    // arrays the object has asked for so far
    uint64_t nvertices = 0;
    bool has_vertices = false;
    // The ask and size of its vertex list, kept only if no group divides it.
    uint32_t vertex_ask = 0;
    size_t vertex_bytes = 0;
    uint64_t nfacetidx = 0;
    uint32_t pending = 0; // a first face list, read in place
    bool divided = false;
};

// The object is complete: its own arrays are planned unless groups divided
// it (then they are replaced, and what is left of it is not known here).
inline bool finish_object(ObjectState& o, BlockPlan& plan)
{
    if (o.ordinal == 0 || o.divided) return true;
    if (o.vertex_bytes && !plan.add(BlockPlan::key(o.ordinal, o.vertex_ask), o.vertex_bytes)) return false;
    if (o.pending && !plan.add(BlockPlan::key(o.ordinal, o.asks++), growth::capacity_of(o.pending) * sizeof(FacetIdx)))
        return false;
    return true;
}

// A colour or number sub-chunk as the handlers read it: true when it reads.
inline bool sub_chunk_reads(const unsigned char* data, size_t length, bool colour)
{
    ByteReader r(data, length);
    uint16_t id;
    if (!r.u16(id) || !r.take(4)) return false;
    if (colour) return (id == 0x0010 || id == 0x0013) ? r.has(12) : (id == 0x0011 || id == 0x0012) && r.has(3);
    return id == 0x0030 ? r.has(2) : id == 0x0031 && r.has(4);
}

// The walk of C3DS::walk_chunks over headers and counts only, taking what
// each handler would take and stopping where it would fail. `known(id)`: 0
// for an id the reader skips, 1 for a container, 2 for a chunk it handles.
// False when memory ran out.
template <class Known> bool plan_walk(const unsigned char* data, size_t size, Known known, BlockPlan& plan)
{
    using c3ds_faces::get_u16;
    ByteReader walk(data, size);
    ObjectState o;
    // A group's arrays are planned for the faces it names that the object
    // has, each once: never for the numbers it holds.
    c3ds_faces::GroupFaces group_faces;
    bool layer = false, material = false, light = false;
    // A 3DS file cut short holds what is there of the chunks it cuts.
    const bool file = size >= 2 && get_u16(data) == 0x4D4D;
    while (walk.left >= 6) {
        const uint16_t id = get_u16(walk.p);
        uint32_t length;
        memcpy(&length, walk.p + 2, 4);
        if (length < 6 || (!file && length - 6 > walk.left - 6)) break;
        walk.take(6);
        const size_t datalen = length - 6 < walk.left ? length - 6 : walk.left;
        const int kind = known(id);
        if (kind == 0) {
            walk.take(datalen);
            continue;
        }
        if (kind == 1) continue;
        ByteReader r(walk.p, datalen);
        size_t used = datalen;
        bool fails = false;
        switch (id) {
        case 0x4000: {
            if (!r.cstr()) {
                fails = true;
                break;
            }
            if (!finish_object(o, plan)) return false;
            const uint32_t ordinal = o.ordinal + 1;
            o = ObjectState{};
            o.ordinal = ordinal;
            layer = true;
            used = datalen - r.left;
            break;
        }
        case 0x4110: {
            uint16_t n;
            if (!layer || !r.u16(n) || !r.take(size_t(n) * sizeof(Vertex)) || o.nvertices + n > INT32_MAX) {
                fails = true;
                break;
            }
            if (n && !o.has_vertices) {
                o.has_vertices = true;
                o.vertex_ask = o.asks++;
                o.vertex_bytes = growth::capacity_of(n) * sizeof(Vertex);
            }
            o.nvertices += n;
            used = datalen - r.left;
            break;
        }
        case 0x4120: {
            uint16_t n;
            if (!layer || !r.u16(n) || !r.take(size_t(n) * 8)) {
                fails = true;
                break;
            }
            used = datalen - r.left;
            if (n == 0) break;
            if (o.nfacetidx == 0 && !o.pending) {
                o.pending = n;
                break;
            }
            // Later lists are appended where the first was converted; that
            // conversion is planned, the growth is left to realloc.
            if (o.pending) {
                if (!o.divided &&
                    !plan.add(BlockPlan::key(o.ordinal, o.asks), growth::capacity_of(o.pending) * sizeof(FacetIdx)))
                    return false;
                o.asks++;
                o.nfacetidx = o.pending;
                o.pending = 0;
            }
            o.nfacetidx += n;
            break;
        }
        case 0x4130: {
            uint16_t n;
            const unsigned char* list = nullptr;
            if (!layer || !r.cstr() || !r.u16(n) || !(list = r.take(size_t(n) * 2))) {
                fails = true;
                break;
            }
            const uint64_t nf = o.pending ? o.pending : o.nfacetidx;
            if (n == nf) break;
            o.divided = true;
            size_t named, faces;
            if (!group_faces.count(list, n, size_t(nf), named, faces)) return false;
            const size_t nv = gather_vertices(size_t(o.nvertices), size_t(nf), faces);
            if (nv && !plan.add(BlockPlan::key(o.ordinal, o.asks++), nv * sizeof(Vertex))) return false;
            if (faces && !plan.add(BlockPlan::key(o.ordinal, o.asks++), faces * sizeof(FacetIdx))) return false;
            break;
        }
        case 0x4600:
            fails = !r.has(12);
            used = 12;
            light = true;
            break;
        case 0x4610: fails = light && !r.has(12); break;
        case 0x4700: fails = !r.has(24); break;
        case 0xA000:
            fails = !r.cstr();
            used = datalen - r.left;
            material = true;
            break;
        case 0xA010:
        case 0xA020:
        case 0xA030: fails = material && !sub_chunk_reads(r.p, r.left, true); break;
        case 0xA040:
        case 0xA041:
        case 0xA050: fails = material && !sub_chunk_reads(r.p, r.left, false); break;
        case 0xA200:
            if (material) used = 0;
            break;
        case 0xA300: fails = material && !r.cstr(); break;
        default: break;
        }
        if (fails) break; // the read stops here too
        walk.take(used);
    }
    return finish_object(o, plan);
}

} // namespace c3ds_plan

} // namespace vistrel

#endif

// What the 3DS chunk walk (c3ds.cpp) and its material-group division
// (c3ds_groups.cpp) share: a handler's view of its chunk and the face lists
// as the file holds them.
#ifndef VISTREL_C3DS_FACES_H
#define VISTREL_C3DS_FACES_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "model/byte_reader.h"
#include "vistrel/model.h"

namespace vistrel {

namespace c3ds_faces {

// A handler's view of its chunk's data; a length below 0 is none.
inline ByteReader chunk_data(const unsigned char* data, int length)
{
    return ByteReader(data, length > 0 ? size_t(length) : 0);
}

inline uint16_t get_u16(const unsigned char* at)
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
inline void list_to_facetidx(const unsigned char* src, size_t n, FacetIdx* out)
{
    const ListFaces faces{src, n};
    for (size_t i = 0; i < n; i++) {
        uint32_t a, b, c;
        faces.get(i, a, b, c);
        out[i] = {{int32_t(a) + 1, int32_t(b) + 1, int32_t(c) + 1, -1}};
    }
}

// The faces a material group's list names: a face number past the object's
// faces names none, and one the list names again no other face. A stamp per
// face number (16 bits, so never more than 65536), and an epoch per list, so
// that nothing is reset between groups.
class GroupFaces {
  public:
    GroupFaces() = default;
    ~GroupFaces() { release(); }
    GroupFaces(const GroupFaces&) = delete;
    GroupFaces& operator=(const GroupFaces&) = delete;

    // Of the `n` 16-bit face numbers at `list`, for an object of `nfaces`
    // faces: how many name one of its faces (`named`), and how many faces
    // they name (`distinct`). False when memory ran out.
    bool count(const unsigned char* list, size_t n, size_t nfaces, size_t& named, size_t& distinct)
    {
        const size_t numbers = nfaces < 65536 ? nfaces : 65536;
        if (numbers > nstamps) {
            uint32_t* grown = static_cast<uint32_t*>(realloc(stamps, numbers * sizeof(uint32_t)));
            if (!grown) return false;
            memset(grown + nstamps, 0, (numbers - nstamps) * sizeof(uint32_t));
            stamps = grown;
            nstamps = numbers;
        }
        if (epoch == UINT32_MAX) {
            // Every stamp starts over before the epochs would wrap.
            if (stamps) memset(stamps, 0, nstamps * sizeof(uint32_t));
            epoch = 0;
        }
        const uint32_t list_epoch = ++epoch;
        named = distinct = 0;
        for (size_t i = 0; i < n; i++) {
            const size_t face = get_u16(list + 2 * i);
            if (face >= numbers) continue;
            named++;
            if (stamps[face] != list_epoch) {
                stamps[face] = list_epoch;
                distinct++;
            }
        }
        return true;
    }
    void release()
    {
        free(stamps);
        stamps = nullptr;
        nstamps = 0;
        epoch = 0;
    }

  private:
    uint32_t* stamps = nullptr;
    size_t nstamps = 0;
    uint32_t epoch = 0;
};

} // namespace c3ds_faces

} // namespace vistrel

#endif

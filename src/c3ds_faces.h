// What the 3DS chunk walk (c3ds.cpp) and its material-group division
// (c3ds_groups.cpp) share: the chunk reader, the name copies and the face
// lists as the file holds them.
#ifndef VISTREL_C3DS_FACES_H
#define VISTREL_C3DS_FACES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vistrel.h"

namespace c3ds_faces {

constexpr size_t name_size = 64;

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
inline void copy_name(char* dst, const char* src)
{
    size_t n = strlen(src);
    if (n > name_size - 1) n = name_size - 1;
    memcpy(dst, src, n);
    memset(dst + n, 0, name_size - n);
}

// "%s_%s" of two names into a 64-byte field, cut to 63 characters.
inline void join_names(char* dst, const char* a, const char* b)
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

} // namespace c3ds_faces

#endif

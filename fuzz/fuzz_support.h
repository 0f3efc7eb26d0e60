// Shared by the fuzz targets: a log that formats and drops and one that keeps, a scratch folder
// per process, and the checks every target makes on a model it was given.
#ifndef VISTREL_FUZZ_SUPPORT_H
#define VISTREL_FUZZ_SUPPORT_H

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "reader_dxf/dxf.h"
#include "vistrel/model.h"

using namespace vistrel;

// Formats every message, so that a bad argument is caught, and prints none.
inline int quiet_log(const char* format, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return n;
}

// What kept_log was given since `kept_messages` was last cleared, for the
// targets that compare what two reads said.
inline std::string kept_messages;

inline int kept_log(const char* format, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    kept_messages += buf;
    return n;
}

[[noreturn]] inline void fuzz_fail(const char* what)
{
    fprintf(stderr, "fuzz check failed: %s\n", what);
    abort();
}

// A folder of this process's own, on tmpfs where there is one.
inline const std::string& scratch_dir()
{
    static const std::string dir = [] {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
        std::string d = std::string(base) + "/vistrel-fuzz-" + std::to_string(getpid());
        std::string cmd = "mkdir -p '" + d + "'";
        if (system(cmd.c_str()) != 0) fuzz_fail("cannot make the scratch folder");
        return d;
    }();
    return dir;
}

inline void write_scratch(const std::string& path, const unsigned char* data, size_t size)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) fuzz_fail("cannot write a scratch file");
    if (size && fwrite(data, 1, size, f) != size) fuzz_fail("short write to a scratch file");
    fclose(f);
}

// The bytes a model holds: its records and element arrays.
inline size_t model_bytes(const Vistrel& m)
{
    size_t n = sizeof(Vistrel) + size_t(m.nlayers) * sizeof(Layer*);
    for (int32_t i = 0; i < m.nlayers; i++) {
        const Layer& l = *m.layers[i];
        n += sizeof(Layer) + size_t(l.nvertices) * sizeof(Vertex) + size_t(l.nfacets) * sizeof(Facet) +
             size_t(l.nfacetidx) * sizeof(FacetIdx);
    }
    for (const Light* l : m.lights)
        if (l) n += sizeof(Light);
    return n;
}

// A model built from `size` bytes of file may be larger than the file by a
// fixed factor, never more: the dearest bytes are a 7-byte 3DS object chunk
// with an empty name, which makes a 224-byte layer and its list entry.
constexpr size_t amplification = 64;

// DXF blocks are placed by INSERTs, in arrays too, as often as the reader's
// limit allows: that many entities more, a facet each at the dearest.
inline size_t placement_allowance(const Vistrel& m, size_t input_size)
{
    if (strcmp(const_cast<Vistrel&>(m).model_type(), "DXF") != 0) return 0;
    const size_t by_size = size_t(DXF::placed_per_byte) * input_size;
    const size_t most = by_size > size_t(DXF::placed_at_least) ? by_size : size_t(DXF::placed_at_least);
    return most * sizeof(Facet);
}

// What every reader must leave: a model that keeps its invariants, bounded
// by the bytes it came from, and whose native image reads back as itself.
// Whether two models have the same native image (both writable, or both not).
inline bool same_image(const Vistrel& a, const Vistrel& b)
{
    void* ia;
    void* ib;
    int na, nb;
    const int ra = a.serialize(&ia, na), rb = b.serialize(&ib, nb);
    const bool same = ra == rb && na == nb && (ra != 0 || memcmp(ia, ib, size_t(na)) == 0);
    if (ra == 0) free(ia);
    if (rb == 0) free(ib);
    return same;
}

inline void check_model(const Vistrel& m, size_t input_size)
{
    if (m.validate() != 0) fuzz_fail("the model breaks an invariant");
    if (model_bytes(m) > amplification * input_size + 4096 + placement_allowance(m, input_size))
        fuzz_fail("the model is far larger than its input");
    void* image = nullptr;
    int len = 0;
    if (m.serialize(&image, len) != 0) fuzz_fail("the model cannot be serialized");
    Vistrel* back = Vistrel::unserialize(image, size_t(len));
    if (!back) fuzz_fail("the model's image does not read back");
    if (back->nlayers != m.nlayers) fuzz_fail("the image read back has other layers");
    void* again = nullptr;
    int len2 = 0;
    if (back->serialize(&again, len2) != 0 || len2 != len || memcmp(image, again, size_t(len)) != 0)
        fuzz_fail("the image read back gives another image");
    free(again);
    free(image);
    delete back;
}

#endif

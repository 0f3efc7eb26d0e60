// What the fuzz targets of the mesh readers (STL, PLY, OFF) share: one input
// read twice, from the bytes as they lie and from a copy padded with the
// zeros a file read puts after them; the two reads must agree, and a model
// must pass the checks every reader's does.
#ifndef VISTREL_FUZZ_MESH_H
#define VISTREL_FUZZ_MESH_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "model/number_scan.h"

namespace fuzz_mesh {

inline std::string& said()
{
    static std::string s;
    return s;
}

inline int keep_log(const char* format, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    said() += buf;
    return n;
}

struct Read {
    int result;
    std::string log;
    std::string image;
};

template <class Reader> Read read(Reader* model, const unsigned char* data, size_t size, bool padded)
{
    model->setlog(keep_log);
    said().clear();
    Read r{model->read_bytes(data, size, padded, "(fuzzed)", nullptr), {}, {}};
    r.log = said();
    if (r.result == 0) check_model(*model, size);
    void* image;
    int len;
    if (model->serialize(&image, len) == 0) {
        r.image.assign(static_cast<const char*>(image), size_t(len));
        free(image);
    }
    delete model;
    return r;
}

} // namespace fuzz_mesh

template <class Make> void fuzz_mesh_reader(const uint8_t* data, size_t size, Make make)
{
    unsigned char* padded = static_cast<unsigned char*>(malloc(size + vistrel::number_scan::padding));
    if (!padded) return;
    if (size) memcpy(padded, data, size);
    memset(padded + size, 0, vistrel::number_scan::padding);
    const fuzz_mesh::Read as_they_lie = fuzz_mesh::read(make(), data, size, false);
    const fuzz_mesh::Read from_a_file = fuzz_mesh::read(make(), padded, size, true);
    free(padded);
    if (as_they_lie.result != from_a_file.result) fuzz_fail("a padded read gives another result");
    if (as_they_lie.log != from_a_file.log) fuzz_fail("a padded read says something else");
    if (as_they_lie.image != from_a_file.image) fuzz_fail("a padded read gives another model");
}

#endif

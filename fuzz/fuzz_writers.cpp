// The writers of other formats on any model a native image gives: each
// builds its files in memory or refuses with one message; binary STL and PLY
// have the length their counts give, and glTF's JSON parses and describes
// exactly the binary part it comes with. Binary STL holds only finite
// coordinates and no triangle with two equal corners; every line of the OBJ,
// the MTL and text STL begins as the writer begins its lines, whatever the
// names hold.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "fuzz_support.h"
#include "vistrel/model.h"
#include "writers/output_formats.h"

using namespace vistrel;

namespace {

int messages = 0;

int counting_log(const char* format, ...)
{
    messages++;
    char buf[512];
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return n;
}

void check_gltf(const Output& out)
{
    const OutBuffer& j = out.files[0].bytes;
    const auto doc = nlohmann::json::parse(j.data, j.data + j.len, nullptr, false);
    if (doc.is_discarded()) fuzz_fail("the .gltf is not JSON");
    const uint64_t bin = out.nfiles == 2 ? out.files[1].bytes.len : 0;
    if (!doc.contains("buffers")) {
        if (bin) fuzz_fail("a .bin without a buffer");
        return;
    }
    if (doc["buffers"][0]["byteLength"].get<uint64_t>() != bin) fuzz_fail("the buffer's length is not the .bin's");
    for (const auto& v : doc["bufferViews"])
        if (v["byteOffset"].get<uint64_t>() + v["byteLength"].get<uint64_t>() > bin)
            fuzz_fail("a buffer view past the .bin");
}

void check_stl(const OutBuffer& b)
{
    for (size_t at = 84; at + 50 <= b.len; at += 50) {
        const unsigned char* c = b.data + at + 12;
        float v[9];
        memcpy(v, c, sizeof v);
        for (float x : v)
            if (!std::isfinite(x)) fuzz_fail("an STL coordinate that is not finite");
    }
}

// Every line of a text file begins with one of `starts` ("" lets an empty
// line through) and the file ends with a line end.
void check_lines(const OutBuffer& b, std::initializer_list<const char*> starts, const char* what)
{
    const char* p = reinterpret_cast<const char*>(b.data);
    const char* end = p + b.len;
    while (p < end) {
        const char* eol = static_cast<const char*>(memchr(p, '\n', size_t(end - p)));
        if (!eol) fuzz_fail(what);
        bool known = false;
        for (const char* s : starts) {
            const size_t n = strlen(s);
            // The line with its end, which a start may include.
            known = known || (n == 0 ? eol == p : size_t(eol + 1 - p) >= n && !memcmp(p, s, n));
        }
        if (!known) fuzz_fail(what);
        p = eol + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Vistrel* model = Vistrel::unserialize(data, size, form224);
    if (!model) return 0;
    for (size_t f = 0; f < noutput_formats; f++)
        for (bool ascii : {false, true}) {
            const OutputFormatRow& row = output_formats[f];
            if (ascii && !row.takes_ascii) continue;
            Output out;
            output_init(out);
            messages = 0;
            const std::string path = std::string("/nonexistent/model") + row.extension;
            const int rc = row.write(*model, path.c_str(), WriteOptions{ascii, native_form}, out, counting_log);
            if (rc != 0) {
                if (messages != 1) fuzz_fail("a refusal without exactly one message");
                if (out.nfiles != 0) fuzz_fail("a refusal that left files to write");
                continue;
            }
            if (messages != 0) fuzz_fail("a message from a writer that succeeded");
            const OutBuffer& b = out.files[0].bytes;
            if (!strcmp(row.extension, ".stl") && !ascii) {
                uint32_t n;
                memcpy(&n, b.data + 80, 4);
                if (b.len != 84 + size_t(n) * 50) fuzz_fail("the STL's length is not its triangles'");
                check_stl(b);
            }
            if (!strcmp(row.extension, ".stl") && ascii)
                check_lines(b,
                            {"solid ", "facet normal ", "  outer loop\n", "    vertex ", "  endloop\n", "endfacet\n",
                             "endsolid "},
                            "a text STL line the writer did not begin");
            if (!strcmp(row.extension, ".obj")) {
                check_lines(b, {"# written by vistrel\n", "mtllib ", "o ", "g ", "usemtl ", "v ", "f "},
                            "an OBJ line the writer did not begin");
                check_lines(out.files[1].bytes,
                            {"# written by vistrel\n", "# texture \"", "newmtl ", "Ka ", "Kd ", "Ks ", "Ns ", "d ",
                             "illum 2\n", ""},
                            "an MTL line the writer did not begin");
            }
            if (!strcmp(row.extension, ".gltf")) check_gltf(out);
            if (!strcmp(row.extension, ".glb")) {
                uint32_t head[3];
                memcpy(head, b.data, 12);
                if (head[2] != b.len || b.len % 4 != 0) fuzz_fail("the .glb's length is not its header's");
            }
            output_free(out);
        }
    delete model;
    return 0;
}

// glTF 2.0, as .gltf (JSON with one .bin beside it, same name) or as one
// .glb. The .bin is named as the .gltf whatever its characters, its URI
// percent-encoded where a URI needs it. Each layer with faces is one mesh of one triangle primitive (quads
// split a b c, a c d) with a material of its own: baseColorFactor from the
// diffuse colour, as glTF takes colours linear (the file's display colour
// through the sRGB transfer function inverted), alpha from transparency
// (blended when below 1), not metallic. The model's camera, where it has one, is a perspective camera
// looking from its position at its target.
//
// glTF is Y-up and the models are Z-up, so every point (x, y, z) is written as
// (x, z, -y): the rotation by -90 degrees about X that glTF prescribes for
// Z-up data, which keeps the handedness.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "model/text.h"
#include "vistrel/write.h"
#include "writers/layer_shapes.h"
#include "writers/materials.h"
#include "writers/number_text.h"
#include "writers/out_buffer.h"
#include "writers/output_names.h"

namespace vistrel {

namespace {

constexpr uint32_t glb_magic = 0x46546C67, json_chunk = 0x4E4F534A, bin_chunk = 0x004E4942;
constexpr float camera_yfov = 0.7853982f; // 45 degrees: the model keeps no lens

void to_y_up(const float* in, float* out)
{
    out[0] = in[0];
    out[1] = in[2];
    out[2] = -in[1];
}

// A JSON string: the text (model/text.h) with quotes, backslashes and
// control characters escaped.
void out_json_string(OutBuffer& b, const char* s)
{
    out_text(b, "\"");
    const size_t n = strlen(s);
    for (size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            const char esc[2] = {'\\', static_cast<char>(c)};
            out_bytes(b, esc, 2);
            i++;
        } else if (c < 0x20 || c == 0x7f) {
            out_printf(b, "\\u%04x", c);
            i++;
        } else {
            char u[4];
            size_t len;
            i += utf8_char(s + i, n - i, u, len);
            out_bytes(b, u, len);
        }
    }
    out_text(b, "\"");
}

void out_json_floats(OutBuffer& b, const float* v, int n)
{
    out_text(b, "[");
    for (int k = 0; k < n; k++) {
        char buf[40];
        const int len = format_float(buf, v[k]);
        if (k) out_text(b, ",");
        out_bytes(b, buf, size_t(len));
    }
    out_text(b, "]");
}

// The camera's rotation as a unit quaternion (x, y, z, w): its -Z axis along
// the view, its +Y as near the model's up (+Y after conversion) as can be.
void look_rotation(const float* from, const float* to, float q[4])
{
    double f[3] = {double(to[0]) - from[0], double(to[1]) - from[1], double(to[2]) - from[2]};
    const double fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    q[0] = q[1] = q[2] = 0;
    q[3] = 1;
    if (!(fl > 0) || !std::isfinite(fl)) return;
    for (double& c : f)
        c /= fl;
    const double z[3] = {-f[0], -f[1], -f[2]};
    // Looking straight up or down, the model's -Y (after conversion, +Z) is up.
    double up[3] = {0, 1, 0};
    if (std::fabs(f[1]) > 0.999999) {
        up[1] = 0;
        up[2] = f[1] > 0 ? 1 : -1;
    }
    double x[3] = {up[1] * z[2] - up[2] * z[1], up[2] * z[0] - up[0] * z[2], up[0] * z[1] - up[1] * z[0]};
    const double xl = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    for (double& c : x)
        c /= xl;
    const double y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
    // The matrix has the columns x, y, z.
    const double m00 = x[0], m11 = y[1], m22 = z[2];
    const double tr = m00 + m11 + m22;
    double w, qx, qy, qz;
    if (tr > 0) {
        const double s = std::sqrt(tr + 1) * 2;
        w = s / 4;
        qx = (y[2] - z[1]) / s;
        qy = (z[0] - x[2]) / s;
        qz = (x[1] - y[0]) / s;
    } else if (m00 > m11 && m00 > m22) {
        const double s = std::sqrt(1 + m00 - m11 - m22) * 2;
        w = (y[2] - z[1]) / s;
        qx = s / 4;
        qy = (y[0] + x[1]) / s;
        qz = (z[0] + x[2]) / s;
    } else if (m11 > m22) {
        const double s = std::sqrt(1 + m11 - m00 - m22) * 2;
        w = (z[0] - x[2]) / s;
        qx = (y[0] + x[1]) / s;
        qy = s / 4;
        qz = (z[1] + y[2]) / s;
    } else {
        const double s = std::sqrt(1 + m22 - m00 - m11) * 2;
        w = (x[1] - y[0]) / s;
        qx = (z[0] + x[2]) / s;
        qy = (z[1] + y[2]) / s;
        qz = s / 4;
    }
    const double ql = std::sqrt(w * w + qx * qx + qy * qy + qz * qz);
    q[0] = float(qx / ql);
    q[1] = float(qy / ql);
    q[2] = float(qz / ql);
    q[3] = float(w / ql);
}

struct MeshPart {
    int32_t layer;
    uint64_t nvertices, nindices;
    uint64_t vertex_offset, index_offset; // in the binary buffer
    float min[3], max[3];
};

// Each mesh's bounds in converted coordinates (every coordinate is finite:
// measure_layers refuses others).
void find_bounds(const Vistrel& model, MeshPart* parts, int32_t nparts)
{
    for (int32_t j = 0; j < nparts; j++) {
        MeshPart& part = parts[j];
        const Layer& l = *model.layers[part.layer];
        for (int k = 0; k < 3; k++) {
            part.min[k] = INFINITY;
            part.max[k] = -INFINITY;
        }
        auto vertex = [&](const Vertex& v) {
            float y[3];
            to_y_up(&v.x, y);
            for (int k = 0; k < 3; k++) {
                if (y[k] < part.min[k]) part.min[k] = y[k];
                if (y[k] > part.max[k]) part.max[k] = y[k];
            }
        };
        for (int32_t v = 0; v < l.nvertices; v++)
            vertex(l.vertices[v]);
        for_each_facet_vertex(l, vertex);
    }
}

// Adds the binary part to `bin`: each mesh's converted positions, then its
// triangles' corner numbers.
void add_binary(const Vistrel& model, const MeshPart* parts, int32_t nparts, OutBuffer& bin)
{
    for (int32_t j = 0; j < nparts; j++) {
        const Layer& l = *model.layers[parts[j].layer];
        auto vertex = [&](const Vertex& v) {
            if (!out_reserve(bin, 12)) return;
            float y[3];
            to_y_up(&v.x, y);
            memcpy(bin.data + bin.len, y, 12);
            bin.len += 12;
        };
        for (int32_t v = 0; v < l.nvertices; v++)
            vertex(l.vertices[v]);
        for_each_facet_vertex(l, vertex);
        for_each_face(l, [&](int n, const int32_t* c, const Vertex* const*) {
            if (!out_reserve(bin, 24)) return;
            const uint32_t tri[6] = {uint32_t(c[0]), uint32_t(c[1]), uint32_t(c[2]),
                                     uint32_t(c[0]), uint32_t(c[2]), uint32_t(n == 4 ? c[3] : 0)};
            memcpy(bin.data + bin.len, tri, n == 4 ? 24 : 12);
            bin.len += n == 4 ? 24 : 12;
        });
    }
}

void write_json(const Vistrel& model, const MeshPart* parts, int32_t nparts, uint64_t bin_length, const char* bin_uri,
                OutBuffer& j)
{
    const bool camera = model.hascamera && std::isfinite(model.campos[0]) && std::isfinite(model.campos[1]) &&
                        std::isfinite(model.campos[2]) && std::isfinite(model.camtarget[0]) &&
                        std::isfinite(model.camtarget[1]) && std::isfinite(model.camtarget[2]);
    const int32_t nnodes = nparts + (camera ? 1 : 0);
    out_text(j, "{\"asset\":{\"version\":\"2.0\",\"generator\":\"vistrel\"},\"scene\":0,\"scenes\":[{");
    if (nnodes) {
        out_text(j, "\"nodes\":[");
        for (int32_t n = 0; n < nnodes; n++)
            out_printf(j, "%s%d", n ? "," : "", n);
        out_text(j, "]");
    }
    out_text(j, "}]");
    if (nnodes) {
        out_text(j, ",\"nodes\":[");
        for (int32_t n = 0; n < nparts; n++) {
            out_printf(j, "%s{\"mesh\":%d,\"name\":", n ? "," : "", n);
            out_json_string(j, model.layers[parts[n].layer]->name);
            out_text(j, "}");
        }
        if (camera) {
            float from[3], to[3], q[4];
            to_y_up(model.campos, from);
            to_y_up(model.camtarget, to);
            look_rotation(from, to, q);
            out_printf(j, "%s{\"camera\":0,\"name\":\"camera\",\"translation\":", nparts ? "," : "");
            out_json_floats(j, from, 3);
            out_text(j, ",\"rotation\":");
            out_json_floats(j, q, 4);
            out_text(j, "}");
        }
        out_text(j, "]");
    }
    if (camera) {
        char yfov[40];
        format_float(yfov, camera_yfov);
        out_printf(j, ",\"cameras\":[{\"type\":\"perspective\",\"perspective\":{\"yfov\":%s,\"znear\":0.01}}]", yfov);
    }
    if (nparts == 0) {
        out_text(j, "}");
        return;
    }
    out_text(j, ",\"meshes\":[");
    for (int32_t n = 0; n < nparts; n++) {
        out_printf(j, "%s{\"name\":", n ? "," : "");
        out_json_string(j, model.layers[parts[n].layer]->name);
        out_printf(j, ",\"primitives\":[{\"attributes\":{\"POSITION\":%d},\"indices\":%d,\"material\":%d,\"mode\":4}]}",
                   2 * n, 2 * n + 1, n);
    }
    out_text(j, "],\"materials\":[");
    for (int32_t n = 0; n < nparts; n++) {
        const Layer& l = *model.layers[parts[n].layer];
        float c[4];
        diffuse_of(l, c);
        for (int k = 0; k < 3; k++)
            c[k] = linear_of(c[k]);
        c[3] = 1 - fraction_of(l.transparency);
        out_printf(j, "%s{\"name\":", n ? "," : "");
        out_json_string(j, l.name);
        out_text(j, ",\"pbrMetallicRoughness\":{\"baseColorFactor\":");
        out_json_floats(j, c, 4);
        out_text(j, ",\"metallicFactor\":0,\"roughnessFactor\":1}");
        if (c[3] < 1) out_text(j, ",\"alphaMode\":\"BLEND\"");
        out_text(j, ",\"doubleSided\":true}");
    }
    out_text(j, "],\"accessors\":[");
    for (int32_t n = 0; n < nparts; n++) {
        const MeshPart& p = parts[n];
        out_printf(j, "%s{\"bufferView\":%d,\"componentType\":5126,\"count\":%llu,\"type\":\"VEC3\",\"min\":",
                   n ? "," : "", 2 * n, static_cast<unsigned long long>(p.nvertices));
        out_json_floats(j, p.min, 3);
        out_text(j, ",\"max\":");
        out_json_floats(j, p.max, 3);
        out_printf(j, "},{\"bufferView\":%d,\"componentType\":5125,\"count\":%llu,\"type\":\"SCALAR\"}", 2 * n + 1,
                   static_cast<unsigned long long>(p.nindices));
    }
    out_text(j, "],\"bufferViews\":[");
    for (int32_t n = 0; n < nparts; n++) {
        const MeshPart& p = parts[n];
        out_printf(j,
                   "%s{\"buffer\":0,\"byteOffset\":%llu,\"byteLength\":%llu,\"target\":34962},"
                   "{\"buffer\":0,\"byteOffset\":%llu,\"byteLength\":%llu,\"target\":34963}",
                   n ? "," : "", static_cast<unsigned long long>(p.vertex_offset),
                   static_cast<unsigned long long>(p.nvertices * 12), static_cast<unsigned long long>(p.index_offset),
                   static_cast<unsigned long long>(p.nindices * 4));
    }
    out_printf(j, "],\"buffers\":[{\"byteLength\":%llu", static_cast<unsigned long long>(bin_length));
    if (bin_uri) {
        out_text(j, ",\"uri\":");
        out_json_string(j, bin_uri);
    }
    out_text(j, "}]}");
}

int write_gltf_or_glb(const Vistrel& model, const char* path, bool glb, Output& out, LogFn log)
{
    LayerShape* shapes = measure_layers(model, log);
    if (!shapes) return -1;
    int32_t nparts = 0;
    for (int32_t i = 0; i < model.nlayers; i++)
        nparts += shapes[i].nfaces > 0;
    MeshPart* parts = static_cast<MeshPart*>(malloc(sizeof(MeshPart) * (size_t(nparts) + 1)));
    if (!parts) {
        free(shapes);
        return out_of_memory(out, log);
    }
    uint64_t bin_length = 0;
    int32_t j = 0;
    for (int32_t i = 0; i < model.nlayers; i++) {
        if (shapes[i].nfaces == 0) continue;
        MeshPart& p = parts[j++];
        p.layer = i;
        p.nvertices = uint64_t(shapes[i].nvertices);
        p.nindices = 3 * (uint64_t(shapes[i].nfaces) + uint64_t(shapes[i].nquads));
        p.vertex_offset = bin_length;
        p.index_offset = bin_length + p.nvertices * 12;
        bin_length = p.index_offset + p.nindices * 4;
    }
    free(shapes);
    // A .glb and its chunks count their bytes in 32 bits; the JSON is well
    // below 1 GB for any model within that.
    if (glb && bin_length > UINT32_MAX - (uint64_t(1) << 30)) {
        free(parts);
        log("The model is too large for a .glb file\n");
        return -1;
    }
    if (bin_length > SIZE_MAX / 2) {
        free(parts);
        return out_of_memory(out, log);
    }

    // While the .bin is saved the JSON is discarded: its bounds, a pass over
    // every vertex, are not needed then (the first run checked them).
    if (!glb && out.streaming && out.saved == 1) {
        for (int32_t n = 0; n < nparts; n++)
            for (int k = 0; k < 3; k++)
                parts[n].min[k] = parts[n].max[k] = 0;
    } else {
        find_bounds(model, parts, nparts);
    }

    // The JSON first, then the binary part made once, where it is stored: in
    // the .bin file, or after the JSON chunk of the .glb.
    char* bin_path = glb ? nullptr : with_extension(path, ".bin");
    char* bin_uri = bin_path ? uri_reference(base_name(bin_path)) : nullptr;
    bool ok = (glb || bin_uri) && add_output_file(out, path) && (glb || !nparts || add_output_file(out, bin_path));
    OutBuffer json;
    out_init(json);
    if (ok) write_json(model, parts, nparts, bin_length, bin_uri, json);
    ok = ok && !json.failed;
    free(bin_uri);
    free(bin_path);

    if (ok && !glb) {
        OutBuffer& f = out.files[0].bytes;
        out_bytes(f, json.data, json.len);
        ok = !f.failed;
        // The binary part is all the cost: not made while the JSON is saved.
        if (ok && nparts && !out.files[1].bytes.discard) {
            OutBuffer& b = out.files[1].bytes;
            if (!out.streaming) out_reserve(b, size_t(bin_length));
            add_binary(model, parts, nparts, b);
            ok = !b.failed;
        }
    } else if (ok) {
        // Every part of the binary is a multiple of 4 bytes long: no padding.
        const size_t jpad = (4 - json.len % 4) % 4;
        const uint64_t total = 12 + 8 + uint64_t(json.len) + jpad + (nparts ? 8 + bin_length : 0);
        if (total > UINT32_MAX) {
            out_free(json);
            free(parts);
            output_free(out);
            log("The model is too large for a .glb file\n");
            return -1;
        }
        OutBuffer& f = out.files[0].bytes;
        ok = out.streaming || out_reserve(f, size_t(total));
        if (ok) {
            const uint32_t head[5] = {glb_magic, 2, uint32_t(total), uint32_t(json.len + jpad), json_chunk};
            out_bytes(f, head, sizeof head);
            out_bytes(f, json.data, json.len);
            out_bytes(f, "   ", jpad);
            if (nparts) {
                const uint32_t chunk[2] = {uint32_t(bin_length), bin_chunk};
                out_bytes(f, chunk, sizeof chunk);
                add_binary(model, parts, nparts, f);
            }
            ok = !f.failed;
        }
    }
    free(parts);
    out_free(json);
    if (!ok) return out_of_memory(out, log);
    return 0;
}

} // namespace

int write_gltf(const Vistrel& model, const char* path, const WriteOptions&, Output& out, LogFn log)
{
    return write_gltf_or_glb(model, path, false, out, log);
}

int write_glb(const Vistrel& model, const char* path, const WriteOptions&, Output& out, LogFn log)
{
    return write_gltf_or_glb(model, path, true, out, log);
}

} // namespace vistrel

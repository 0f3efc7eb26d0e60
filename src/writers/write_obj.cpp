// OBJ with its materials in an MTL file beside it (same name, extension
// .mtl). Each layer with faces is an object and a group named as the layer,
// with its written vertices and its faces (quads stay quads), and a material
// of its own: Ka, Kd, Ks from its colours, Ns (0 to 1000) from shininess, d
// from transparency. Names become single tokens (output_names.h), made
// unique by the layer number where two layers share one (readers merge
// objects of one name and take one of two materials of one name). The OBJ
// has no texture coordinates, without which a reader draws a texture map as
// black: a layer's texture is named in a comment only, so that it is not
// lost.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "vistrel/write.h"
#include "writers/layer_shapes.h"
#include "writers/materials.h"
#include "writers/number_text.h"
#include "writers/out_buffer.h"
#include "writers/output_names.h"

namespace vistrel {

namespace {

void write_material(OutBuffer& m, const Layer& l, const char* name)
{
    float c[3];
    out_printf(m, "newmtl %s\n", name);
    colour_of(l.ambient, c);
    out_text(m, "Ka");
    out_floats(m, c, 3);
    diffuse_of(l, c);
    out_text(m, "\nKd");
    out_floats(m, c, 3);
    colour_of(l.specular, c);
    out_text(m, "\nKs");
    out_floats(m, c, 3);
    const float ns = fraction_of(l.shininess) * 1000, d = 1 - fraction_of(l.transparency);
    out_text(m, "\nNs");
    out_floats(m, &ns, 1);
    out_text(m, "\nd");
    out_floats(m, &d, 1);
    out_text(m, "\nillum 2\n");
    if (l.hastexture && l.texturefile[0]) {
        // Quoted, so that nothing at its end (a backslash) runs on into the next line.
        char texture[token_size];
        comment_text(l.texturefile, texture);
        out_printf(m, "# texture \"%s\" (not used: the OBJ has no texture coordinates)\n", texture);
    }
    out_text(m, "\n");
}

} // namespace

int write_obj(const Vistrel& model, const char* path, const WriteOptions&, Output& out, LogFn log)
{
    LayerShape* shapes = measure_layers(model, log);
    if (!shapes) return -1;
    char* mtl = with_extension(path, ".mtl");
    // The OBJ names its MTL on its mtllib line, which a newline in the name would end.
    if (mtl && !fits_on_a_line(base_name(mtl))) {
        free(mtl);
        free(shapes);
        log("Cannot write \"%s\": an OBJ names its .mtl file on one line, which a control character in the file "
            "name would break\n",
            path);
        return -1;
    }
    UniqueTokens names(model.nlayers);
    bool ok = mtl && names.ok && add_output_file(out, path) && add_output_file(out, mtl);
    OutBuffer& o = out.files[0].bytes;
    OutBuffer& m = out.files[1].bytes;
    if (ok) {
        out_text(o, "# written by vistrel\nmtllib ");
        out_printf(o, "%s\n", base_name(mtl));
        out_text(m, "# written by vistrel\n\n");
    }
    int64_t base = 0;
    for (int32_t i = 0; ok && i < model.nlayers; i++) {
        if (shapes[i].nfaces == 0) continue;
        const Layer& l = *model.layers[i];
        char token[token_size];
        token_name(l.name, i, token);
        const char* name = names.take(token, i);
        if (!name) {
            ok = false;
            break;
        }
        write_material(m, l, name);
        out_printf(o, "o %s\ng %s\nusemtl %s\n", name, name, name);
        // The geometry is all the cost: not made while the MTL is saved.
        if (o.discard) continue;
        for (int32_t v = 0; v < l.nvertices; v++) {
            out_text(o, "v");
            out_floats(o, &l.vertices[v].x, 3);
            out_text(o, "\n");
        }
        for_each_facet_vertex(l, [&](const Vertex& v) {
            out_text(o, "v");
            out_floats(o, &v.x, 3);
            out_text(o, "\n");
        });
        for_each_face(l, [&](int n, const int32_t* idx, const Vertex* const*) {
            char line[112];
            int len = snprintf(line, sizeof line, "f");
            for (int k = 0; k < n; k++)
                len +=
                    snprintf(line + len, sizeof line - size_t(len), " %lld", static_cast<long long>(base + idx[k] + 1));
            line[len++] = '\n';
            out_bytes(o, line, size_t(len));
        });
        base += shapes[i].nvertices;
        ok = !o.failed && !m.failed;
    }
    free(mtl);
    free(shapes);
    if (!ok || o.failed || m.failed) return out_of_memory(out, log);
    return 0;
}

} // namespace vistrel

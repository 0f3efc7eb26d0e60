#include "writers/layer_shapes.h"

#include <cmath>
#include <cstdlib>

namespace vistrel {

namespace {

bool finite(const Vertex& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// No format but the native image holds a coordinate that is not a number or
// infinite (OBJ would read "nan", glTF's JSON cannot hold it): refused where
// a writer would write it. 0, or -1 after a message.
int check_finite(const Layer& l, int32_t i, LogFn log)
{
    for (int32_t v = 0; v < l.nvertices; v++)
        if (!finite(l.vertices[v])) {
            log("Layer %d \"%s\": vertex %d is not a finite number\n", i + 1, l.name, v + 1);
            return -1;
        }
    const Vertex* at[4];
    for (int32_t f = 0; f < l.nfacets; f++) {
        const int n = facet_corners(l.facets[f], at);
        for (int k = 0; n >= 3 && k < n; k++)
            if (!finite(*at[k])) {
                log("Layer %d \"%s\": facet %d has a corner that is not a finite number\n", i + 1, l.name, f + 1);
                return -1;
            }
    }
    return 0;
}

} // namespace

LayerShape* measure_layers(const Vistrel& model, LogFn log)
{
    if (model.validate() != 0) {
        log("The model is not whole and cannot be written\n");
        return nullptr;
    }
    LayerShape* shapes = static_cast<LayerShape*>(malloc(sizeof(LayerShape) * (size_t(model.nlayers) + 1)));
    if (!shapes) {
        log("Not enough memory to write the model\n");
        return nullptr;
    }
    for (int32_t i = 0; i < model.nlayers; i++) {
        const Layer& l = *model.layers[i];
        LayerShape& s = shapes[i];
        s = LayerShape{l.nvertices, 0, 0};
        int32_t idx[4];
        for (int32_t f = 0; f < l.nfacetidx; f++) {
            for (int32_t v : l.facetidx[f].idx) {
                if (v == -1) continue;
                if (v < 1 || v > l.nvertices) {
                    log("Layer %d \"%s\": face %d has vertex number %d, outside 1 to %d\n", i + 1, l.name, f + 1, v,
                        l.nvertices);
                    free(shapes);
                    return nullptr;
                }
            }
            const int n = face_corners(l.facetidx[f], idx);
            s.nfaces += n >= 3;
            s.nquads += n == 4;
        }
        const Vertex* at[4];
        for (int32_t f = 0; f < l.nfacets; f++) {
            const int n = facet_corners(l.facets[f], at);
            if (n < 3) continue;
            s.nfaces++;
            s.nquads += n == 4;
            s.nvertices += n;
        }
        // A layer without faces writes nothing, whatever its numbers.
        if (s.nfaces > 0 && check_finite(l, i, log) != 0) {
            free(shapes);
            return nullptr;
        }
    }
    return shapes;
}

} // namespace vistrel

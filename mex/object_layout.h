// The object's struct layout, written once: each field's name, MATLAB class
// and shape, in field order, for the object, its layers and its lights. The
// loader builds the struct from these tables, the saver reads fields by them,
// and the tools that show or decode objects take their names from here.
// Plain C++: nothing of MATLAB's interface is needed to include it.
#ifndef VISTREL_OBJECT_LAYOUT_H
#define VISTREL_OBJECT_LAYOUT_H

#include <cstddef>

namespace object_layout {

// The MATLAB classes the object's fields have.
enum class Class { text, structs, single, int32, double_scalar };

// A size in each dimension; `count` stands for the number of records (or
// characters, or elements), so 3 x count is one column per vertex.
constexpr int count = -1;

struct Field {
    const char* name;
    Class cls;
    int dims[3];       // rows, columns, pages; pages 0 for a matrix
    const char* shape; // the same, as a message shows it
    // An empty value ([], '') stands for none: no name, no arrays, no camera.
    bool may_be_empty;
};

// The number of values one record takes: the product of the fixed sizes.
constexpr size_t values_per_record(const Field& f)
{
    size_t n = 1;
    for (int d : f.dims)
        if (d > 0) n *= static_cast<size_t>(d);
    return n;
}

enum ObjectField { fFilename, fLayers, fType, fCampos, fCamtarget, fLights, nFields };
enum LayerField {
    lName,
    lVertices,
    lFacetidx,
    lFacets,
    lAmbient,
    lDiffuse,
    lSpecular,
    lShininess,
    lShinystrength,
    lTransparency,
    lTexturefile,
    nLayerFields
};
enum LightField { gPos, gDir, nLightFields };

// The records' fields (layers, lights) may be empty in the sense of holding
// no records: a 1 x 0 or 0 x 1 struct array of their fields.
inline constexpr Field object[nFields] = {
    {"filename", Class::text, {1, count, 0}, "1 x N", true}, {"layers", Class::structs, {1, count, 0}, "1 x N", true},
    {"type", Class::text, {1, count, 0}, "1 x N", true},     {"campos", Class::single, {3, 1, 0}, "3 x 1", true},
    {"camtarget", Class::single, {3, 1, 0}, "3 x 1", true},  {"lights", Class::structs, {count, 1, 0}, "N x 1", true},
};

inline constexpr Field layer[nLayerFields] = {
    {"name", Class::text, {1, count, 0}, "1 x N", true},
    {"vertices", Class::single, {3, count, 0}, "3 x N", true},
    {"facetidx", Class::int32, {4, count, 0}, "4 x N", true},
    {"facets", Class::single, {3, 4, count}, "3 x 4 x N", true},
    {"ambient", Class::single, {1, 3, 0}, "1 x 3", false},
    {"diffuse", Class::single, {1, 3, 0}, "1 x 3", false},
    {"specular", Class::single, {1, 3, 0}, "1 x 3", false},
    {"shininess", Class::double_scalar, {1, 1, 0}, "1 x 1", false},
    {"shinystrength", Class::double_scalar, {1, 1, 0}, "1 x 1", false},
    {"transparency", Class::double_scalar, {1, 1, 0}, "1 x 1", false},
    {"texturefile", Class::text, {1, count, 0}, "1 x N", true},
};

inline constexpr Field light[nLightFields] = {
    {"pos", Class::single, {3, 1, 0}, "3 x 1", false},
    {"dir", Class::single, {3, 1, 0}, "3 x 1", false},
};

// The names of a table alone, as a struct array is made with them.
template <size_t N> struct Names {
    const char* names[N];
};

template <size_t N> constexpr Names<N> names_of(const Field (&table)[N])
{
    Names<N> n{};
    for (size_t i = 0; i < N; i++)
        n.names[i] = table[i].name;
    return n;
}

// Not const: MATLAB's interface takes the names through a plain pointer.
inline Names<nFields> fieldNames = names_of(object);
inline Names<nLayerFields> lFieldNames = names_of(layer);
inline Names<nLightFields> lightFieldNames = names_of(light);

} // namespace object_layout

#endif

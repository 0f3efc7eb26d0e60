// The PLY importer: text (ascii) and binary (little- and big-endian) files.
// The vertex element's x, y and z (of any number type) become the vertices,
// the face element's vertex_indices (or vertex_index) lists of any count and
// index types the faces: triangles and quads as they are, larger polygons as
// every reader stores them (model/polygon_faces.h), smaller ones left out.
// Every other element and property is stepped over by its declared types.
//
// PLY has no layers or materials, only colours: red, green, blue and
// alpha (or diffuse_red ...) of a face, else of a vertex, as uchar (0 to
// 255), ushort (0 to 65535), float or double (0 to 1); colours of other
// types are not read. Faces are grouped by colour into layers (model/
// mesh_layers.h), a face coloured by its vertices taking its first corner's
// colour; a file without faces is one layer coloured as its first vertex.
#ifndef VISTREL_PLY_H
#define VISTREL_PLY_H

#include <cstddef>
#include <cstdint>

#include "model/repeated_message.h"
#include "vistrel/model.h"

namespace vistrel {

struct ByteReader;
class ColourGroups;
class FaceCollector;
struct Rgba;

// How many colours make one layer each at most; a file of more colours is
// coloured face by face, and makes one layer of their mean.
struct PlyOptions {
    int32_t max_colours = 1024;
};

class PLY : public Vistrel {
  public:
    explicit PLY(const char* filename, const PlyOptions& options = {});
    ~PLY() override;
    const char* model_type() override;

    // 0, or -1 after a message when the file cannot be read, is no PLY the
    // reader takes, or memory ran out.
    int read_file(const char* filename);
    // The same over the bytes of a whole file: `padded` when
    // number_scan::padding zero bytes follow them (else a text body is
    // copied first). `source` names the bytes in messages; `path`, when
    // given, names the layers (by its stem).
    int read_bytes(const unsigned char* data, size_t size, bool padded, const char* source, const char* path);

    // Whether a file begins as a PLY does: "ply" and a line end.
    static bool begins_ply(const unsigned char* head, size_t n);

    // The number types of the header, by their size and kind.
    enum Type : uint8_t { t_int8, t_uint8, t_int16, t_uint16, t_int32, t_uint32, t_float32, t_float64 };
    // What a property gives the model.
    enum Role : uint8_t { r_none, r_x, r_y, r_z, r_red, r_green, r_blue, r_alpha, r_indices };
    enum Kind : uint8_t { k_other, k_vertex, k_face };

    struct Property {
        Type type;
        bool list;
        Type count_type; // for a list
        Role role;
    };
    struct Element {
        char name[32]; // for messages, cut
        uint64_t count;
        int32_t first, nprops; // its properties in `props`
        Kind kind;
        size_t fixed_size; // the bytes of an instance, 0 when it has a list
        size_t least_size; // the fewest bytes an instance takes in binary
    };

  private:
    const PlyOptions options;
    bool out_of_memory;
    char stem[64];
    RepeatedMessage short_face, bad_index, short_line, unknown_line;

    // The header.
    enum Form { f_ascii, f_little, f_big };
    Form form;
    Element* elements;
    int32_t nelements;
    Property* props;
    int32_t nprops;
    int32_t vertex_element, face_element;

    // What the body gives.
    Vertex* vertices;
    int32_t nvertices;
    Rgba* vertex_colours; // when the vertices are coloured
    // The faces by colour, with their colours when the file has any.
    FaceCollector* faces;
    ColourGroups* groups;
    // The vertex colours are read: faces coloured by them take their group
    // as they come (else once every element is read).
    bool vertex_colours_read;
    // Faces came before the vertex colours that colour them.
    bool ungrouped;
    // The first corner whose colour gave the group last, and that group.
    int64_t last_corner;
    int32_t last_group;
    // The corners of the face being read, growing for a large polygon:
    // room for ncorners.
    int64_t* corners;
    int32_t ncorners;
    // Whether the faces, or the vertices, carry colours.
    bool face_colours, vertex_colours_given;

    int no_memory();
    void clear();
    int read_header(const char* data, size_t size, size_t& body);
    int header_line(const char* s, size_t n, unsigned long long line);
    int check_header();
    // A face of n corners (the file's numbers) and its own colour, if any:
    // left out (after a message) when it cannot be a face; false when
    // memory ran out.
    bool add_face(const int64_t* idx, int32_t n, const Rgba* colour);
    // The group of a face: its own colour, or its first corner's (in range).
    int32_t group_of_face(const Rgba* colour, int64_t first_corner);
    int read_vertices_fixed(ByteReader& r, const Element& e);
    int read_faces_list_first(ByteReader& r, const Element& e);
    // false after the message, or when memory ran out.
    bool room_for_corners(int64_t n);
    int start_vertices(const Element& e);
    int start_faces(const Element& e, size_t left);
    int read_binary(const unsigned char* body, size_t size);
    int read_text(const char* body, const char* end);
    int finish(const char* path);
    bool vertex_coloured() const;
    bool face_coloured() const;
    void ends_within(const Element& e, uint64_t read);
    void too_many(const Element& e, size_t left);
    void negative_count(const Element& e, uint64_t i, int64_t count);
};

} // namespace vistrel

#endif

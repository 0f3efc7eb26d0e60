// The 3DS importer: a flat, table-driven walk over the chunks of a 3DS file
// that fills the model it is itself.
//
// Every handler reads its chunk through a reader bounded by the chunk's data,
// so no count, name or number in the file can take a read past the buffer.
#ifndef VISTREL_C3DS_H
#define VISTREL_C3DS_H

#include <cstddef>
#include <cstdint>

#include "model/name_index.h"
#include "model/repeated_message.h"
#include "reader_3ds/c3ds_decode.h"
#include "reader_3ds/c3ds_faces.h"
#include "vistrel/model.h"

namespace vistrel {

// One material as read from the file, copied into the layers whose material
// groups name it. A colour component of -1.0 means the file gave none.
struct Material {
    char name[name_size];
    float ambient[3];
    float diffuse[3];
    float specular[3];
    float shininess;
    float shinystrength;
    float transparency;
    char texturefile[name_size];
    int32_t hastexture;
};

class BlockPlan;
struct ReadError;

// Whether a large file's arrays are allocated before the walk fills them
// (the result is the same either way), and when: files of at least
// `from_bytes`, blocks of at least `least_block` bytes, plans of at least
// `least_bytes` in all (a huge page; a smaller plan is dropped). A file of
// at least `parallel_from` bytes is read on `threads` threads (0: as
// default_threads() says; 1: the calling thread alone): the file in pieces
// of `read_piece` bytes, then its objects' arrays filled after the walk
// (c3ds_decode.h), again the same result; below some 2 MB the threads cost
// what they save, and under load their start costs more, hence 4 MB. Tests
// and fuzzers set them so that any file is planned, and read on several
// threads.
struct C3dsOptions {
    bool plan_arrays = true;
    size_t from_bytes = 64 * 1024;
    size_t least_block = 1024;
    size_t least_bytes = size_t(2) << 20;
    unsigned threads = 0;
    size_t parallel_from = size_t(4) << 20;
    size_t read_piece = size_t(1) << 20;
};

class C3DS : public Vistrel {
  public:
    explicit C3DS(const char* filename, const C3dsOptions& options = {});
    ~C3DS() override;
    const char* model_type() override;

    // 0 on success; -1 after a message when the file cannot be read, a
    // chunk fails, it holds no object or memory ran out.
    int read_file(const char* filename);
    // The walk over a whole file image held in memory (`size` bytes): 0, or
    // -1 after a message when a chunk fails or no object is found, or when
    // memory ran out (then without one: read_file names the file). Whatever
    // the result, the read keeps nothing of its own once it returns: only
    // the model it filled.
    int read_buffer(const unsigned char* data, int size);
    // Whether the last read failed for want of memory.
    bool ran_out_of_memory() const { return out_of_memory; }
    // The bytes the last read's plan allocated before the walk (0 when it
    // made none): never more than the arrays the read takes, and a few
    // blocks it may not.
    size_t planned_bytes() const { return plan_bytes; }

  private:
    // Colour and percentage sub-chunks at the start of a chunk's `length`
    // data bytes. 0, or -1 (after a message when the id is foreign).
    int read_color(const unsigned char* data, int length, float* rgb);
    int read_number(const unsigned char* data, int length, float& value);

    // Chunk handlers, named by what they read (the chunk table gives each
    // its id): the chunk's data (just past its header) and its length. Each
    // returns how many data bytes it consumed, from 0 to `length`, or -1;
    // what it leaves is walked as sub-chunks.
    int object_chunk(const unsigned char* data, int length);         // a name, which starts a layer
    int vertices_chunk(const unsigned char* data, int length);       // a vertex list
    int faces_chunk(const unsigned char* data, int length);          // a face list
    int material_group_chunk(const unsigned char* data, int length); // a material and the faces it takes
    int skipped_chunk(const unsigned char* data, int length);        // the object's matrix, unread
    int light_chunk(const unsigned char* data, int length);          // a light's position
    int light_target_chunk(const unsigned char* data, int length);   // where it points
    int camera_chunk(const unsigned char* data, int length);         // position and target
    int material_name_chunk(const unsigned char* data, int length);  // a name, which starts a material
    int ambient_chunk(const unsigned char* data, int length);        // a colour sub-chunk
    int diffuse_chunk(const unsigned char* data, int length);        // a colour sub-chunk
    int specular_chunk(const unsigned char* data, int length);       // a colour sub-chunk
    int shininess_chunk(const unsigned char* data, int length);      // a percentage sub-chunk
    int shiny_strength_chunk(const unsigned char* data, int length); // a percentage sub-chunk
    int transparency_chunk(const unsigned char* data, int length);   // a percentage sub-chunk
    int texture_map_chunk(const unsigned char* data, int length);    // a texture: its sub-chunks are walked
    int texture_name_chunk(const unsigned char* data, int length);   // the texture's file name

    // Shared by the handlers: a new layer or material, as current_layer or
    // current_material; 0, or -1 when memory ran out.
    int create_layer();
    int create_material();
    // Removes split_layer from the model, if it is there.
    void delete_layer();
    // Gives `l` the material named `name`; an unknown name is said, and the
    // layer keeps what it has (the read goes on).
    void apply_material(Layer& l, const char* name);

    using Handler = int (C3DS::*)(const unsigned char* data, int length);
    struct ChunkEntry {
        uint16_t id;
        const char* label;
        Handler handler; // null: a container the walk steps into
    };
    static const ChunkEntry chunkStruct[21];

    // A block for one of the model's arrays, from the plan when it holds one;
    // null when memory ran out.
    void* take_block(size_t n);

    // What the read under way has reached: the object being filled (and the
    // one its material groups divide), the light being filled, the materials
    // read so far and the one being filled.
    Layer* split_layer;
    Layer* current_layer;
    Light* current_light;
    Material** materials;
    int32_t nmaterials;
    Material* current_material;

    const C3dsOptions options;
    // How far split_layer's division has come; the faces no group took stay
    // in split_layer.
    SplitState split;
    // The steps that fill the arrays once the walk is done, in a read on
    // several threads; null when the walk fills them as it goes.
    DecodeSteps* steps;
    // The faces each dividing group names, each once.
    c3ds_faces::GroupFaces group_faces;
    // current_layer's only face list while it has one, read in place in the
    // walk's buffer rather than converted ahead of the layer's groups.
    const unsigned char* pending_faces;
    int32_t npending_faces;
    // The arrays planned for the read under way (null: none), asked for by
    // the object (counted from 1) and how many the object asked for before.
    BlockPlan* plan;
    size_t plan_bytes;
    uint32_t nobjects;
    uint32_t object_asks;
    // Memory ran out: the walk stops, and no chunk is blamed for it.
    bool out_of_memory;
    int no_memory();
    // An eleventh light has no slot; it is read into here and dropped.
    Light unkept_light;
    // The material list by name, so that a lookup does not walk every material.
    NameIndex material_index;
    // Every group may name a material the file lacks.
    RepeatedMessage invalid_material;

    // Frees what the read made beside the model, and forgets where it was:
    // a read leaves the model alone behind it.
    void end_read();
    int colour_chunk(const unsigned char* data, int length, float (Material::*rgb)[3]);
    int number_chunk(const unsigned char* data, int length, float Material::*value);
    const Material* find_material(const char* name) const;
    int index_material(int32_t pos);
    int walk_chunks(const unsigned char* data, int size);
    int read_whole(const char* filename, unsigned char** data, size_t* size, ReadError* error) const;
    int fill_later(DecodeStep::Kind kind, Layer& l, int32_t at, const unsigned char* src, int32_t n);
    int fill_objects(unsigned threads);
    int settle_split_layer();
    int32_t face_count(const Layer& L) const;
    int convert_pending_faces();
    template <class Faces> int take_group(const Faces& from, const unsigned char* list, size_t n, Layer& N);
    template <class Faces> int keep_untaken(const Faces& from);
};

} // namespace vistrel

#endif

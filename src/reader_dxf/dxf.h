// The DXF importer: reads a drawing, in text or binary form, as pairs of
// group code and value, and turns LAYER table entries, 3DFACEs, MESH entities
// and the vertices of polyface and polygon meshes into layers of the model;
// blocks are read once and placed where INSERTs place them. Only model space
// is read: entities in paper space, and paper-space layouts, are left out.
#ifndef VISTREL_DXF_H
#define VISTREL_DXF_H

#include <cstddef>
#include <cstdint>

#include "model/name_index.h"
#include "model/repeated_message.h"
#include "reader_dxf/dxf_lex.h"
#include "reader_dxf/padded_text.h"
#include "vistrel/model.h"

namespace vistrel {

// How the reader takes a file, or bytes in memory: `read_window` bytes at a
// time at first, and at most `max_placed` entities placed by blocks in all (a
// MESH counts its vertices and face-list items), so that a few bytes of
// INSERTs cannot ask for more faces than any memory holds. A max_placed of
// -1, the default: DXF::placed_per_byte for each byte of the input up to the
// INSERT, and at least DXF::placed_at_least. A text of at least
// `parallel_from` bytes is read on `threads` threads (0: as default_threads()
// says; 1: the calling thread alone), through a window of `parallel_window`
// bytes whose pairs and coordinates the other threads find ahead of the
// scan in pieces of `read_piece` bytes (dxf_lex.h); the scan handles every
// pair in order on the calling thread, so the model and the messages are the
// one-thread read's; at most DXF::most_lex_threads threads. The handlers'
// share stays on the calling thread: on the benchmark's drawings the threads
// save a fifth of the time or less, and below some 32 MB they cost what they
// save. Tests and fuzzers set them small.
struct DxfOptions {
    size_t read_window = size_t(256) << 10;
    int64_t max_placed = -1;
    unsigned threads = 0;
    size_t parallel_from = size_t(32) << 20;
    size_t parallel_window = size_t(16) << 20;
    size_t read_piece = size_t(512) << 10;
};

class DXF : public Vistrel {
  public:
    explicit DXF(const char* filename, const DxfOptions& options = {});
    ~DXF() override;
    const char* model_type() override;

    // 0 once the file was read, whatever it held; -1 (after a message) when it
    // cannot be read, or memory ran out while it was read. A file that ends
    // before its EOF marker, holds a NUL byte in its text, or a binary group
    // code of no known size gives what it held, and one message saying where.
    int read_file(const char* filename);
    // The same read over `size` bytes in memory, which are not changed: the
    // file's model and messages, the file named `name` in them.
    int read_memory(const void* bytes, size_t size, const char* name);
    // The scan over a whole file held in memory (text or binary). The bytes
    // are changed in place: entity names lower-cased, lone carriage returns
    // made line feeds. 0, or -1 when memory ran out.
    int read_buffer(PaddedText& text);

    // What the last read did: the pairs it handled, and the entities and
    // array cells its blocks placed. A block's entities are read once, and
    // each placement takes them as read, so this stays within a few times
    // the input's size whatever the file repeats or pads.
    uint64_t work() const { return work_done; }
    // Of those pairs, how many the last read took as found ahead on several
    // threads.
    uint64_t pairs_found_ahead() const { return found_ahead; }

    // The entities read, each with its handlers at its place in the tables
    // below.
    enum Section : int {
        section_none = -1,
        section_layer,
        section_vertex,
        section_face3d,
        section_polyline,
        section_insert,
        section_mesh,
        section_block,
        nsections
    };
    // Entity name to section, section_none for none: the whole name without
    // the blanks and tabs on either side, letter case ignored; lower-cases
    // `name` in place. A name, like every value, ends at a carriage return,
    // line feed or NUL, and is followed by at least eight readable bytes, as
    // the padded text is.
    Section get_section(char* name);

    // When the model holds no face, says so through the log, naming the
    // entities the last read's ENTITIES section held ("12 LINE, 3 ARC and
    // 2 TEXT"), since most 2-D drawings hold none the reader takes. The
    // loader calls it after it read a file (formats.cpp): a read alone says
    // nothing of it.
    void tell_no_faces();

    // Entry n-1 is DXF colour number n (the AutoCAD Color Index), 1 to 256.
    static const float (&colorTable)[256][3];

    // How deep blocks may be placed within blocks.
    static constexpr int max_block_depth = 32;
    // The default placement cap: so many entities per byte of the file up to
    // the INSERT, and at least so many.
    static constexpr int64_t placed_per_byte = 4;
    static constexpr int64_t placed_at_least = 65536;
    // The most threads a read on several threads uses: the calling one,
    // which scans, and three that find the pairs ahead of it.
    static constexpr unsigned most_lex_threads = 4;
    using PairFunc = void (DXF::*)(int code, char* value);
    using EndFunc = void (DXF::*)();
    static const PairFunc sectionFuncs[nsections];
    static const EndFunc sectionEndFuncs[nsections];

  private:
    const DxfOptions options;

    void layerFunc(int code, char* value);
    void layerEndFunc();
    void vertexFunc(int code, char* value);
    void vertexEndFunc();
    void face3dFunc(int code, char* value);
    void face3dEndFunc();
    void polylineFunc(int code, char* value);
    void polylineEndFunc();
    void insertFunc(int code, char* value);
    void insertEndFunc();
    void meshFunc(int code, char* value);
    void meshEndFunc();
    void blockFunc(int code, char* value);
    void blockEndFunc();

    // ---- Layers ----
    // The list position of the first layer named `name`, letter case
    // ignored, or -1.
    int32_t find_layer(const char* name) const;
    // The position of the layer named `name`, made and listed when missing;
    // -1 when memory ran out.
    int32_t list_layer(const char* name);
    // The position of the open entity's layer (entity.layername), made if
    // missing; -1 when memory ran out, or when the name is empty and
    // `empty_named` is false (a 3DFACE makes a layer of the empty name,
    // vertices and meshes go nowhere).
    int32_t record_layer(bool empty_named);
    // Appends the LAYER entry's layer to the list.
    void add_entry_layer();
    int append_vertex(int32_t pos, const Vertex& v);
    void append_facetidx(Layer* l, const FacetIdx& f);
    // The layer's vertex count when the current mesh first reached it.
    int32_t mesh_base(int32_t pos);
    void add_grid_quads(int32_t pos);

    // A 3DFACE corner the file did not give, and a face of none given.
    static constexpr float no_coordinate = -1e9f;
    static constexpr Facet no_facet{{{no_coordinate, no_coordinate, no_coordinate},
                                     {no_coordinate, no_coordinate, no_coordinate},
                                     {no_coordinate, no_coordinate, no_coordinate},
                                     {no_coordinate, no_coordinate, no_coordinate}}};

    // What the pairs of the open entity gave so far. Every entity starts
    // from DXF's defaults: each end handler leaves them for the next.
    struct EntityState {
        // A LAYER entry's layer, not yet in the list: ours to release until
        // the entry ends and lists it.
        Layer* entry = nullptr;
        Vertex vertex{0, 0, 0};
        Facet facet = no_facet;
        FacetIdx facetidx{{-1, -1, -1, -1}};
        int32_t flags = 0;
        // A POLYLINE's mesh counts (71, 72).
        int32_t m = 0, n = 0;
        // The entity's layer: "0" unless a group names another.
        char layername[name_size] = "0";
        // The layer name came from same_layer, and its position is
        // same_layer.pos once known.
        bool layername_same = false;
        // A 3DFACE named a layer already: another layer group makes that
        // one first.
        bool face_named = false;
        // Group 67 set: the entity is in paper space.
        bool paper = false;
        // A 3DFACE kept in a block: how many of its layer groups before the
        // last lie at the end of face_earlier.
        int32_t earlier = 0;
    };
    EntityState entity;
    // The entity's own layer and paper-space flag back to their defaults.
    void reset_entity_layer();

    // The POLYLINE whose VERTEX entities are read, from the POLYLINE to its
    // SEQEND: they are its vertices and face records, numbered from its
    // first, on its layer whatever layer each names, and in paper space
    // with it.
    struct PolylineState {
        // Which POLYLINE it is (0 for none yet): the mesh it started.
        uint64_t serial = 0;
        bool open = false, paper = false;
        // Its layer, "0" already made the placement's; its list position
        // once one of its vertices reached it, and the layer's vertex count
        // then, from which its face records count.
        char layer[name_size] = {};
        int32_t layer_pos = -1, base = 0;
        // For a polygon mesh its grid, and the count of its grid vertices.
        bool grid = false, grid_closed_m = false, grid_closed_n = false;
        int32_t grid_m = 0, grid_n = 0;
        int32_t grid_count = 0;
    };
    PolylineState polyline;
    // The position of the open POLYLINE's layer, made if missing; -1 for an
    // empty name or when memory ran out.
    int32_t polyline_layer();

    // What the entities do once read, in the drawing or placed by a block
    // (their points in block coordinates then): a VERTEX's own layer is the
    // open entity's (`kept_layer` -1) or a kept name; a POLYLINE's layer is
    // given as the placement makes it; a MESH goes to the layer at `pos`.
    void take_vertex(Vertex v, int32_t flags, const FacetIdx& f, int32_t kept_layer);
    void take_polyline(int32_t flags, int32_t m, int32_t n, const char* layer, bool paper);
    void take_seqend();
    void take_mesh(const Vertex* points, int32_t npoints, const int32_t* items, int32_t nitems, int32_t pos);

    // Memory ran out: the scan stops and read_file fails.
    bool out_of_memory;

    // The layer list by name, letter case ignored.
    FoldedNameIndex index;
    // The last answer of the index: entities mostly name the layer the one
    // before them named, and a listed layer keeps its name and position.
    mutable int32_t last_found;
    // The last layer value read in the drawing, as it lay in the text, with
    // the name it gave and that name's list position (-1 while unknown): a
    // value byte-equal to it names the same layer, found without a copy or
    // a lookup.
    struct SameLayer {
        char value[2 * name_size];
        size_t length; // SIZE_MAX: none kept, the last was longer than the field
        char name[name_size];
        int32_t pos;
    };
    SameLayer same_layer;
    // Reads the name a 2 or 8 group gives into entity.layername, through
    // same_layer in the drawing; a block's names are read as they are.
    void read_layer_group(const char* value);
    int32_t same_layer_lookup(char (&name)[name_size], const char* value);

    // Epoch stamps: the mesh number stamps a layer's mark, so a new mesh makes
    // every older mark stale without a pass over the layers to reset them.
    // Per list position: the mesh that last reached the layer and the layer's
    // vertex count when it did, so that a mesh's vertex numbers can be offset.
    struct MeshMark {
        uint64_t mesh;
        int32_t base;
    };
    MeshMark* marks;

    // The current mesh.
    uint64_t mesh;

    // Pairs handled and entities placed (see work()).
    uint64_t work_done;

    // ---- Blocks (dxf_blocks.cpp) ----
    // Names the kept entities give (layers and blocks), each once, by
    // number: bytes holds them one after the other with their NULs.
    struct NamePool {
        char* bytes;
        size_t nbytes, room;
        // Per name: where it starts, and the list position of the layer it
        // names once known (-1 before).
        size_t* at;
        int32_t* layer_pos;
        int32_t n;
    };
    NamePool names;
    NameIndex name_numbers;
    // The number of `name`, added when new; -1 when memory ran out.
    int32_t name_number(const char* name);
    const char* name_of(int32_t number) const { return names.bytes + names.at[number]; }

    // A block's entities as read, in block coordinates with what placing
    // them needs: a kept entity's layer is a name of the pool, which a
    // placement gives its layer by; "0" takes the placement's.
    enum KeptKind : uint8_t { kept_face, kept_vertex, kept_polyline, kept_seqend, kept_insert, kept_mesh };
    struct KeptFace {
        Facet corners;
        // Its layer groups before the last, in face_earlier, until its first
        // placement has made their layers; whether one of them is "0", which
        // each placement makes its own.
        int32_t first_earlier, nearlier;
        bool earlier_zero;
    };
    struct KeptVertex {
        Vertex at;
        int32_t flags;
        FacetIdx facetidx;
    };
    struct KeptPolyline {
        int32_t flags, m, n;
    };
    struct KeptMesh {
        int32_t first_point, npoints, first_item, nitems;
    };
    struct Kept {
        KeptKind kind;
        int32_t layer;
        union {
            KeptFace face;
            KeptVertex vertex;
            KeptPolyline polyline;
            int32_t insert; // in kept_inserts
            KeptMesh mesh;
        };
    };
    // An INSERT's values, as they stand in its pairs (DXF's defaults where
    // none is given).
    struct InsertValues {
        double point[3], scale[3], extrusion[3], rotation;
        double column_spacing, row_spacing;
        int32_t columns, rows;
        bool paper;
    };
    struct KeptInsert {
        InsertValues values;
        int32_t block; // a name of the pool
    };
    // Every block's entities, one after the other, and their lists.
    Kept* kept;
    int32_t nkept;
    KeptInsert* kept_inserts;
    int32_t nkept_inserts;
    int32_t* face_earlier;
    int32_t nface_earlier;
    Vertex* kept_points;
    int32_t nkept_points;
    int32_t* kept_items;
    int32_t nkept_items;
    // Appends an entity to the block being defined; false when memory ran
    // out.
    bool keep(const Kept& k);

    struct Block {
        char name[256];
        double base[3];
        int32_t first, end; // in kept
    };
    Block* blocks;
    int32_t nblocks;
    FoldedNameIndex block_index;
    // Inside a block definition: its entities are kept, not taken. A
    // paper-space layout's are dropped.
    bool keeping, keeping_paper;
    Block defining;
    // The block's own POLYLINE is open (in paper space, with its vertices
    // left out): its SEQEND is kept, another is not.
    bool defining_polyline, defining_paper_polyline;
    void end_block();
    // The section an entity name opens inside a block definition.
    Section keep_entity(Section section, const char* name);
    // Where the entities being placed land: block coordinates to the
    // drawing's (an affine map), the layer that entities on layer "0" take
    // (and its list position once known), the block placed and the
    // placement it lies in; null in the drawing.
    struct Placement {
        double m[3][4];
        bool identity;
        char layer[name_size];
        mutable int32_t layer_pos;
        int32_t block;
        int depth;
        const Placement* outer;
    };
    const Placement* placement;
    // The position of the layer a kept entity names where it is placed, made
    // if missing; -1 for an empty name unless `empty_named`, or when memory
    // ran out.
    int32_t placed_layer(int32_t name, bool empty_named);
    // The INSERT being read.
    char insert_block[256];
    char insert_layer[name_size];
    InsertValues insert;
    bool told_cycle, told_depth, told_placed;
    // An INSERT that no finite map places: each is skipped, and said.
    RepeatedMessage not_finite;
    int64_t placed, placed_limit;
    // Placements made, held to the same limit, so that an array of a block
    // that places nothing ends too.
    int64_t placements;
    void reset_insert();
    void take_insert(const InsertValues& v, const char* name, const char* layer);
    void place_block(int32_t block, const Placement& where);
    void take_kept(Kept& k);
    // Block coordinates to the drawing's.
    void place_point(Vertex& v) const;
    void place_facet(Facet& f) const;
    void inherit_layer(char (&name)[name_size]) const;

    // ---- MESH (dxf_blocks.cpp) ----
    // Which of its lists the MESH being read is in: none yet, vertices,
    // faces, the rest (edges, creases, overrides).
    int mesh_part;
    int32_t mesh_vertices_left, mesh_items_left;
    Vertex mesh_point;
    Vertex* mesh_vertices;
    int32_t nmesh_vertices;
    int32_t* mesh_items;
    int32_t nmesh_items;
    void add_mesh_face(Layer* l, int32_t base, const int32_t* corners, int32_t n, int32_t npoints);

    // ---- What the drawing holds, told when it holds no faces ----
    // The entities of the ENTITIES section: those a section reads counted
    // by section, the others by name (the first few names, then as others).
    struct EntityTally {
        static constexpr int kept_names = 6;
        int64_t by_section[nsections];
        char names[kept_names][32];
        uint8_t lengths[kept_names];
        int64_t counts[kept_names];
        int nnames;
        int64_t others;
        bool in_entities; // inside the ENTITIES section
    };
    EntityTally tally{};
    // An entity no section reads (SECTION and ENDSEC among them), by name;
    // a SECTION's pairs go to sectionNameFunc, which takes its name.
    void tally_entity(const char* name);
    void sectionNameFunc(int code, char* value);

    // ---- The file's form (dxf_binary.cpp) ----
    // Undecided until the scan sees the file's start; then text with line
    // feeds (CR LF included), text with carriage returns alone, or binary
    // with group codes of one byte (255 escaping two) or of two bytes.
    enum Form { form_undecided, form_lf, form_cr, form_binary1, form_binary2 };
    Form scan_form;
    // Bytes of the start that are no pair: the binary sentinel.
    size_t form_skip;
    // Decides the form from the text's start: false when more must be read.
    bool decide_form(const char* text, size_t size, bool last);
    size_t scan_binary(char* data, size_t size, bool last, bool& ended);

    // The scan, resumable from window to window: the section being read and
    // the last code handled.
    Section scan_section;
    // The open entity's pair handler, looked up once as the entity opens;
    // null with no section.
    PairFunc scan_handler;
    int scan_last_code;
    // Where the scan is in the file: the bytes taken before the text at hand,
    // that text, and the name of the last entity that began in it.
    size_t scanned;
    const char* scan_text;
    const char* entity_at;
    // How the read ended: the EOF marker seen, or where a NUL byte ended the
    // text or a binary group code of no known size ended the pairs
    // (SIZE_MAX: none), with that code.
    bool seen_eof;
    size_t nul_at, unknown_code_at;
    int unknown_code;
    // The names the scan acts on that open no section: SEQEND closes a
    // POLYLINE, EOF marks the end of the drawing.
    void mark_name(const char* name);
    // One pair, whatever form it came in: ends and opens entities, or goes
    // to the open entity's pair handler. Inlined into the scans, as it runs
    // for every pair.
    [[gnu::always_inline]] void dispatch(int code, char* value)
    {
        work_done++;
        // The handler is taken into a local first: GCC 12's bounds check
        // misreads an indexed member-pointer call in place.
        if (code == 0) {
            entity_at = value;
            if (scan_section != section_none) {
                const EndFunc end_handler = sectionEndFuncs[scan_section];
                (this->*end_handler)();
            }
            scan_section = get_section(value);
            if (scan_section == section_none) mark_name(value);
            if (keeping) scan_section = keep_entity(scan_section, value);
            scan_handler = scan_section != section_none ? sectionFuncs[scan_section] : nullptr;
            // Counted for a drawing of no faces; a SECTION's name goes to
            // sectionNameFunc.
            if (scan_section == section_none)
                tally_entity(value);
            else
                tally.by_section[scan_section] += tally.in_entities;
        } else if (scan_handler) {
            const PairFunc pair_handler = scan_handler;
            (this->*pair_handler)(code, value);
        }
        scan_last_code = code;
    }
    // The pairs of the window found ahead, in a read on several threads
    // (lex_threads above 1); the coordinate of the pair being handled when
    // it was one of them (lexed_value null otherwise).
    PairLexer lexer;
    unsigned lex_threads;
    const char* lexed_value;
    float lexed_number;
    uint64_t found_ahead;
    // read_float of a coordinate's value (dxf_scan.h).
    float pair_float(const char* value) const;

    // The bytes of a read_file or read_memory, taken through the window;
    // `size` of them.
    struct Source;
    int read_source(Source& source, const char* name, uint64_t size);
    // Starts a read of `size` bytes.
    void start_scan(uint64_t size);
    // Frees all the reader holds beyond the model: what only a read needs
    // (indexes, marks, blocks and their entities, the name pool, a MESH's
    // lists, a LAYER entry's layer never listed) goes when the read returns,
    // so that the model holds its layers alone.
    void release_reading();
    // Handles the pairs of the text and returns how many bytes they took.
    // Unless the text is the rest of the file (`last`), it stops before a
    // pair that runs past its end and clears `ended`.
    size_t scan(PaddedText& text, bool last, bool& ended);
    // scan's loop over text with line feeds for line ends, taking the
    // lexer's pairs when `ahead`.
    size_t scan_lines(char* text, size_t size, bool last, bool& ended, bool ahead);
    // Ends what the file left open, and says how the file ended when it did
    // not end at its EOF marker (`size` bytes in all).
    void finish_scan(size_t size);
};

} // namespace vistrel

#endif

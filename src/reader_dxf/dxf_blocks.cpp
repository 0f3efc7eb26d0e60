// DXF blocks and MESH entities: a block definition's entities are read once,
// as the definition is read, into what placing them needs (their geometry in
// block coordinates, their layers' names, nested INSERTs' values), and each
// placement takes that, so that a placement costs what it places, whatever
// the definition's text held beside it; a MESH becomes an indexed mesh on its
// layer.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "model/growth.h"
#include "reader_dxf/dxf.h"
#include "reader_dxf/dxf_scan.h"

namespace vistrel {

using namespace dxf_scan;

namespace {

// A name cut to its field, blanks and tabs on either side dropped: the rule
// of every name, for the block names that may be longer than a layer's.
template <size_t N> void read_long_name(char (&dst)[N], const char* value)
{
    memset(dst, 0, N);
    const char* s = skip_blanks(value);
    size_t n = value_length(s);
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t'))
        n--;
    memcpy(dst, s, n < N - 1 ? n : N - 1);
}

// A number as read_float reads it, kept in double precision: the values that
// place a block are not model coordinates, and lose nothing before the map.
double read_double(const char* s)
{
    bool negative;
    s = after_sign(s, negative);
    double v;
    if (!read_unsigned_double(s, v)) return 0;
    return negative ? -v : v;
}

// cos and sin of an angle in degrees, exact at the quarter turns.
void turn(double degrees, double& c, double& s)
{
    const double q = std::fmod(degrees, 360.0);
    if (q == 0) {
        c = 1, s = 0;
    } else if (q == 90 || q == -270) {
        c = 0, s = 1;
    } else if (q == 180 || q == -180) {
        c = -1, s = 0;
    } else if (q == 270 || q == -90) {
        c = 0, s = -1;
    } else {
        const double r = q * (M_PI / 180.0);
        c = std::cos(r);
        s = std::sin(r);
    }
}

void normalize(double (&v)[3])
{
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (n > 0)
        for (double& c : v)
            c /= n;
}

// DXF's arbitrary axis rule: the x and y axes of the plane whose normal is
// the extrusion direction n (a unit vector).
void arbitrary_axes(const double (&n)[3], double (&ax)[3], double (&ay)[3])
{
    if (std::fabs(n[0]) < 1.0 / 64 && std::fabs(n[1]) < 1.0 / 64) {
        // The world's y axis crossed with n.
        ax[0] = n[2], ax[1] = 0, ax[2] = -n[0];
    } else {
        // The world's z axis crossed with n.
        ax[0] = -n[1], ax[1] = n[0], ax[2] = 0;
    }
    normalize(ax);
    ay[0] = n[1] * ax[2] - n[2] * ax[1];
    ay[1] = n[2] * ax[0] - n[0] * ax[2];
    ay[2] = n[0] * ax[1] - n[1] * ax[0];
    normalize(ay);
}

// outer after inner, both affine maps of three rows.
void compose(const double (&outer)[3][4], const double (&inner)[3][4], double (&out)[3][4])
{
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 4; c++) {
            double v = outer[r][0] * inner[0][c] + outer[r][1] * inner[1][c] + outer[r][2] * inner[2][c];
            if (c == 3) v += outer[r][3];
            out[r][c] = v;
        }
    }
}

bool is_identity(const double (&m)[3][4])
{
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++)
            if (m[r][c] != (r == c ? 1.0 : 0.0)) return false;
    return true;
}

bool is_finite(const double* v, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// A block that is a paper-space layout ("*Paper_Space", "*Paper_Space0", or
// "$Paper_Space" as R12 names it), letter case ignored: its entities are not
// model space.
bool is_paper_layout(const char* name)
{
    if (name[0] != '*' && name[0] != '$') return false;
    const char* const rest = "paper_space";
    for (size_t k = 0; rest[k]; k++) {
        const char c = name[1 + k];
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != rest[k]) return false;
    }
    return true;
}

void apply(const double (&m)[3][4], Vertex& v)
{
    const double x = v.x, y = v.y, z = v.z;
    v.x = static_cast<float>(m[0][0] * x + m[0][1] * y + m[0][2] * z + m[0][3]);
    v.y = static_cast<float>(m[1][0] * x + m[1][1] * y + m[1][2] * z + m[1][3]);
    v.z = static_cast<float>(m[2][0] * x + m[2][1] * y + m[2][2] * z + m[2][3]);
}

} // namespace

// ---- Kept names --------------------------------------------------------------

int32_t DXF::name_number(const char* name)
{
    if (out_of_memory) return -1;
    const int32_t found = name_numbers.find(name, [this](int32_t p) { return name_of(p); });
    if (found >= 0) return found;
    const size_t length = strlen(name) + 1;
    if (names.room - names.nbytes < length) {
        size_t room = names.room ? names.room : 4096;
        while (room - names.nbytes < length)
            room *= 2;
        char* grown = static_cast<char*>(realloc(names.bytes, room));
        if (!grown) {
            out_of_memory = true;
            return -1;
        }
        names.bytes = grown;
        names.room = room;
    }
    if (!growth::make_room(names.at, size_t(names.n)) || !growth::make_room(names.layer_pos, size_t(names.n))) {
        out_of_memory = true;
        return -1;
    }
    memcpy(names.bytes + names.nbytes, name, length);
    names.at[names.n] = names.nbytes;
    names.layer_pos[names.n] = -1;
    names.nbytes += length;
    names.n++;
    if (!name_numbers.insert(names.n - 1, [this](int32_t p) { return name_of(p); })) {
        out_of_memory = true;
        return -1;
    }
    return names.n - 1;
}

int32_t DXF::placed_layer(int32_t name, bool empty_named)
{
    const char* s = name_of(name);
    // Layer "0" in a block is the layer of the INSERT that places it.
    if (s[0] == '0' && s[1] == 0) {
        if (placement->layer_pos < 0) placement->layer_pos = list_layer(placement->layer);
        return placement->layer_pos;
    }
    if (s[0] == 0 && !empty_named) return -1;
    // A listed layer keeps its position: found once for every placement.
    int32_t& pos = names.layer_pos[name];
    if (pos < 0) pos = list_layer(s);
    return pos;
}

// ---- Block definitions -------------------------------------------------------

void DXF::blockFunc(int code, char* value)
{
    switch (code) {
    case 2: read_long_name(defining.name, value); break;
    case 10: defining.base[0] = read_double(value); break;
    case 20: defining.base[1] = read_double(value); break;
    case 30: defining.base[2] = read_double(value); break;
    default: break;
    }
}

void DXF::blockEndFunc()
{
    // The entities up to ENDBLK are the block's own; a paper-space layout's
    // are read and dropped.
    keeping = true;
    keeping_paper = is_paper_layout(defining.name);
    defining_polyline = defining_paper_polyline = false;
    defining.first = nkept;
}

DXF::Section DXF::keep_entity(Section section, const char* name)
{
    const char* s = skip_blanks(name);
    size_t n = value_length(s);
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t'))
        n--;
    if (s[0] == 'e' && is_word(s, n, "endblk")) {
        end_block();
        return section_none;
    }
    // A BLOCK before ENDBLK ends the one open and starts its own.
    if (section == section_block) {
        end_block();
        return section;
    }
    // Only the entities placing reads are read: their ends keep them.
    if (section == section_vertex || section == section_face3d || section == section_polyline ||
        section == section_insert || section == section_mesh)
        return section;
    return section_none;
}

bool DXF::keep(const Kept& k)
{
    if (out_of_memory) return false;
    if (!growth::append(kept, nkept, k)) {
        out_of_memory = true;
        return false;
    }
    return true;
}

void DXF::end_block()
{
    keeping = false;
    defining.end = nkept;
    if (defining.name[0] != 0 && !keeping_paper) {
        if (!growth::make_room(blocks, size_t(nblocks))) {
            out_of_memory = true;
        } else {
            blocks[nblocks] = defining;
            nblocks++;
            if (!block_index.insert(nblocks - 1, [this](int32_t p) { return blocks[p].name; })) out_of_memory = true;
        }
    }
    keeping_paper = false;
    defining_polyline = defining_paper_polyline = false;
    defining = {};
}

// ---- INSERT --------------------------------------------------------------------

void DXF::reset_insert()
{
    insert_block[0] = 0;
    insert_layer[0] = 0;
    for (int k = 0; k < 3; k++) {
        insert.point[k] = 0;
        insert.scale[k] = 1;
        insert.extrusion[k] = k == 2 ? 1 : 0;
    }
    insert.rotation = 0;
    insert.columns = insert.rows = 1;
    insert.column_spacing = insert.row_spacing = 0;
    insert.paper = false;
}

void DXF::insertFunc(int code, char* value)
{
    switch (code) {
    case 2: read_long_name(insert_block, value); break;
    case 8: read_name(insert_layer, value); break;
    case 10:
    case 20:
    case 30: insert.point[code / 10 - 1] = read_double(value); break;
    case 41:
    case 42:
    case 43: insert.scale[code - 41] = read_double(value); break;
    case 44: insert.column_spacing = read_double(value); break;
    case 45: insert.row_spacing = read_double(value); break;
    case 50: insert.rotation = read_double(value); break;
    case 67: insert.paper = read_int(value) != 0; break;
    case 70: insert.columns = read_int(value); break;
    case 71: insert.rows = read_int(value); break;
    case 210:
    case 220:
    case 230: insert.extrusion[code / 10 - 21] = read_double(value); break;
    default: break;
    }
}

void DXF::insertEndFunc()
{
    // The INSERT's values, for the blocks it places hold INSERTs of their own.
    char name[sizeof insert_block];
    memcpy(name, insert_block, sizeof name);
    char layer[name_size];
    memcpy(layer, insert_layer, sizeof layer);
    const InsertValues values = insert;
    reset_insert();
    // One in paper space places nothing of the model.
    if (values.paper) return;
    if (!keeping) {
        take_insert(values, name, layer);
        return;
    }
    if (keeping_paper) return;
    const int32_t block = name_number(name), layer_name = name_number(layer);
    if (block < 0 || layer_name < 0) return;
    if (!growth::append(kept_inserts, nkept_inserts, KeptInsert{values, block})) {
        out_of_memory = true;
        return;
    }
    Kept k{};
    k.kind = kept_insert;
    k.layer = layer_name;
    k.insert = nkept_inserts - 1;
    keep(k);
}

void DXF::take_insert(const InsertValues& v, const char* name, const char* inserted_layer)
{
    const int32_t block = block_index.find(name, [this](int32_t p) { return blocks[p].name; });
    if (block < 0) return;
    for (const Placement* p = placement; p; p = p->outer) {
        if (p->block == block) {
            if (!told_cycle) log("Block \"%s\" is inserted within itself; that insert is skipped.\n", name);
            told_cycle = true;
            return;
        }
    }
    if (!placement) {
        // The limit grows with the file read so far.
        const int64_t at = static_cast<int64_t>(scanned + size_t(entity_at - scan_text));
        placed_limit = options.max_placed >= 0                  ? options.max_placed
                       : at > (INT64_MAX / placed_per_byte)     ? INT64_MAX
                       : at * placed_per_byte > placed_at_least ? at * placed_per_byte
                                                                : placed_at_least;
    }
    const int depth = placement ? placement->depth + 1 : 1;
    if (depth > max_block_depth) {
        if (!told_depth) log("Blocks are nested more than %d deep; the deeper inserts are skipped.\n", max_block_depth);
        told_depth = true;
        return;
    }
    const double* base = blocks[block].base;
    // No finite map takes the block there: none of it is placed.
    if (!is_finite(v.point, 3) || !is_finite(v.scale, 3) || !is_finite(v.extrusion, 3) || !std::isfinite(v.rotation) ||
        !std::isfinite(v.column_spacing) || !std::isfinite(v.row_spacing) || !is_finite(base, 3)) {
        not_finite.say(log);
        return;
    }

    Placement where;
    where.block = block;
    where.depth = depth;
    where.outer = placement;
    // An INSERT on layer "0" within a block takes the layer its own
    // placement gives; an INSERT without a layer stands on "0".
    copy_name(where.layer, inserted_layer[0] == 0 ? "0" : inserted_layer);
    if (placement) inherit_layer(where.layer);
    where.layer_pos = -1;

    // Block coordinates, less the base point, are scaled, turned about the
    // z axis, moved to the insertion point (and the array cell) in the
    // INSERT's own plane, then taken to the drawing's coordinates by the
    // arbitrary axis rule.
    double normal[3] = {v.extrusion[0], v.extrusion[1], v.extrusion[2]};
    normalize(normal);
    if (normal[0] == 0 && normal[1] == 0 && normal[2] == 0) normal[2] = 1;
    double ax[3], ay[3];
    arbitrary_axes(normal, ax, ay);
    double c, s;
    turn(v.rotation, c, s);
    // Columns of the linear part: the block's x, y and z axes in the drawing.
    double linear[3][3];
    for (int r = 0; r < 3; r++) {
        linear[r][0] = v.scale[0] * (c * ax[r] + s * ay[r]);
        linear[r][1] = v.scale[1] * (-s * ax[r] + c * ay[r]);
        linear[r][2] = v.scale[2] * normal[r];
    }
    const int32_t columns = v.columns < 1 ? 1 : v.columns, rows = v.rows < 1 ? 1 : v.rows;

    // A POLYLINE the block opened ends with it: the one open where it is
    // placed is open again, as it was, for the vertices after the INSERT.
    // Vertices of the block's own that joined that one stay its own.
    const PolylineState drawing = polyline;
    bool overflowed = false;
    for (int32_t row = 0; row < rows && !out_of_memory && placed <= placed_limit && placements <= placed_limit; row++) {
        for (int32_t column = 0;
             column < columns && !out_of_memory && placed <= placed_limit && placements <= placed_limit; column++) {
            // The cell's corner in the INSERT's plane, turned with the block.
            const double dx = column * v.column_spacing, dy = row * v.row_spacing;
            const double ox = v.point[0] + c * dx - s * dy, oy = v.point[1] + s * dx + c * dy, oz = v.point[2];
            double local[3][4];
            for (int r = 0; r < 3; r++) {
                for (int k = 0; k < 3; k++)
                    local[r][k] = linear[r][k];
                local[r][3] = ox * ax[r] + oy * ay[r] + oz * normal[r] -
                              (linear[r][0] * base[0] + linear[r][1] * base[1] + linear[r][2] * base[2]);
            }
            if (placement) {
                compose(placement->m, local, where.m);
            } else {
                memcpy(where.m, local, sizeof local);
            }
            placements++;
            work_done++;
            // Finite values may still multiply past the largest double.
            if (!is_finite(&where.m[0][0], 12)) {
                overflowed = true;
                continue;
            }
            where.identity = is_identity(where.m);
            place_block(block, where);
        }
    }
    if (polyline.serial != drawing.serial) polyline = drawing;
    if (overflowed) not_finite.say(log);

    if ((placed > placed_limit || placements > placed_limit) && !told_placed) {
        told_placed = true;
        log("Blocks place more than %lld entities; the rest are left out.\n", static_cast<long long>(placed_limit));
    }
}

void DXF::place_block(int32_t block, const Placement& where)
{
    const Placement* const outer = placement;
    placement = &where;
    // The block's entities as they were read, each placed as it would stand
    // in the drawing: every mesh in it is a mesh of its own at each place.
    // Only the vertices of a polygon mesh the block is placed among may still
    // go to its grid.
    for (int32_t i = blocks[block].first; i < blocks[block].end && !out_of_memory; i++) {
        Kept& k = kept[i];
        // A SEQEND closes the block's POLYLINE, which was counted.
        if (k.kind == kept_seqend) {
            work_done++;
            take_seqend();
            continue;
        }
        const int64_t cost = k.kind == kept_mesh ? 1 + int64_t(k.mesh.npoints) + k.mesh.nitems : 1;
        placed += cost;
        if (placed > placed_limit) break;
        work_done += uint64_t(cost);
        take_kept(k);
    }
    placement = outer;
}

void DXF::take_kept(Kept& k)
{
    switch (k.kind) {
    case kept_face: {
        // The layers of a face's earlier layer groups, once: later placements
        // find them listed, but for "0", which is each placement's own.
        if (k.face.nearlier > 0) {
            for (int32_t e = 0; e < k.face.nearlier && !out_of_memory; e++)
                placed_layer(face_earlier[k.face.first_earlier + e], true);
            k.face.nearlier = 0;
        } else if (k.face.earlier_zero && placement->layer_pos < 0) {
            placement->layer_pos = list_layer(placement->layer);
        }
        const int32_t pos = placed_layer(k.layer, true);
        if (pos < 0) break;
        Facet f = k.face.corners;
        place_facet(f);
        if (!growth::append(layers[pos]->facets, layers[pos]->nfacets, f)) out_of_memory = true;
        break;
    }
    case kept_vertex: take_vertex(k.vertex.at, k.vertex.flags, k.vertex.facetidx, k.layer); break;
    case kept_polyline: {
        const char* layer = name_of(k.layer);
        take_polyline(k.polyline.flags, k.polyline.m, k.polyline.n,
                      layer[0] == '0' && layer[1] == 0 ? placement->layer : layer, false);
        break;
    }
    case kept_insert: {
        const KeptInsert& i = kept_inserts[k.insert];
        take_insert(i.values, name_of(i.block), name_of(k.layer));
        break;
    }
    case kept_mesh: {
        const int32_t pos = k.mesh.npoints == 0 ? -1 : placed_layer(k.layer, false);
        take_mesh(kept_points + k.mesh.first_point, k.mesh.npoints, kept_items + k.mesh.first_item, k.mesh.nitems, pos);
        break;
    }
    case kept_seqend: take_seqend(); break;
    }
}

void DXF::place_point(Vertex& v) const
{
    if (!placement->identity) apply(placement->m, v);
}

void DXF::place_facet(Facet& f) const
{
    if (placement->identity) return;
    for (Vertex& corner : f.corner)
        if (!(corner.x == no_coordinate && corner.y == no_coordinate && corner.z == no_coordinate))
            apply(placement->m, corner);
}

void DXF::inherit_layer(char (&name)[name_size]) const
{
    if (name[0] == '0' && name[1] == 0) memcpy(name, placement->layer, sizeof name);
}

// ---- MESH ------------------------------------------------------------------------

void DXF::meshFunc(int code, char* value)
{
    // The lists of subdivision level 0: the vertex count (92) and the
    // vertices, then the size of the face list (93) and its items (90), each
    // face a corner count and that many vertex numbers. Edges (94), creases
    // (95) and what follows them are passed over; their 90 and 92 groups
    // belong to them.
    switch (code) {
    case 8:
        read_name(entity.layername, value);
        entity.layername_same = false;
        break;
    case 67: entity.paper = read_int(value) != 0; break;
    case 92:
        if (mesh_part == 0) {
            mesh_part = 1;
            mesh_vertices_left = read_int(value);
        }
        break;
    case 10:
    case 20:
    case 30:
        if (mesh_part == 1 && mesh_vertices_left > 0) {
            (&mesh_point.x)[code / 10 - 1] = pair_float(value);
            if (code == 30) {
                mesh_vertices_left--;
                if (!growth::make_room(mesh_vertices, size_t(nmesh_vertices))) {
                    out_of_memory = true;
                    break;
                }
                mesh_vertices[nmesh_vertices++] = mesh_point;
                mesh_point = {0, 0, 0};
            }
        }
        break;
    case 93:
        if (mesh_part <= 1) {
            mesh_part = 2;
            mesh_items_left = read_int(value);
        }
        break;
    case 90:
        if (mesh_part == 2 && mesh_items_left > 0) {
            mesh_items_left--;
            if (!growth::make_room(mesh_items, size_t(nmesh_items))) {
                out_of_memory = true;
                break;
            }
            mesh_items[nmesh_items++] = read_int(value);
        }
        break;
    case 94:
    case 95:
        if (mesh_part >= 1) mesh_part = 3;
        break;
    default: break;
    }
}

void DXF::meshEndFunc()
{
    if (keeping) {
        const int32_t layer = keeping_paper || entity.paper ? -1 : name_number(entity.layername);
        if (layer >= 0) {
            Kept k{};
            k.kind = kept_mesh;
            k.layer = layer;
            k.mesh = {nkept_points, nmesh_vertices, nkept_items, nmesh_items};
            if (!growth::make_room_for(kept_points, size_t(nkept_points), size_t(nmesh_vertices)) ||
                !growth::make_room_for(kept_items, size_t(nkept_items), size_t(nmesh_items))) {
                out_of_memory = true;
            } else {
                if (nmesh_vertices)
                    memcpy(kept_points + nkept_points, mesh_vertices, size_t(nmesh_vertices) * sizeof(Vertex));
                if (nmesh_items) memcpy(kept_items + nkept_items, mesh_items, size_t(nmesh_items) * sizeof(int32_t));
                nkept_points += nmesh_vertices;
                nkept_items += nmesh_items;
                keep(k);
            }
        }
    } else if (!entity.paper) {
        const int32_t pos = out_of_memory || nmesh_vertices == 0 ? -1 : record_layer(false);
        take_mesh(mesh_vertices, nmesh_vertices, mesh_items, nmesh_items, pos);
    }
    reset_entity_layer();
    mesh_part = 0;
    mesh_vertices_left = mesh_items_left = 0;
    mesh_point = {0, 0, 0};
    nmesh_vertices = nmesh_items = 0;
}

void DXF::take_mesh(const Vertex* points, int32_t npoints, const int32_t* items, int32_t nitems, int32_t pos)
{
    // Each MESH counts its vertices from its own first.
    mesh++;
    if (pos >= 0) {
        Layer* l = layers[pos];
        const int32_t base = mesh_base(pos);
        for (int32_t i = 0; i < npoints && !out_of_memory; i++) {
            Vertex v = points[i];
            if (placement) place_point(v);
            append_vertex(pos, v);
        }
        for (int32_t at = 0; at < nitems && !out_of_memory;) {
            const int32_t n = items[at++];
            if (n < 1 || n > nitems - at) break; // the list is out of step
            add_mesh_face(l, base, items + at, n, npoints);
            at += n;
        }
    }
    // Vertices that follow without a POLYLINE are no part of this mesh.
    mesh++;
}

void DXF::add_mesh_face(Layer* l, int32_t base, const int32_t* corners, int32_t n, int32_t npoints)
{
    // A face of fewer than three corners has no area; one that names a
    // vertex the mesh lacks is dropped.
    if (n < 3) return;
    for (int32_t k = 0; k < n; k++)
        if (corners[k] < 0 || corners[k] >= npoints) return;
    const int32_t first = base + 1;
    auto store = [&](int32_t a, int32_t b, int32_t c, int32_t d) {
        const FacetIdx f{{first + corners[a], first + corners[b], first + corners[c], d < 0 ? -1 : first + corners[d]}};
        append_facetidx(l, f);
    };
    // Triangles and quads as they are; larger faces become a fan of quads from the first corner, and a
    // triangle where one corner is left over.
    int32_t k = 1;
    for (; k + 2 < n && !out_of_memory; k += 2)
        store(0, k, k + 1, k + 2);
    if (k + 1 < n && !out_of_memory) store(0, k, k + 1, -1);
}

} // namespace vistrel

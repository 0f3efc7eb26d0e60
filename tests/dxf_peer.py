#!/usr/bin/python3
"""Drawings written by ezdxf, and the faces ezdxf reads from them.

Usage: dxf_peer.py OUTDIR

For each drawing NAME it writes OUTDIR/NAME.dxf (text) and
OUTDIR/NAME.bin.dxf (binary), and OUTDIR/NAME.faces: the faces ezdxf finds,
blocks expanded through virtual_entities(), each as one line

    F layer x0 y0 z0 x1 y1 z1 x2 y2 z2 x3 y3 z3   a 3DFACE, its four corners
    I layer n x0 y0 z0 ...                          a face of a mesh, n corners

with every coordinate rounded to float32 and written exactly. Layers are
named as the DXF convention has it: an entity on layer "0" in a block takes
the layer of the INSERT that places it, and a layer is named as its LAYER
entry spells it, whatever letter case an entity gives. Only model space is
read, as ezdxf's modelspace() gives it. Some drawings are derived from what
ezdxf writes: their layer groups of one layer are removed from the text, so
those entities stand on layer "0", and the binary file is ezdxf's of that
text. Exits with 77 when ezdxf is missing.
"""
import math
import os
import struct
import sys

try:
    import ezdxf
except ImportError:
    sys.exit(77)


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def xyz(p):
    return " ".join(repr(f32(c)) for c in (p[0], p[1], p[2]))


class Faces:
    def __init__(self, doc):
        self.doc = doc
        self.lines = []

    def layer_name(self, name):
        return self.doc.layers.get(name).dxf.name if self.doc.layers.has_entry(name) else name

    def face3d(self, layer, e):
        corners = [e.dxf.get(k) for k in ("vtx0", "vtx1", "vtx2", "vtx3")]
        self.lines.append("F %s %s" % (layer, " ".join(xyz(c) for c in corners)))

    def indexed(self, layer, points):
        self.lines.append("I %s %d %s" % (layer, len(points), " ".join(xyz(p) for p in points)))

    def mesh_face(self, layer, vertices, face):
        # Faces of more than four corners: a fan of quads from the first
        # corner, and a triangle where one corner is left over.
        if len(face) < 3:
            return
        k = 1
        while k + 2 < len(face):
            self.indexed(layer, [vertices[face[i]] for i in (0, k, k + 1, k + 2)])
            k += 2
        if k + 1 < len(face):
            self.indexed(layer, [vertices[face[i]] for i in (0, k, k + 1)])

    def entity(self, e, layer_for_0):
        layer = self.layer_name(e.dxf.layer)
        if layer == "0" and layer_for_0 is not None:
            layer = layer_for_0
        kind = e.dxftype()
        if kind == "INSERT":
            for cell in e.multi_insert():
                for child in cell.virtual_entities():
                    self.entity(child, layer)
        elif kind == "3DFACE":
            self.face3d(layer, e)
        elif kind == "POLYLINE" and e.is_poly_face_mesh:
            # A POLYLINE's vertices are its own, whatever layer they name.
            points = [v.dxf.location for v in e.vertices if v.is_poly_face_mesh_vertex]
            for v in e.vertices:
                if v.is_face_record:
                    numbers = [abs(v.dxf.get(k, 0)) for k in ("vtx0", "vtx1", "vtx2", "vtx3")]
                    self.indexed(layer, [points[n - 1] for n in numbers if n != 0])
        elif kind == "POLYLINE" and e.is_polygon_mesh:
            m, n = e.dxf.m_count, e.dxf.n_count
            points = [v.dxf.location for v in e.vertices]
            for i in range(m - 1):
                for j in range(n - 1):
                    self.indexed(layer, [points[a * n + b] for a, b in ((i, j), (i, j + 1), (i + 1, j + 1), (i + 1, j))])
        elif kind == "MESH":
            vertices = list(e.vertices)
            for face in e.faces:
                self.mesh_face(layer, vertices, list(face))


def unit_parts(block, layer="0"):
    """A 3DFACE, a polyface mesh and a polygon mesh, all off the origin."""
    a = {"layer": layer}
    block.add_3dface([(1, 0, 0), (2, 0.5, 0), (1.5, 1, 0.25), (1, 1, 0.5)], dxfattribs=a)
    block.add_3dface([(0, 0, 1), (1, 0, 1), (0, 1, 1)], dxfattribs=a)
    pf = block.add_polyface(dxfattribs=a)
    pf.append_faces([[(0, 0, 2), (1, 0, 2), (1, 1, 2.5)], [(1, 1, 2.5), (0, 1, 3), (0, 0, 2), (0.5, -1, 2)]], dxfattribs=a)
    mesh = block.add_polymesh(size=(3, 2), dxfattribs=a)
    for i in range(3):
        for j in range(2):
            mesh.set_mesh_vertex((i, j), (i * 0.5, j * 0.75, 4 + 0.1 * i * j))


def nested(version):
    doc = ezdxf.new(version)
    # Leaf: parts on layer "0" and on its own layer.
    leaf = doc.blocks.new("Leaf", base_point=(0.5, -0.25, 1))
    unit_parts(leaf)
    leaf.add_3dface([(3, 3, 3), (4, 3, 3), (4, 4, 3)], dxfattribs={"layer": "Own"})
    # Middle: the leaf twice, once scaled unevenly and turned. (Arrays stand
    # only in the drawing itself: ezdxf 0.18 leaves the spacing of an array
    # unscaled when a scaled INSERT places it.)
    middle = doc.blocks.new("Middle", base_point=(1, 2, 0))
    middle.add_blockref("Leaf", (2, 0, 1), dxfattribs={"layer": "0", "xscale": 2, "yscale": 0.5, "zscale": 3,
                                                       "rotation": 30})
    middle.add_blockref("Leaf", (-3, 1, 0), dxfattribs={"layer": "Mid", "rotation": 90})
    # Top: the middle, tilted out of the plane.
    top = doc.blocks.new("Top")
    top.add_blockref("Middle", (0, 0, 5), dxfattribs={"layer": "0", "xscale": 1.5, "yscale": 1.5, "zscale": 1.5,
                                                      "rotation": 45, "extrusion": (1, 1, 1)})
    unit_parts(top, "TopOwn")
    unused = doc.blocks.new("Unused")
    unit_parts(unused)
    msp = doc.modelspace()
    msp.add_blockref("Top", (10, 20, 30), dxfattribs={"layer": "Placed", "rotation": 200, "extrusion": (0, -0.6, 0.8)})
    msp.add_blockref("Top", (-5, 0, 0), dxfattribs={"layer": "0", "xscale": 0.5, "yscale": 0.5, "zscale": 0.5})
    msp.add_blockref("Leaf", (1, 1, 1), dxfattribs={"layer": "Down", "extrusion": (0, 0, -1)})
    cells = msp.add_blockref("Leaf", (0, 0, 0), dxfattribs={"layer": "Cells", "rotation": 15, "xscale": 2})
    cells.grid(size=(3, 2), spacing=(7, 5))
    tilted = msp.add_blockref("Middle", (1, 2, 3), dxfattribs={"layer": "Tilted", "rotation": 75,
                                                               "extrusion": (0.3, -0.2, 0.9)})
    tilted.grid(size=(2, 3), spacing=(4, 2.5))
    unit_parts(msp, "Plain")
    return doc


def meshes(version):
    doc = ezdxf.new(version)
    vertices = [(0, 0, 0), (2, 0, 0), (3, 1, 0.5), (2, 2, 1), (0, 2, 1), (-1, 1, 0.5), (1, 1, 3)]
    faces = [[0, 1, 2, 3, 4], [0, 4, 5], [1, 2, 6], [0, 1, 2, 3, 4, 5], [2, 3, 6, 5]]
    block = doc.blocks.new("M", base_point=(1, 1, 0))
    mesh = block.add_mesh(dxfattribs={"layer": "0"})
    with mesh.edit_data() as data:
        data.vertices = vertices
        data.faces = faces
    msp = doc.modelspace()
    top = msp.add_mesh(dxfattribs={"layer": "Top"})
    with top.edit_data() as data:
        data.vertices = [(x + 10, y, z) for x, y, z in vertices]
        data.faces = faces
    msp.add_blockref("M", (5, 5, 5), dxfattribs={"layer": "Placed", "xscale": 2, "rotation": 60})
    arrayed = msp.add_blockref("M", (0, 0, 0), dxfattribs={"layer": "0", "extrusion": (1, 0, 0)})
    arrayed.grid(size=(2, 2), spacing=(10, 10))
    return doc


def rules(version):
    """What CAD programs read one way and a careless reader another: names in
    any letter case, a POLYLINE's vertices naming other layers and carrying
    flag bits beside their kind's, paper space, and (once derived) entities
    without a layer group."""
    doc = ezdxf.new(version)
    for name in ("Walls", "Mesh", "Grid", "Elsewhere"):
        doc.layers.add(name)
    leaf = doc.blocks.new("Leaf", base_point=(0.5, 0, 0))
    unit_parts(leaf)
    leaf.add_3dface([(3, 3, 3), (4, 3, 3), (4, 4, 3)], dxfattribs={"layer": "wALLS"})
    msp = doc.modelspace()
    msp.add_blockref("LEAF", (5, 0, 0), dxfattribs={"layer": "WALLS", "rotation": 30})
    msp.add_blockref("leaf", (0, 5, 0), dxfattribs={"layer": "Stripped", "xscale": 2})
    msp.add_3dface([(0, 0, 0), (1, 0, 0), (1, 1, 0)], dxfattribs={"layer": "walls"})
    msp.add_3dface([(0, 0, 7), (1, 0, 7), (1, 1, 7)], dxfattribs={"layer": "Stripped"})
    pf = msp.add_polyface(dxfattribs={"layer": "MESH"})
    pf.append_faces([[(0, 0, 2), (1, 0, 2), (1, 1, 2.5)], [(1, 1, 2.5), (0, 1, 3), (0, 0, 2), (0.5, -1, 2)]])
    for k, v in enumerate(pf.vertices):
        v.dxf.layer = "Elsewhere" if k % 2 else "Walls"
        v.dxf.flags |= 8 if v.is_poly_face_mesh_vertex else 16
    stripped = msp.add_polyface(dxfattribs={"layer": "Stripped"})
    stripped.append_faces([[(5, 0, 2), (6, 0, 2), (6, 1, 2.5)]])
    grid = msp.add_polymesh(size=(3, 2), dxfattribs={"layer": "grid"})
    for i in range(3):
        for j in range(2):
            grid.set_mesh_vertex((i, j), (i * 0.5, j * 0.75, 4 + 0.1 * i * j))
    for k, v in enumerate(grid.vertices):
        v.dxf.layer = "Elsewhere"
        v.dxf.flags |= 8 if k % 2 else 0
    # Paper space: the active layout's entities, another layout's, a block
    # placed there.
    for layout in (doc.layout(), doc.layouts.new("Second")):
        layout.add_3dface([(9, 9, 9), (8, 9, 9), (8, 8, 9)], dxfattribs={"layer": "Walls"})
        layout.add_blockref("Leaf", (1, 1, 1), dxfattribs={"layer": "Paper"})
        paper_pf = layout.add_polyface(dxfattribs={"layer": "Mesh"})
        paper_pf.append_faces([[(0, 0, 9), (1, 0, 9), (1, 1, 9)]])
    return doc


# Removes the layer groups that name `layer` from a text DXF file.
def strip_layer_groups(path, layer):
    with open(path) as f:
        lines = f.read().split("\n")
    kept = []
    for k in range(0, len(lines) - 1, 2):
        if not (lines[k].strip() == "8" and lines[k + 1].strip() == layer):
            kept += lines[k : k + 2]
    with open(path, "w") as f:
        f.write("\n".join(kept) + "\n")


def main():
    out = sys.argv[1]
    drawings = {
        "nested_r2000": (nested("R2000"), None),
        "nested_r12": (nested("R12"), None),
        "meshes_r2010": (meshes("R2010"), None),
        "rules_r2000": (rules("R2000"), None),
        "rules_r12": (rules("R12"), None),
        "stripped_r2000": (rules("R2000"), "Stripped"),
        "stripped_r12": (rules("R12"), "Stripped"),
    }
    for name, (doc, stripped) in drawings.items():
        text = os.path.join(out, name + ".dxf")
        doc.saveas(text)
        if stripped:
            strip_layer_groups(text, stripped)
            doc = ezdxf.readfile(text)
        doc.saveas(os.path.join(out, name + ".bin.dxf"), fmt="bin")
        # The faces as ezdxf reads them back from its own file.
        back = ezdxf.readfile(os.path.join(out, name + ".bin.dxf"))
        faces = Faces(back)
        for e in back.modelspace():
            faces.entity(e, None)
        with open(os.path.join(out, name + ".faces"), "w") as f:
            f.write("\n".join(faces.lines) + "\n")


if __name__ == "__main__":
    main()

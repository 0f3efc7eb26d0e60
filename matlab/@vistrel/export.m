%EXPORT  Write a vistrel model in the format its file name's extension names.
%   export(m, filename) writes .vsl (as serialize does), .obj (with its
%   materials in a .mtl beside it), .stl (binary), .ply (binary), .gltf (with
%   its .bin beside it) or .glb; the extension's letter case is ignored.
%   export(m, 'model.stl', 'ascii') writes the STL as text. glTF files are
%   Y-up: each point (x, y, z) is written as (x, z, -y).
%
%   m is a vistrel object, or a struct of the same layout (see help vistrel),
%   read as serialize reads it. Free facets become faces of their own; an
%   unused corner (-1 in facetidx, -1e9 in facets) drops out; a layer without
%   faces writes nothing.
%
%   A failure prints a message and writes nothing (no error is raised): the
%   messages of serialize, and
%     Cannot write "NAME": the file name must end in .vsl, .obj, .stl, .ply, .gltf or .glb
%     Third argument must be 'ascii'
%     Layer I "NAME": face J has vertex number V, outside 1 to N
%         a face names a vertex the layer does not have.
%   The files are written beside their targets and renamed over them once
%   complete: after a failure the old files are left as they were.
%
%   Example:
%     m = vistrel('model.3ds');
%     export(m, 'model.glb');          % for a web viewer
%     export(m, 'model.stl');          % for a slicer
%
%   See also VISTREL, SERIALIZE, PATCHDATA.

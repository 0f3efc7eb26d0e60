function export(obj, varargin)
% EXPORT  Write a vistrel model in the format its file name's extension names.
%   export(m, filename) writes .vsl (as serialize does), .obj (with its
%   materials in a .mtl beside it), .stl (binary), .ply (binary), .gltf (with
%   its .bin beside it) or .glb; the extension's letter case is ignored.
%   export(m, 'model.stl', 'ascii') writes the STL as text. glTF files are
%   Y-up: each point (x, y, z) is written as (x, z, -y). A failure prints its
%   message; the files are then left as they were.
%
%   Octave hands objects to compiled code as opaque values, so the compiled
%   exporter is given the object's struct.
  if isa(obj, 'vistrel')
    obj = struct(obj);
  end
  exporter(obj, varargin{:});
end

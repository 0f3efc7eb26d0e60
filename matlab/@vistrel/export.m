%EXPORT  Write a vistrel model in the format its file name's extension names.
%   export(m, filename) writes .vsl (as serialize does), .obj (with its
%   materials in a .mtl beside it), .stl (binary), .ply (binary), .gltf (with
%   its .bin beside it) or .glb; the extension's letter case is ignored.
%   export(m, 'model.stl', 'ascii') writes the STL as text, as does
%   export(m, 'model.stl', 'FileType', 'text') as stlwrite takes it
%   ('FileType', 'binary' the binary STL, the default); options are matched
%   in any letter case, and the other formats ignore them. filename and the
%   options are char rows or, in MATLAB, string scalars. glTF files are
%   Y-up: each point (x, y, z) is written as (x, z, -y).
%
%   m is a vistrel object (vistrel(s) makes one of a struct s of the same
%   layout), read as serialize reads it (textures are not carried over).
%   Free facets become faces of their own; an unused corner (-1 in
%   facetidx, -1e9 in facets) drops out, and so does a corner that repeats
%   one before it in its face (a face left with fewer than 3 corners is not
%   written); a layer without faces writes nothing.
%
%   A failure is an error, which try/catch catches; its identifier is that
%   of serialize's for the same reason (see help @vistrel/serialize). These
%   are found before anything is written: serialize's refusals of its
%   arguments (vistrel:arguments) and of the object's fields
%   (vistrel:layout), and
%     vistrel:arguments
%       Third argument must be 'ascii' or 'FileType'
%       'FileType' must be followed by 'text' or 'binary'
%       Too many arguments: ...
%       Cannot write "NAME": the file name must end in .vsl, .obj, .stl, .ply, .gltf or .glb
%       File name contains a NUL character
%     vistrel:layout
%       Layer I "NAME": face J has vertex number V, outside 1 to N
%           a face names a vertex the layer does not have.
%     vistrel:write
%       The model is not whole and cannot be written
%           the model's counts and arrays disagree, a guard that an object
%           read as above never meets.
%       Layer I "NAME": vertex J is not a finite number
%       Layer I "NAME": facet J has a corner that is not a finite number
%           a coordinate that would be written is NaN or infinite (only
%           .vsl keeps such numbers).
%       Cannot write "NAME": an OBJ names its .mtl file on one line, which
%       a control character in the file name would break
%       The model is too large for a .vsl file
%       The model is too large for a .glb file
%       The model has more vertices or faces than a PLY file can hold
%       The model has more triangles than an STL file can hold
%           the format's counts or sizes cannot hold the model.
%     vistrel:memory
%       Not enough memory to convert the model / Not enough memory to
%       write the model / Not enough memory to save the model
%   These come while the files are written (vistrel:write), with the
%   system's reason where it gives one:
%     Cannot open output file: "NAME": REASON
%         the file cannot be created in its folder, or names a folder or
%         a pipe (FIFO).
%     Cannot write output file: "NAME": REASON
%         writing failed part way (for instance a full disk).
%     The output file was only partly written: "NAME": REASON
%         a file written in place (as serialize writes one with other hard
%         links, in a folder that takes no new file, or a device) failed
%         part way.
%   The files are written beside their targets and renamed over them once
%   complete: after a failure the old files are left as they were (but for
%   the last message). A .vsl with more than 10 lights keeps the first 10,
%   with the warning vistrel:write:lights "Only the first 10 lights were
%   saved".
%
%   Example:
%     m = vistrel('model.3ds');
%     export(m, 'model.glb');          % for a web viewer
%     export(m, 'model.stl');          % for a slicer
%
%   See also: help vistrel, help @vistrel/serialize, help @vistrel/patchdata.

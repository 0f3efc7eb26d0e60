%SERIALIZE  Write a vistrel model to a native .vsl file.
%   serialize(m, filename) writes the model's layers (vertices, faces,
%   facets, colours, the three material scalars and names), lights and
%   camera to filename, which vistrel(filename) reads back. Textures are not
%   saved. The file is written whole and only then put in place: after a
%   failure an existing file is left as it was.
%
%   m is a vistrel object, or a struct of the same layout (see help vistrel):
%   vertices, facets, the colours, pos, dir, campos and camtarget single
%   arrays, facetidx an int32 array. A name longer than 63 characters is
%   cut to 63; the camera is saved only when both campos and camtarget are
%   set; at most 10 lights are saved.
%
%   A failure prints a message and writes nothing (no error is raised):
%     Must pass in a model & a filename       fewer than two arguments.
%     First argument must be of type Vistrel  m is not a vistrel object or
%                                             struct.
%     Second argument must be a string        filename is not a char array.
%     Cannot find layer member                m has no layers, as the empty
%                                             object vistrel() has.
%     Layer I: field "F" ... / Light I: field "F" ... / Field "F" ...
%         a field is missing, of the wrong class, sparse or too short, for
%         instance: Layer 2: field "diffuse" has fewer than 3 values.
%     Layer I: field "vertices" must have 3 rows (3 x N)
%         (likewise "facetidx", 4 rows, and "facets", 3 x 4 x N): a matrix
%         of another shape, such as the N x 3 one patch takes; transpose it.
%         Vectors are read by their number of values.
%     File name contains a NUL character
%     The model is too large for a .vsl file
%     Not enough memory to convert the model
%     Cannot open output file  (on Windows: Cannot open output file: "NAME")
%         the file cannot be created or written in its folder, or names a
%         folder or a device.
%     Cannot write output file: "NAME"
%         writing failed part way (for instance a full disk).
%   With more than 10 lights the first 10 are saved and it prints
%   "Only the first 10 lights were saved".
%
%   Example:
%     m = vistrel('model.dxf');
%     serialize(m, 'model.vsl');
%     c = vistrel('model.vsl');      % the same layers, lights and camera
%
%   See also VISTREL.

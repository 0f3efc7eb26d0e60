%SERIALIZE  Write a vistrel model to a native .vsl file.
%   serialize(m, filename) writes the model's layers (vertices, faces,
%   facets, colours, the three material scalars and names), lights and
%   camera to filename, which vistrel(filename) reads back. Textures are not
%   saved. The file is written beside its target, synced and only then
%   renamed into place: after a failure an existing file is left as it was.
%   A symbolic link is followed to its file; an existing file keeps its
%   permission bits. A file with other hard links, one in a folder that
%   takes no new file, and a device are written in place once the image is
%   complete.
%
%   m is a vistrel object (vistrel(s) makes one of a struct s of the layout
%   that help vistrel shows; a plain struct does not reach this method):
%   vertices, facets, the colours, pos, dir, campos and camtarget single
%   arrays, facetidx an int32 array. A name longer than 63 bytes is cut
%   to the whole characters that fit in 63; the camera is saved only when both campos and camtarget are
%   set; at most 10 lights are saved.
%
%   filename is a char row or, in MATLAB, a string scalar. vistrel()'s
%   object is a model of no layers, which a .vsl file holds as well.
%
%   A failure is an error, which try/catch catches, of one of these
%   identifiers, and writes nothing (but see the last message):
%     vistrel:arguments
%       Must pass in a model & a filename       fewer than two arguments.
%       Too many arguments: ...                 more than two.
%       First argument must be of type Vistrel  m is not a vistrel object or
%                                               struct.
%       Second argument must be a string        filename is not text, or is
%                                               a char matrix.
%       File name contains a NUL character
%           the file name holds a character 0, which no file name can.
%     vistrel:layout
%       Cannot find layer member                m has no layers field, or is
%                                               a struct array of none.
%       Layer I: field "F" ... / Light I: field "F" ... / Field "F" ...
%           a field of layer I, of light I or of the object itself cannot
%           be saved; what follows the name says why:
%             is missing
%             is not a real numeric array   (likewise: is not a string, for
%                                           "name"; is not a struct array,
%                                           for "layers" and "lights")
%             is a sparse array; it must be full
%             is empty / has fewer than 3 values
%             holds a value that is not a 32-bit integer   (facetidx)
%             cannot be converted to text   (a name with characters the
%                                           host cannot convert)
%             has more values than a layer can hold / has more elements
%             than a model can hold
%           for instance: Layer 2: field "diffuse" has fewer than 3 values.
%       Layer I: field "vertices" must have 3 rows (3 x N)
%           (likewise "facetidx", 4 rows, and "facets", 3 x 4 x N): a
%           matrix of another shape, such as the N x 3 one patch takes;
%           transpose it. Vectors are read by their number of values.
%     vistrel:write
%       The model is too large for a .vsl file
%           its image would reach 2^31 bytes, more than a .vsl file holds.
%       Cannot open output file: "NAME": REASON
%           the file cannot be created or written in its folder, or names
%           a folder or a pipe (FIFO); REASON is the system's (No such file
%           or directory, Permission denied, Is a directory, ...), which
%           Windows does not give.
%       Cannot write output file: "NAME": REASON
%           writing failed part way (for instance No space left on device);
%           the old file is as it was.
%       The output file was only partly written: "NAME": REASON
%           a file that is written in place (one with other hard links, in
%           a folder that takes no new file, or a device) failed part way:
%           it holds part of the model.
%     vistrel:memory
%       Not enough memory to convert the model
%   With more than 10 lights the first 10 are saved, with the warning
%   vistrel:write:lights "Only the first 10 lights were saved".
%
%   Example:
%     m = vistrel('model.dxf');
%     serialize(m, 'model.vsl');
%     c = vistrel('model.vsl');      % the same layers, lights and camera
%
%   See also: help vistrel, help @vistrel/export.

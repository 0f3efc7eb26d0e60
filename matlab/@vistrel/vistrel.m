%VISTREL  A polygonal 3D model read from a 3DS, DXF, STL, OBJ, PLY, OFF,
%   glTF or native .vsl file.
%   m = vistrel(filename)  reads the file into a vistrel object. The reader
%                          is chosen by the name's ending (.3ds, .dxf, .stl,
%                          .obj, .ply, .off, .gltf, .glb or .vsl, in any
%                          letter case), else by the file's first bytes; a
%                          file whose bytes are not the format its name
%                          says, or are no format read here, is refused.
%                          filename is a char row or, in MATLAB, a string
%                          scalar.
%   m = vistrel()          an object of no model: '' for its name and type,
%                          1x0 layers and 0x1 lights of the fields below,
%                          and no camera.
%   m = vistrel(s)         makes the struct s a vistrel object, unchanged,
%                          once it has the layout below: every field, in
%                          that order, of its class and size, in each layer
%                          and light too. The first field that is not is
%                          named in the error (vistrel(s) takes no other
%                          order of fields, where an assignment to
%                          m.layers(i) reorders a layer's: help
%                          @vistrel/subsasgn).
%
%   The object is a 1x1 struct of fixed layout; read its fields as m.type or
%   m.layers(2).vertices, assign them as m.layers(2).name = 'x' (which keeps
%   the layout: help @vistrel/subsasgn), and struct(m) gives the struct
%   itself:
%     filename   char    the file name as given
%     layers     1xN struct array, one element per layer (1x0 for none):
%       name           char    the layer's name, at most 63 bytes
%       vertices       single  3xV: column j is vertex j (x; y; z); empty
%                              when the layer has no vertices
%       facetidx       int32   4xF: column f numbers the four corners of
%                              face f by their vertices, counted from 1;
%                              -1 marks a corner that is not used (a
%                              triangle has -1 in its fourth row); 4x0 when
%                              the layer has vertices but no faces, empty
%                              when it has no vertices
%       facets         single  3x4xK: page k holds face k's four corners as
%                              columns (x; y; z); a corner the file did not
%                              give is -1e9 in each coordinate (a triangle's
%                              fourth corner); empty when the layer has none
%       ambient, diffuse, specular
%                      single  1x3 colours (red, green, blue), fractions of
%                              full intensity
%       shininess, shinystrength, transparency
%                      double  1x1
%       texturefile    char    the texture's file name; empty when the
%                              layer has no texture
%     type       char    the format read: '3DS', 'DXF', 'STL', 'OBJ', 'PLY',
%                        'OFF', 'glTF', or 'Unknown' for a native .vsl file
%     campos     single  3x1 camera position; empty without a camera
%     camtarget  single  3x1 point the camera looks at; empty without one
%     lights     Lx1 struct array, at most 10 (0x1 without lights):
%       pos            single  3x1 the light's position
%       dir            single  3x1 its second vector (zeros if none given)
%
%   A DXF file may be text or binary; its blocks are placed where its
%   INSERTs put them, and a MESH becomes an indexed mesh on its layer.
%
%   A failure is an error, which try/catch catches, of one of these
%   identifiers; its message is the reasons given, one a line:
%     vistrel:read       the file cannot be opened or read whole, or is cut
%                        short or broken inside:
%       Error reading file: "NAME": REASON
%           the file cannot be opened; REASON is the system's (No such file
%           or directory, Permission denied, ...).
%       Not a regular file: NAME
%           the name is a folder, a device or a pipe, which is not read.
%       Error reading file: "NAME"
%           the last line of every failed read, after the reader's reason:
%       File not read: NAME
%           the 3DS file could not be read whole.
%       Error reading chunk: 0xID
%           a 3DS chunk runs past the file's end, or its content is not
%           what its ID says; one of these may come before it:
%       Did not get a color / Got 0xID
%       Did not get a number / Got 0XID
%           a 3DS colour or percentage chunk holds a sub-chunk of another
%           kind.
%       Adding vertices before defining a layer??
%       Adding facets before defining a layer??
%       A layer has not been selected
%           a 3DS vertex, face or material group list stands outside an
%           object.
%       Cannot open file: NAME (REASON)
%       Cannot read file: NAME (at byte N: REASON)
%           a .vsl file cannot be opened, or could not be read whole (or is
%           larger than any .vsl file): what failed, where, and why.
%       data size = N
%           a .vsl file of N bytes that is cut short or holds no image.
%       Not a PLY file: ... / Not an OFF file: ... / Text STL, line N: ...
%       / The PLY element ... / The binary STL counts ... / The glTF ...
%           an STL, OBJ, PLY, OFF or glTF file its reader cannot read: the
%           reader says where and why.
%     vistrel:format     the content is not what the name says, or no model:
%       Not a 3DS file: NAME (it looks like a PNG image)
%           (likewise each format) the name's format is not the content's;
%           what it looks like is told where that is cheap to tell: an
%           image, an archive, a PDF, a model of another format, text, or
%           "it is empty".
%       Not a 3DS, VSL, GLTF, PLY, OFF, STL, OBJ or DXF file: NAME (...)
%           a name of no known ending, and content of no format read here.
%       The 3DS file holds no objects
%           an empty or header-only 3DS file.
%     vistrel:arguments  the call is not of a form above:
%       First argument should be a filename
%           the argument is neither a file name nor a struct (a char
%           matrix is no file name either).
%       File name contains a NUL character
%           the file name holds a character 0, which no file name can.
%       Too many arguments: ...
%     vistrel:layout     vistrel(s) with a struct of another layout:
%       A vistrel object has no field "F" / must have the field "F"
%       Field 2 is "type", where the layout has "layers"
%       Field "F" must be single 3 x 1 or empty, not double 3 x 1
%       Layer I: field "F" must be ..., not ...  /  Light I: ...
%       Field "layers": "F" is not a layer field / a layer must have the
%       field "F"
%     vistrel:memory     the model or its arrays do not fit in memory:
%       Not enough memory to read file: NAME
%       Not enough memory to convert the model
%   A read that did its work may say something of the file; each is a
%   warning with an identifier, so that warning('off', ID) silences it and
%   lastwarn names it:
%     vistrel:reader:nofaces
%       The drawing holds no faces, only 12 LINE, 3 ARC and 2 TEXT entities:
%       only 3DFACE, polyface and polygon meshes and MESH are read
%           a DXF drawing of lines, arcs and text (most 2-D drawings) gives
%           an object without faces; "The drawing holds no entities" when
%           it holds none at all.
%     vistrel:reader:material
%       The material name is invalid
%           a 3DS material group names a material the file does not define;
%           those faces keep the colours they had. Said the first 10 times,
%           then "... and N more like it" once.
%     vistrel:reader:blocks
%       Block "NAME" is inserted within itself; that insert is skipped.
%       Blocks are nested more than 32 deep; the deeper inserts are skipped.
%       Blocks place more than N entities; the rest are left out.
%           a DXF's INSERTs would place a block within itself, nest blocks
%           too deep, or place more entities than the file's size allows (4
%           for each byte before the INSERT, at least 65536); each is told
%           once per file.
%       An INSERT whose point, scale, rotation, extrusion or block base is
%       not finite is skipped.
%           a DXF INSERT no finite map places; told as the notice above.
%     vistrel:reader:truncated
%       The file ends at byte N, before its EOF marker.
%       A NUL byte at byte N ends the text.
%       Group code C at byte N has no known value size; the rest of the
%       file is not read.
%           a DXF file cut short, or one whose text or binary pairs end
%           there: the object holds what came before.
%       The file ends at byte N, inside chunk 0xID at byte K of L bytes.
%       The file ends at byte N, inside the header of a chunk at byte K.
%           a 3DS file shorter than its chunks say: the object holds the
%           chunks before the one the file cuts.
%     vistrel:reader
%           any other notice of a reader (a material file not found, a
%           PLY's colours merged, ...).
%   Reading a .vsl file prints "data size = N" with its size in bytes.
%
%   Example:
%     m = vistrel('model.3ds');
%     size(m.layers(1).vertices)     % 3 x number of vertices
%     plot(m);                       % one patch per layer
%     serialize(m, 'copy.vsl');      % and back: vistrel('copy.vsl')
%
%   Each method has its help, which Octave finds through the class folder,
%   not by the method's name alone: help @vistrel/serialize,
%   help @vistrel/export, help @vistrel/plot, help @vistrel/patchdata,
%   help @vistrel/subsref, help @vistrel/subsasgn. MATLAB finds them by the
%   same names, or as help vistrel/serialize; doc vistrel/serialize shows
%   one in MATLAB's browser.
%
%   See also: help @vistrel/serialize, help @vistrel/export, help @vistrel/plot, help @vistrel/patchdata.

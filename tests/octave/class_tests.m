% The vistrel class in GNU Octave: call forms, messages, agreement with the
% command-line tool on real files, save and reload, and plot.
% Run by run_class_tests.m, with VISTREL_CLASSES (the folder holding
% @vistrel), VISTREL_CLI, VISTREL_EXAMPLES and VISTREL_MODELS (real files)
% set in the environment.

%!shared tmp
%! addpath(getenv('VISTREL_CLASSES'));
%! tmp = tempname();
%! mkdir(tmp);

%!function h = digest(fv)
%! % The result's bytes, column counts first; an unused corner as 0.
%! f = fv.faces;
%! f(isnan(f)) = 0;
%! parts = {fv.vertices, f, fv.facevertexcdata};
%! b = [];
%! for i = 1:3
%!   x = parts{i};
%!   b = [b; uint8(columns(x)); typecast(x(:), 'uint8')];
%! end
%! h = hash('md5', char(b'));
%!endfunction

%!function l = layer(varargin)
%! % A layer of the object's layout, with the fields given.
%! l = struct('name', 'l', 'vertices', [], 'facetidx', [], 'facets', [], 'ambient', single([0 0 0]), ...
%!            'diffuse', single([0.5 0.5 0.5]), 'specular', single([0 0 0]), 'shininess', 0, ...
%!            'shinystrength', 0, 'transparency', 0, 'texturefile', '');
%! for i = 1:2:numel(varargin)
%!   l.(varargin{i}) = varargin{i + 1};
%! end
%!endfunction

%!function id = error_id(code)
%! % The identifier of the error that code raises in the caller.
%! id = '';
%! try
%!   evalin('caller', code);
%!   id = 'no error';
%! catch err
%!   id = err.identifier;
%! end
%!endfunction

%!function msg = error_message(code)
%! % The message of the error that code raises in the caller.
%! msg = 'no error';
%! try
%!   evalin('caller', code);
%! catch err
%!   msg = err.message;
%! end
%!endfunction

%!function write_bytes(f, bytes)
%! fid = fopen(f, 'w');
%! fwrite(fid, bytes, 'uint8');
%! fclose(fid);
%!endfunction

%!test
%! % vistrel() is an object whose six fields are all empty.
%! m = vistrel();
%! assert(class(m), 'vistrel');
%! s = struct(m);
%! assert(fieldnames(s)', {'filename', 'layers', 'type', 'campos', 'camtarget', 'lights'});
%! assert(all(structfun(@isempty, s)));

%!test
%! % vistrel() and a model without lights or textures hold the layout's
%! % empty values: 1 x 0 layers and 0 x 1 lights of their fields, '' for a
%! % name or a texture that is not there.
%! s = struct(vistrel());
%! d = struct(vistrel(fullfile(getenv('VISTREL_EXAMPLES'), 'tower.dxf')));
%! layer_fields = {'name', 'vertices', 'facetidx', 'facets', 'ambient', 'diffuse', 'specular', 'shininess', ...
%!                 'shinystrength', 'transparency', 'texturefile'};
%! assert(isstruct(s.layers) && isequal(size(s.layers), [1 0]));
%! assert(fieldnames(s.layers)', layer_fields);
%! for t = {s, d}
%!   assert(isstruct(t{1}.lights) && isequal(size(t{1}.lights), [0 1]));
%!   assert(fieldnames(t{1}.lights)', {'pos', 'dir'});
%! end
%! assert(ischar(s.filename) && isempty(s.filename));
%! assert(ischar(s.type) && isempty(s.type));
%! assert(isempty(s.campos) && isempty(s.camtarget));
%! assert(all(arrayfun(@(l) ischar(l.texturefile) && isempty(l.texturefile), d.layers)));
%! % And an object made of it takes the assignments a loaded one does.
%! m = vistrel();
%! m.layers(1) = struct(vistrel(fullfile(getenv('VISTREL_EXAMPLES'), 'vase.3ds'))).layers(1);
%! assert(numel(m.layers), 1);

%!test
%! % vistrel(s) makes the struct an object unchanged; fields read through it.
%! % (Both hosts fix a class's fields at its first object: s has the layout.)
%! s = struct(vistrel());
%! s.filename = 'made.vsl';
%! s.layers = [layer('name', 'x'), layer('name', 'y')];
%! m = vistrel(s);
%! assert(class(m), 'vistrel');
%! assert(struct(m), s);
%! assert(m.layers(2).name, 'y');
%! assert(class(vistrel(m)), 'vistrel');

%!test
%! % Fields read from several elements give one value per element, as on
%! % the struct itself.
%! m = vistrel(fullfile(getenv('VISTREL_EXAMPLES'), 'vase.3ds'));
%! s = struct(m);
%! assert({m.layers.name}, {s.layers.name});
%! assert(numel({m.layers.name}), 5);
%! assert([m.layers.shininess], [s.layers.shininess]);
%! assert(m.layers(2:3), s.layers(2:3));
%! assert({m.layers(2:3).name}, {s.layers(2:3).name});
%! assert(numel(m.layers), 5);
%! assert(m.layers(end).name, s.layers(end).name);
%! assert(m.lights(1).pos, s.lights(1).pos);
%! assert(numel(m), 1);
%! [a, b] = m.layers(1:2).name;
%! assert({a, b}, {s.layers(1:2).name});
%! assert(arrayfun(@(l) size(l.vertices, 2), m.layers), arrayfun(@(l) size(l.vertices, 2), s.layers));
%! % No layers: an empty cell. (Octave 7 cannot return an empty list from
%! % a class's subsref, so [m.layers.shininess] fails there; see subsref.)
%! e = struct(vistrel());
%! e.layers = s.layers(1:0);
%! assert(isempty({vistrel(e).layers.name}));

%!test
%! % Inputs that are no file name: an error, and no result.
%! for arg = {5, {1}, int8(3)}
%!   assert(error_id('vistrel(arg{1})'), 'vistrel:arguments');
%!   assert(error_message('vistrel(arg{1})'), 'First argument should be a filename');
%!   fail('x = vistrel(arg{1});');
%! end

%!test
%! % Files that cannot be opened: one error, whatever the name picks, with
%! % the system's reason.
%! for name = {'/nonexistent/m.3ds', '/nonexistent/m.DXF', '/nonexistent/m.vsl', '/nonexistent/m', '/nonexistent/m.stl'}
%!   assert(error_id('vistrel(name{1})'), 'vistrel:read');
%!   assert(error_message('vistrel(name{1})'), sprintf('Error reading file: "%s": No such file or directory', name{1}));
%! end

%!test
%! % A FIFO, whatever its name, is refused at once rather than waited on.
%! for name = {'pipe', 'pipe.dxf', 'pipe.3ds'}
%!   f = fullfile(tmp, name{1});
%!   assert(system(['mkfifo ' f]), 0);
%!   assert(error_id('vistrel(f)'), 'vistrel:read');
%!   assert(error_message('vistrel(f)'), sprintf('Not a regular file: %s\nError reading file: "%s"', f, f));
%!   delete(f);
%! end

%!test
%! % A .vsl file that is no native image, and one cut short after its magic.
%! f = fullfile(tmp, 'bad.vsl');
%! fid = fopen(f, 'w'); fwrite(fid, 'not a model'); fclose(fid);
%! assert(error_id('vistrel(f)'), 'vistrel:format');
%! assert(error_message('vistrel(f)'), sprintf('Not a VSL file: %s (it looks like text)\nError reading file: "%s"', f, f));
%! fid = fopen(f, 'w'); fwrite(fid, 'VistrelSerialize cut'); fclose(fid);
%! assert(error_id('vistrel(f)'), 'vistrel:read');
%! assert(error_message('vistrel(f)'), sprintf('data size = 20\nError reading file: "%s"', f));

%!test
%! % Saving: each argument check has its error, and nothing is written.
%! m = vistrel(fullfile(getenv('VISTREL_EXAMPLES'), 'vase.3ds'));
%! out = fullfile(tmp, 'never.vsl');
%! cases = {
%!   'serialize(m)', 'vistrel:arguments', 'Must pass in a model & a filename'
%!   'serialize(m, 5)', 'vistrel:arguments', 'Second argument must be a string'
%!   'serialize(m, out, 3)', 'vistrel:arguments', 'Too many arguments: serialize takes a model and a file name, not 3 values'
%!   'serialize(m, [out; out])', 'vistrel:arguments', sprintf('Second argument must be a string, not a 2 x %d char array', numel(out))
%! };
%! for i = 1:rows(cases)
%!   assert(error_id(cases{i, 1}), cases{i, 2});
%!   assert(error_message(cases{i, 1}), cases{i, 3});
%! end
%! missing = fullfile(tmp, 'no', 'such', 'dir.vsl');
%! assert(error_id('serialize(m, missing)'), 'vistrel:write');
%! assert(error_message('serialize(m, missing)'), sprintf('Cannot open output file: "%s": No such file or directory', missing));
%! assert(exist(out, 'file'), 0);
%! % vistrel()'s object is an empty model, which a file holds as well.
%! assert(evalc('serialize(vistrel(), out)'), '');
%! assert(numel(vistrel(out).layers), 0);

%!test
%! % Save and reload: the same object but for file name, type and textures.
%! for name = {'vase.3ds', 'tower.dxf'}
%!   m = vistrel(fullfile(getenv('VISTREL_EXAMPLES'), name{1}));
%!   out = fullfile(tmp, [name{1} '.vsl']);
%!   assert(evalc('serialize(m, out)'), '');
%!   [~, c] = evalc('vistrel(out)');
%!   a = struct(m);
%!   b = struct(c);
%!   assert(b.type, 'Unknown');
%!   assert(b.filename, out);
%!   a.layers = rmfield(a.layers, 'texturefile');
%!   b.layers = rmfield(b.layers, 'texturefile');
%!   assert(b.layers, a.layers);
%!   assert(b.lights, a.lights);
%!   assert(b.campos, a.campos);
%!   assert(b.camtarget, a.camtarget);
%! end

%!test
%! % Names are read by their length: a long layer name is cut to its first
%! % 63 bytes (Octave's mxGetString fills nothing when the buffer is short);
%! % a texture name, however long, is not saved.
%! s = struct(vistrel(fullfile(getenv('VISTREL_EXAMPLES'), 'vase.3ds')));
%! s.layers(1).name = repmat('n', 1, 64);
%! s.layers(2).name = repmat('m', 1, 200);
%! s.layers(1).texturefile = repmat('t', 1, 200);
%! out = fullfile(tmp, 'names.vsl');
%! assert(evalc('serialize(vistrel(s), out)'), '');
%! [~, b] = evalc('vistrel(out)');
%! assert(b.layers(1).name, repmat('n', 1, 63));
%! assert(b.layers(2).name, repmat('m', 1, 63));
%! assert(isempty(b.layers(1).texturefile));

%!test
%! % Arrays the saver would read scrambled or past their storage never make
%! % an object: vistrel(s) refuses them, naming the layer and the field, and
%! % no file is written. (The saver's own refusals of such arrays, which no
%! % object reaches any more, are the stand-in's tests.)
%! s = struct(vistrel(fullfile(getenv('VISTREL_EXAMPLES'), 'vase.3ds')));
%! out = fullfile(tmp, 'refused.vsl');
%! cases = {
%!   'vertices', s.layers(1).vertices', 'Layer 1: field "vertices" must be single 3 x N or empty, not single 1537 x 3'
%!   'facetidx', int32(ones(3, 4)), 'Layer 1: field "facetidx" must be int32 4 x N or empty, not int32 3 x 4'
%!   'facets', single(ones(4, 3)), 'Layer 1: field "facets" must be single 3 x 4 x N or empty, not single 4 x 3'
%!   'vertices', sparse(1, 1, 5, 3, 1e6), 'Layer 1: field "vertices" must be single 3 x N or empty, not sparse double 3 x 1000000'
%!   'shininess', sparse(5), 'Layer 1: field "shininess" must be double 1 x 1, not sparse double 1 x 1'
%!   'vertices', complex(single([1 2 3]'), 1), 'Layer 1: field "vertices" must be single 3 x N or empty, not complex single 3 x 1'
%!   'vertices', s.layers(1).vertices(:)', 'Layer 1: field "vertices" must be single 3 x N or empty, not single 1 x 4611'
%! };
%! for i = 1:rows(cases)
%!   t = s;
%!   t.layers(1).(cases{i, 1}) = cases{i, 2};
%!   assert(error_id('serialize(vistrel(t), out)'), 'vistrel:layout');
%!   assert(error_message('vistrel(t)'), cases{i, 3});
%!   assert(exist(out, 'file'), 0);
%! end
%! % A struct array of no elements is no model.
%! t = s;
%! t(1) = [];
%! assert(error_message('vistrel(t)'), 'A vistrel object holds one model, not a 1 x 0 struct array');

%!test
%! % A NUL in a file name has its own message in both plug-ins.
%! m = vistrel(fullfile(getenv('VISTREL_EXAMPLES'), 'vase.3ds'));
%! msg = 'File name contains a NUL character';
%! for code = {'vistrel(["a" char(0) "b.vsl"])', 'serialize(m, fullfile(tmp, ["x" char(0) ".vsl"]))'}
%!   assert(error_id(code{1}), 'vistrel:arguments');
%!   assert(error_message(code{1}), msg);
%! end
%! assert(exist(fullfile(tmp, 'x'), 'file'), 0);

%!test
%! % The object's layout: classes and sizes of every field.
%! m = vistrel(fullfile(getenv('VISTREL_EXAMPLES'), 'vase.3ds'));
%! assert(m.type, '3DS');
%! l = m.layers(1);
%! assert(class(l.vertices), 'single');
%! assert(rows(l.vertices), 3);
%! assert(class(l.facetidx), 'int32');
%! assert(rows(l.facetidx), 4);
%! assert(all(l.facetidx(4, :) == -1));
%! assert(size(l.diffuse), [1 3]);
%! assert(class(l.shininess), 'double');
%! assert(size(m.campos), [3 1]);
%! assert(size(m.lights), [1 1]);
%! assert(isempty(m.layers(4).vertices));
%! d = vistrel(fullfile(getenv('VISTREL_EXAMPLES'), 'tower.dxf'));
%! assert(d.type, 'DXF');
%! assert(size(d.layers(2).facets), [3 4 4]);
%! assert(isempty(d.campos));
%! assert(isempty(d.lights));

%!test
%! % Every real file agrees with the command-line tool, layer for layer.
%! files = [glob(fullfile(getenv('VISTREL_MODELS'), '3DS', '*.[3][dD][sS]')); ...
%!          glob(fullfile(getenv('VISTREL_MODELS'), 'DXF', '*.[dD][xX][fF]'))];
%! assert(numel(files) > 0);
%! % One call for all files: one object per file, in their order.
%! [status, text] = system(sprintf('"%s" info --json %s 2>/dev/null', getenv('VISTREL_CLI'), ...
%!                                 strjoin(strcat('"', files', '"'), ' ')));
%! assert(status, 0);
%! all_j = jsondecode(text);
%! assert(numel(all_j), numel(files));
%! for i = 1:numel(files)
%!   if iscell(all_j), j = all_j{i}; else, j = all_j(i); end
%!   assert(j.file, files{i});
%!   assert(j.format_version, 1);
%!   [~, m] = evalc('vistrel(files{i})');
%!   assert(m.type, j.type);
%!   assert(numel(m.layers), numel(j.layers));
%!   for k = 1:numel(j.layers)
%!     if iscell(j.layers), jl = j.layers{k}; else, jl = j.layers(k); end
%!     l = m.layers(k);
%!     assert(l.name, jl.name);
%!     assert(size(l.vertices, 2), jl.nvertices);
%!     if jl.nvertices > 0
%!       assert(size(l.facetidx, 2), jl.nfacetidx);
%!       f = double(l.facetidx);
%!       assert(all(f(:) == -1 | (f(:) >= 1 & f(:) <= jl.nvertices)));
%!     end
%!     assert(size(l.facets, 3) * !isempty(l.facets), jl.nfacets);
%!     assert(double(l.diffuse), jl.diffuse', 1e-6);
%!     assert(double(l.ambient), jl.ambient', 1e-6);
%!     assert(l.shininess, jl.shininess, 1e-5);
%!     assert(l.transparency, jl.transparency, 1e-5);
%!     if isempty(jl.texturefile)
%!       assert(isempty(l.texturefile));
%!     else
%!       assert(l.texturefile, jl.texturefile);
%!     end
%!   end
%!   assert(isempty(m.campos), isempty(j.camera));
%!   assert(numel(m.lights), numel(j.lights));
%! end
%! % A file not read fails the call, a usage error is status 2.
%! cli = getenv('VISTREL_CLI');
%! assert(system(sprintf('"%s" info "%s" /nonexistent/m.vsl >/dev/null 2>&1', cli, files{1})), 1);
%! assert(system(sprintf('"%s" info --arrays "%s" >/dev/null 2>&1', cli, files{1})), 2);

%!test
%! % plot draws one patch per layer with geometry, on a headless figure.
%! warning('off', 'Octave:gnuplot-graphics');
%! graphics_toolkit('gnuplot');
%! cases = {'vase.3ds', 3; 'tower.dxf', 4};
%! for i = 1:rows(cases)
%!   m = vistrel(fullfile(getenv('VISTREL_EXAMPLES'), cases{i, 1}));
%!   f = figure('visible', 'off');
%!   h = plot(m);
%!   assert(numel(h), cases{i, 2});
%!   assert(all(strcmp(get(h, 'type'), 'patch')));
%!   close(f);
%! end
%! % A made-up model: unused corners, a colour not given, both kinds of faces.
%! l = layer('name', 'l', 'vertices', single([0 0 0; 1 0 0; 1 1 0; 0 1 0]'), ...
%!           'facetidx', int32([1 2 3 4; 1 3 4 -1]'), ...
%!           'facets', single(cat(3, [0 0 1; 1 0 1; 1 1 1; -1e9 -1e9 -1e9]')), ...
%!           'diffuse', single([-1 -1 -1]));
%! e = l; e.name = 'empty'; e.vertices = []; e.facetidx = []; e.facets = [];
%! f = figure('visible', 'off');
%! s = struct(vistrel());
%! s.layers = [l e];
%! h = plot(vistrel(s));
%! assert(numel(h), 1);
%! assert(rows(get(h, 'faces')) >= 3);
%! close(f);

%!test
%! % disp shows the summary instead of an opaque object.
%! m = vistrel(fullfile(getenv('VISTREL_EXAMPLES'), 'vase.3ds'));
%! text = evalc('disp(m)');
%! assert(! isempty(strfind(text, 'type:   3DS')));
%! assert(! isempty(strfind(text, '"vase_glaze": 1537 vertices, 2832 indexed faces')));
%! assert(! isempty(strfind(text, 'camera: pos [4.2 -5 3.2]')));
%! assert(! isempty(strfind(evalc('m'), 'm =')));

%!test
%! % plot: equal spans on all axes, whatever the model's proportions, so a
%! % long model fills the frame; black layers drawn dark grey.
%! warning('off', 'Octave:gnuplot-graphics');
%! graphics_toolkit('gnuplot');
%! box = single([0 0 0; 10 0 0; 10 1 0; 0 1 0; 0 0 1; 10 0 1; 10 1 1; 0 1 1]');
%! faces = int32([1 2 3 4; 5 6 7 8; 1 2 6 5; 2 3 7 6; 3 4 8 7; 4 1 5 8]');
%! l = layer('name', '0', 'vertices', box, 'facetidx', faces, 'diffuse', single([0 0 0]));
%! s = struct(vistrel());
%! s.layers = l;
%! f = figure('visible', 'off');
%! h = plot(vistrel(s));
%! spans = [diff(xlim()), diff(ylim()), diff(zlim())];
%! assert(spans, repmat(spans(1), 1, 3), 1e-12);
%! assert(spans(1) >= 10 && spans(1) < 11);
%! assert(xlim(), 5 + [-0.5 0.5] * spans(1), 1e-12);
%! c = get(h, 'facevertexcdata');
%! assert(all(c(:) > 0.05));
%! close(f);
%! for name = {'vase.3ds', 'tower.dxf'}
%!   f = figure('visible', 'off');
%!   plot(vistrel(fullfile(getenv('VISTREL_EXAMPLES'), name{1})));
%!   spans = [diff(xlim()), diff(ylim()), diff(zlim())];
%!   assert(spans, repmat(spans(1), 1, 3), 1e-9 * spans(1));
%!   close(f);
%! end

%!test
%! % patchdata drives patch for every test model, and its triangles are the
%! % binary STL that the command-line tool writes, corner for corner.
%! warning('off', 'Octave:gnuplot-graphics');
%! graphics_toolkit('gnuplot');
%! files = [glob(fullfile(getenv('VISTREL_EXAMPLES'), '*.*')); ...
%!          glob(fullfile(getenv('VISTREL_MODELS'), '3DS', '*.[3][dD][sS]')); ...
%!          glob(fullfile(getenv('VISTREL_MODELS'), 'DXF', '*.[dD][xX][fF]'))];
%! for i = 1:numel(files)
%!   [~, m] = evalc('vistrel(files{i})');
%!   fv = patchdata(m);
%!   assert(columns(fv.vertices), 3);
%!   assert(any(columns(fv.faces) == [3 4]));
%!   assert(size(fv.facevertexcdata), [rows(fv.faces) 3]);
%!   f = figure('visible', 'off');
%!   h = patch(fv, 'FaceColor', 'flat', 'EdgeColor', 'none');
%!   assert(rows(get(h, 'faces')), rows(fv.faces));
%!   assert(rows(get(h, 'vertices')), rows(fv.vertices));
%!   close(f);
%!   stl = fullfile(tmp, 'patchdata.stl');
%!   assert(system(sprintf('"%s" convert "%s" "%s" 2>/dev/null', getenv('VISTREL_CLI'), files{i}, stl)), 0);
%!   fid = fopen(stl, 'r'); fread(fid, 80); n = fread(fid, 1, 'uint32');
%!   rec = fread(fid, [25, n], '25*uint16=>uint16', 0); fclose(fid);
%!   t = patchdata(m, 'triangles');
%!   assert(rows(t.faces), n);
%!   if n > 0
%!     corners = typecast(reshape(rec(7:24, :), [], 1), 'single');
%!     want = single(t.vertices(reshape(t.faces', [], 1), :))';
%!     assert(corners, want(:));
%!   end
%! end

%!test
%! % Made-up layers: unused corners dropped wherever they are, faces of fewer
%! % than 3 corners left out, a colour not given grey, one layer or all.
%! a = layer('name', 'a', 'vertices', single([0 0 0; 1 0 0; 1 1 0; 0 1 0]'), ...
%!           'facetidx', int32([1 2 3 4; -1 2 3 4; 1 -1 -1 2]'), ...
%!           'facets', single(cat(3, [0 0 1; -1e9 -1e9 -1e9; 1 0 1; 1 1 1]', ...
%!                                   [5 5 5; -1e9 0 0; -1e9 0 0; 6 6 6]')), ...
%!           'diffuse', single([0.25 0.5 1]));
%! b = layer('name', 'b', 'vertices', single([0 0 2; 1 0 2; 0 1 2]'), 'facetidx', int32([3 2 1 -1]'), ...
%!           'diffuse', single([2 0 0]));
%! s = struct(vistrel());
%! s.layers = [a b];
%! m = vistrel(s);
%! fv = patchdata(m);
%! assert(fv.vertices, [0 0 0; 1 0 0; 1 1 0; 0 1 0; 0 0 1; 1 0 1; 1 1 1; 0 0 2; 1 0 2; 0 1 2]);
%! assert(fv.faces, [1 2 3 4; 2 3 4 NaN; 5 6 7 NaN; 10 9 8 NaN]);
%! assert(fv.facevertexcdata, [repmat([0.25 0.5 1], 3, 1); 0.7 0.7 0.7]);
%! fv = patchdata(m, 2);
%! assert(fv.faces, [3 2 1]);
%! assert(fv.vertices, [0 0 2; 1 0 2; 0 1 2]);
%! fv = patchdata(m, 1, 'triangles');
%! assert(fv.faces, [1 2 3; 1 3 4; 2 3 4; 5 6 7]);
%! assert(rows(fv.facevertexcdata), 4);
%! assert(patchdata(vistrel()), struct('vertices', zeros(0, 3), 'faces', zeros(0, 3), 'facevertexcdata', zeros(0, 3), ...
%!                                   'facevertexalphadata', zeros(0, 1)));
%! % A vertex number outside the layer is an error naming it.
%! s.layers(2).facetidx = int32([1 2 4 -1]');
%! try
%!   patchdata(vistrel(s));
%!   error('no error');
%! catch err
%!   assert(err.message, 'Layer 2 "b": face 1 has vertex number 4, outside 1 to 3');
%!   assert(err.identifier, 'vistrel:layout');
%! end
%! fail('patchdata(m, 3)', 'layer 3 is not one of the model''s 2 layers');
%! assert(error_id('patchdata(m, 3)'), 'vistrel:arguments');

%!test
%! % export writes every format from the object; .vsl as serialize does.
%! m = vistrel(fullfile(getenv('VISTREL_EXAMPLES'), 'vase.3ds'));
%! for ext = {'.obj', '.stl', '.ply', '.gltf', '.GLB', '.vsl'}
%!   out = fullfile(tmp, ['exported' ext{1}]);
%!   assert(evalc('export(m, out)'), '');
%!   assert(exist(out, 'file'), 2);
%! end
%! assert(exist(fullfile(tmp, 'exported.mtl'), 'file'), 2);
%! assert(exist(fullfile(tmp, 'exported.bin'), 'file'), 2);
%! serialize(m, fullfile(tmp, 'serialized.vsl'));
%! fid = fopen(fullfile(tmp, 'exported.vsl')); a = fread(fid); fclose(fid);
%! fid = fopen(fullfile(tmp, 'serialized.vsl')); b = fread(fid); fclose(fid);
%! assert(a, b);
%! out = fullfile(tmp, 'text.stl');
%! assert(evalc('export(m, out, ''ascii'')'), '');
%! fid = fopen(out); head = fread(fid, 6, 'char=>char')'; fclose(fid);
%! assert(head, 'solid ');
%! out = fullfile(tmp, 'exported.txt');
%! assert(error_id('export(m, out)'), 'vistrel:arguments');
%! assert(error_message('export(m, out)'), sprintf('Cannot write "%s": the file name must end in .vsl, .obj, .stl, .ply, .gltf or .glb', out));
%! assert(exist(out, 'file'), 0);
%! % The option in any letter case, or as stlwrite takes it; the same file.
%! for opt = {{'ASCII'}, {'FileType', 'text'}, {'filetype', 'TEXT'}}
%!   again = fullfile(tmp, 'again.stl');
%!   export(m, again, opt{1}{:});
%!   fid = fopen(again); c = fread(fid); fclose(fid);
%!   fid = fopen(fullfile(tmp, 'text.stl')); d = fread(fid); fclose(fid);
%!   assert(c, d);
%! end
%! assert(error_id('export(m, fullfile(tmp, ''x.stl''), ''ascii'', 4)'), 'vistrel:arguments');
%! assert(error_id('export(m, fullfile(tmp, ''no'', ''x.stl''))'), 'vistrel:write');

%!test
%! % patchdata gives what it gave before it was built in one pass: the
%! % digests of its result on the examples, all layers, triangles and each
%! % layer alone (rows of faces and of vertices beside them). The tower's
%! % roof (layer 2) is four 3DFACEs whose fourth corner repeats the third:
%! % triangles of three vertices each.
%! cases = {
%!   'vase.3ds', {}, '1f92a2d60291bb8518c159ed4b775426', 3516, 2025
%!   'vase.3ds', {'triangles'}, '1f92a2d60291bb8518c159ed4b775426', 3516, 2025
%!   'vase.3ds', {1}, '2387854265a0a4136e0b4447b687ce25', 2832, 1537
%!   'vase.3ds', {2}, '31862cd644a554c3319172ad0edec5d1', 672, 480
%!   'vase.3ds', {3}, '58179947e8dbae2c61322780e457a3ed', 12, 8
%!   'vase.3ds', {4}, 'cd14ecc6dadc7a30954ef9c76303a524', 0, 0
%!   'tower.dxf', {}, '3a7e29fdf8f48e7a99e204c0a3897d19', 132, 336
%!   'tower.dxf', {'TRIANGLES'}, '2b5fa14256f2b01372b667be712a5af6', 260, 336
%!   'tower.dxf', {1}, '0d4a63a33bbebbf6f0e46d1a44a3dd8b', 64, 68
%!   'tower.dxf', {2}, '56cbe472c6d55314373619c8a28f35d6', 4, 12
%!   'tower.dxf', {3}, 'daececb7306092bbe19923448cd93c20', 32, 128
%!   'tower.dxf', {4, 'triangles'}, '8dc7119ae734e64e819a9b0bface1b90', 64, 128
%! };
%! for i = 1:rows(cases)
%!   m = vistrel(fullfile(getenv('VISTREL_EXAMPLES'), cases{i, 1}));
%!   fv = patchdata(m, cases{i, 2}{:});
%!   assert([rows(fv.faces), rows(fv.vertices)], [cases{i, 4}, cases{i, 5}]);
%!   assert(digest(fv), cases{i, 3});
%! end

%!test
%! % A layer's arrays are read as serialize reads them. Shapes the layout
%! % does not have make no object: vistrel(s) refuses them with the same
%! % identifier, naming the layer and the field; a vertex number outside its
%! % layer, which the layout cannot tell, is patchdata's to refuse.
%! s = struct(vistrel(fullfile(getenv('VISTREL_EXAMPLES'), 'vase.3ds')));
%! refused = {
%!   'vertices', s.layers(2).vertices'
%!   'facetidx', s.layers(2).facetidx'
%!   'facets', single(ones(4, 3))
%!   'facets', single(ones(2, 2, 3))
%!   'vertices', sparse(1, 1, 5, 3, 10)
%!   'vertices', complex(single([1 2 3]'), 1)
%!   'facetidx', {1}
%!   'facetidx', [1 2 3.5 -1]'
%!   'vertices', s.layers(2).vertices(:)'
%! };
%! for i = 1:rows(refused)
%!   t = s;
%!   t.layers(2).(refused{i, 1}) = refused{i, 2};
%!   assert(error_id('patchdata(vistrel(t))'), 'vistrel:layout');
%!   msg = error_message('vistrel(t)');
%!   prefix = sprintf('Layer 2: field "%s" must be ', refused{i, 1});
%!   assert(strncmp(msg, prefix, numel(prefix)), msg);
%! end
%! t = s;
%! t.layers(2).facetidx = int32([1 2 3 -1; 4 5 481 -1]');
%! for args = {{}, {2}, {'triangles'}}
%!   try
%!     patchdata(vistrel(t), args{1}{:});
%!     error('no error');
%!   catch err
%!     assert(err.message, 'Layer 2 "vase_gold": face 2 has vertex number 481, outside 1 to 480');
%!     assert(err.identifier, 'vistrel:layout');
%!   end
%! end
%! % Only the layers asked for are read.
%! assert(rows(patchdata(vistrel(t), 1).faces), 2832);
%! t.layers = 5;
%! assert(error_id('patchdata(vistrel(t))'), 'vistrel:layout');

%!test
%! % Each face's colour is its layer's as plot draws it: the diffuse colour,
%! % grey where none was given, dark grey for black or nearly.
%! sq = {'vertices', single([0 0 0; 1 0 0; 1 1 0]'), 'facetidx', int32([1 2 3 -1]')};
%! s = struct(vistrel());
%! s.layers = [layer(sq{:}, 'diffuse', single([0.2 0.4 0.6])), layer(sq{:}, 'diffuse', single([-1 -1 -1])), ...
%!             layer(sq{:}, 'diffuse', single([0 0 0])), layer(sq{:}, 'diffuse', single([0.1 0.19 0]))];
%! fv = patchdata(vistrel(s));
%! assert(fv.facevertexcdata, [0.2 0.4 0.6; 0.7 0.7 0.7; 0.45 0.45 0.45; 0.45 0.45 0.45], 1e-7);

%!test
%! % A corner that repeats one before it in its face drops out, as export
%! % writes it: the same vertex number, or in a free facet the same
%! % position, bit for bit. A face whose fourth corner repeats the third is a
%! % triangle; one left with fewer than 3 corners is none. Each row is tried
%! % as an indexed face (layer 1) and as a free facet (layer 2).
%! sq = single([0 0 0; 1 0 0; 1 1 0; 0 1 0]');
%! cases = {
%!   [1 2 3 4], [1 2 3 4]
%!   [1 2 3 -1], [1 2 3]
%!   [1 2 3 3], [1 2 3]
%!   [1 2 3 1], [1 2 3]
%!   [1 1 2 3], [1 2 3]
%!   [1 2 2 3], [1 2 3]
%!   [2 3 2 4], [2 3 4]
%!   [4 1 2 1], [4 1 2]
%!   [3 -1 4 1], [3 4 1]
%!   [1 1 2 -1], []
%!   [1 2 2 -1], []
%!   [2 1 2 -1], []
%!   [-1 3 4 4], []
%!   [1 1 2 2], []
%!   [1 2 1 2], []
%!   [1 2 2 2], []
%!   [3 3 3 3], []
%! };
%! for i = 1:rows(cases)
%!   [c, w] = cases{i, :};
%!   corners = repmat(single(-1e9), 3, 4);
%!   corners(:, c > 0) = sq(:, c(c > 0));
%!   s = struct(vistrel());
%!   s.layers = [layer('vertices', sq, 'facetidx', int32(c')), layer('facets', corners)];
%!   m = vistrel(s);
%!   indexed = patchdata(m, 1);
%!   facet = patchdata(m, 2);
%!   split = patchdata(m, 2, 'triangles');
%!   if isempty(w)
%!     assert(rows(indexed.faces), 0);
%!     assert(size(facet.faces), [0 3]);
%!     assert(size(facet.vertices), [0 3]);
%!     continue;
%!   end
%!   assert(indexed.faces, w);
%!   assert(indexed.vertices, double(sq'));
%!   assert(facet.faces, 1:numel(w));
%!   assert(facet.vertices, double(sq(:, w)'));
%!   assert(split.faces, [1 2 3; 1 3 4](1:numel(w) - 2, :));
%! end
%! % Bit for bit: -0 is not 0, so this facet keeps its four corners.
%! s.layers = layer('facets', single([0 0 0; 1 0 0; 1 1 0; -0 0 0]'));
%! assert(patchdata(vistrel(s)).faces, [1 2 3 4]);

%!test
%! % Each face's opacity is its layer's: 1 minus its transparency read as
%! % export reads it, 1 and above a percentage (1 is 1%), below 1 a
%! % fraction; plot draws each layer so unless FaceAlpha is given.
%! warning('off', 'Octave:gnuplot-graphics');
%! graphics_toolkit('gnuplot');
%! tri = {'vertices', single([0 0 0; 1 0 0; 1 1 0]'), 'facetidx', int32([1 2 3 -1; 3 2 1 -1]')};
%! transparency = [0 0.25 0.999 1 1.5 50 100 250 -3 NaN];
%! opacity = [1 0.75 0.001 0.99 0.985 0.5 0 0 1 1];
%! ls = cell(1, numel(transparency));
%! for i = 1:numel(transparency)
%!   ls{i} = layer(tri{:}, 'transparency', transparency(i));
%! end
%! s = struct(vistrel());
%! s.layers = [ls{:}];
%! fv = patchdata(vistrel(s));
%! assert(fv.facevertexalphadata, kron(opacity', [1; 1]), 1e-12);
%! assert(patchdata(vistrel(s), 4, 'triangles').facevertexalphadata, [0.99; 0.99], 1e-12);
%! f = figure('visible', 'off');
%! h = plot(vistrel(s));
%! assert(cell2mat(get(h, 'facealpha')), opacity', 1e-12);
%! h = plot(vistrel(s), 'FaceAlpha', 0.5);
%! assert(cell2mat(get(h, 'facealpha')), repmat(0.5, numel(opacity), 1));
%! close(f);

%!test
%! % Arguments: the option in any letter case, anything else refused.
%! m = vistrel(fullfile(getenv('VISTREL_EXAMPLES'), 'tower.dxf'));
%! assert(patchdata(m, 'Triangles'), patchdata(m, 'triangles'));
%! assert(patchdata(m, 'triangles', 2), patchdata(m, 2, 'triangles'));
%! for args = {{'quads'}, {1, 2}, {[1 2]}, {{}}, {0}, {1.5}, {5}, {2, 'triangles', 3}}
%!   assert(error_id('patchdata(m, args{1}{:})'), 'vistrel:arguments');
%! end

%!test
%! % plot(ax, m) and plot(m, 'Parent', ax, ...) draw into the axes given,
%! % not the current ones, with patch's options passed on in any letter case;
%! % each patch is named by its layer, as the file names it. The current
%! % figure stays current, as with the host's own plot(ax, ...).
%! warning('off', 'Octave:gnuplot-graphics');
%! graphics_toolkit('gnuplot');
%! m = vistrel(fullfile(getenv('VISTREL_EXAMPLES'), 'tower.dxf'));
%! f = figure('visible', 'off');
%! a = subplot(1, 2, 1);
%! b = subplot(1, 2, 2);
%! g = figure('visible', 'off');
%! c = axes();
%! h = plot(a, m);
%! assert(cell2mat(get(h, 'parent')), repmat(a, 4, 1));
%! h = plot(m, 'parent', b, 'FACEALPHA', 0.5);
%! assert(cell2mat(get(h, 'parent')), repmat(b, 4, 1));
%! assert(cell2mat(get(h, 'facealpha')), repmat(0.5, 4, 1));
%! assert(get(h, 'displayname'), {'Tower'; 'Roof'; 'Floor A'; 'Floor B'});
%! assert(gcf(), g);
%! assert(isempty(get(c, 'children')));
%! close([f g]);

%!test
%! % Under hold on, a second model grows the limits to hold both and leaves
%! % the camera as the first one set it; the legend shows names as they are.
%! warning('off', 'Octave:gnuplot-graphics');
%! graphics_toolkit('gnuplot');
%! cube = single([0 0 0; 1 0 0; 1 1 0; 0 1 0; 0 0 1; 1 0 1; 1 1 1; 0 1 1]');
%! faces = int32([1 2 3 4; 5 6 7 8; 1 2 6 5; 2 3 7 6; 3 4 8 7; 4 1 5 8]');
%! s = struct(vistrel());
%! s.layers = layer('name', 'far_away^2', 'vertices', cube * 3 + single([20; -5; 8]), 'facetidx', faces);
%! far = vistrel(s);
%! vase = vistrel(fullfile(getenv('VISTREL_EXAMPLES'), 'vase.3ds'));
%! fv = [patchdata(vase); patchdata(far)];
%! for first = {vase, far}
%!   f = figure('visible', 'off');
%!   hold on;
%!   h1 = plot(first{1});
%!   camera = get(gca(), 'view');
%!   l = legend(h1, {first{1}.layers(1:numel(h1)).name});
%!   h2 = plot(vase);
%!   h3 = plot(far);
%!   assert(get(gca(), 'view'), camera);
%!   lim = [xlim(); ylim(); zlim()];
%!   for k = 1:2
%!     assert(all(min(fv(k).vertices) >= lim(:, 1)') && all(max(fv(k).vertices) <= lim(:, 2)'));
%!   end
%!   assert(diff(lim, 1, 2), repmat(diff(lim(1, :)), 3, 1), 1e-9);
%!   assert(numel(get(gca(), 'children')), numel(h1) + 4);
%!   assert(get(l, 'interpreter'), 'none');
%!   close(f);
%! end
%! % Without hold, a plot replaces what was drawn and sets its own camera.
%! f = figure('visible', 'off');
%! plot(far);
%! plot(vase);
%! assert(numel(get(gca(), 'children')), 3);
%! assert(zlim(), [-0.376 2.276], 1e-3);
%! close(f);

%!test
%! % Arguments plot does not take, and a layer patchdata refuses: errors
%! % with identifiers, and the axes keep what they showed.
%! warning('off', 'Octave:gnuplot-graphics');
%! graphics_toolkit('gnuplot');
%! m = vistrel(fullfile(getenv('VISTREL_EXAMPLES'), 'vase.3ds'));
%! s = struct(m);
%! s.layers(3).facetidx(1) = 100000;
%! bad = vistrel(s);
%! f = figure('visible', 'off');
%! plot(m);
%! hold on;
%! cases = {
%!   'plot(m, ''FaceAlpha'')', 'vistrel:arguments'
%!   'plot(m, 5, 1)', 'vistrel:arguments'
%!   'plot(m, ''NoSuchProperty'', 1)', 'vistrel:arguments'
%!   'plot(m, ''FaceAlpha'', ''much'')', 'vistrel:arguments'
%!   'plot(m, ''Parent'', 12345)', 'vistrel:arguments'
%!   'plot(12345, m)', 'vistrel:arguments'
%!   'plot(bad)', 'vistrel:layout'
%! };
%! for i = 1:rows(cases)
%!   assert(error_id(cases{i, 1}), cases{i, 2});
%!   assert(numel(get(gca(), 'children')), 3);
%!   assert(ishold());
%! end
%! hold off;
%! assert(error_id('plot(bad)'), 'vistrel:layout');
%! assert(! ishold());
%! close(f);

%!test
%! % On the gnuplot toolkit, a one-line notice past some thousands of faces
%! % names the toolkit that is much faster and how to get it; a small model
%! % draws without one.
%! warning('off', 'Octave:gnuplot-graphics');
%! graphics_toolkit('gnuplot');
%! [x, y] = ndgrid(0:60, 0:60);
%! [i, j] = ndgrid(1:60, 1:60);
%! a = sub2ind([61 61], i(:), j(:));
%! s = struct(vistrel());
%! s.layers = layer('vertices', single([x(:) y(:) sin(x(:) / 9)]'), 'facetidx', int32([a, a + 1, a + 62, a + 61]'));
%! f = figure('visible', 'off');
%! lastwarn('');
%! text = evalc('plot(vistrel(s))');
%! [msg, id] = lastwarn();
%! assert(id, 'vistrel:gnuplot');
%! assert(! isempty(strfind(msg, '7200 faces')));
%! assert(! isempty(strfind(msg, 'graphics_toolkit qt')));
%! assert(numel(strsplit(strtrim(text), "\n")), 1);
%! lastwarn('');
%! plot(vistrel(fullfile(getenv('VISTREL_EXAMPLES'), 'tower.dxf')));
%! assert(lastwarn(), '');
%! close(f);

%!test
%! % Assignments outside the class's methods change the object as they would
%! % its struct, and keep its layout.
%! m = vistrel(fullfile(getenv('VISTREL_EXAMPLES'), 'vase.3ds'));
%! s = struct(m);
%! m.layers(1).name = 'x_1';
%! m.filename = 'a.vsl';
%! m.layers(2) = [];
%! m.layers(end + 1) = s.layers(1);
%! m.layers(1).vertices(3, :) = 0;
%! m.layers(3).facetidx = [];
%! m.layers(4).texturefile = '';
%! m.lights = [];
%! m.campos = [];
%! s.layers(1).name = 'x_1';
%! s.filename = 'a.vsl';
%! s.layers(2) = [];
%! s.layers(end + 1) = s.layers(1);
%! s.layers(end).name = 'vase_glaze';
%! s.layers(1).vertices(3, :) = 0;
%! s.layers(3).facetidx = [];
%! s.layers(4).texturefile = '';
%! s.lights = struct('pos', {}, 'dir', {});
%! s.lights = reshape(s.lights, 0, 1);
%! s.campos = [];
%! assert(class(m), 'vistrel');
%! assert(struct(m), s);
%! assert(m.layers(end).name, 'vase_glaze');
%! % A layer in another field order takes the layout's; a row of lights
%! % becomes a column; [] is no layers.
%! m.layers(2) = orderfields(s.layers(2));
%! assert(fieldnames(m.layers)', fieldnames(s.layers)');
%! assert(m.layers(2), s.layers(2));
%! light = struct('pos', single([1; 2; 3]), 'dir', single([0; 0; 1]));
%! m.lights = [light light];
%! assert(size(m.lights), [2 1]);
%! m.lights(3) = light;
%! assert(size(m.lights), [3 1]);
%! m.layers = [];
%! assert(size(m.layers), [1 0]);
%! assert(fieldnames(m.layers)', fieldnames(s.layers)');

%!test
%! % A value of another class or shape is refused with an error naming the
%! % field, and the object is left as it was.
%! m = vistrel(fullfile(getenv('VISTREL_EXAMPLES'), 'vase.3ds'));
%! before = struct(m);
%! cases = {
%!   'm.layers(2).vertices = m.layers(2).vertices''', 'Layer 2: field "vertices" must be single 3 x N or empty, not single 480 x 3'
%!   'm.layers(1).vertices = double(m.layers(1).vertices)', 'Layer 1: field "vertices" must be single 3 x N or empty, not double 3 x 1537'
%!   'm.layers(1).facetidx = double(m.layers(1).facetidx)', 'Layer 1: field "facetidx" must be int32 4 x N or empty, not double 4 x 2832'
%!   'm.layers(3).facets = single(ones(3, 3))', 'Layer 3: field "facets" must be single 3 x 4 x N or empty, not single 3 x 3'
%!   'm.layers(1).diffuse = [1 0 0]', 'Layer 1: field "diffuse" must be single 1 x 3, not double 1 x 3'
%!   'm.layers(1).diffuse = single([1 0 0])''', 'Layer 1: field "diffuse" must be single 1 x 3, not single 3 x 1'
%!   'm.layers(1).shininess = single(1)', 'Layer 1: field "shininess" must be double 1 x 1, not single 1 x 1'
%!   'm.layers(1).shininess = []', 'Layer 1: field "shininess" must be double 1 x 1, not double 0 x 0'
%!   'm.layers(1).transparency = sparse(1)', 'Layer 1: field "transparency" must be double 1 x 1, not sparse double 1 x 1'
%!   'm.layers(1).name = 5', 'Layer 1: field "name" must be char 1 x N, not double 1 x 1'
%!   'm.layers(1).name = [''ab''; ''cd'']', 'Layer 1: field "name" must be char 1 x N, not char 2 x 2'
%!   'm.layers(5).foo = 1', 'Field "layers": "foo" is not a layer field'
%!   'm.layers(1) = rmfield(m.layers(1), ''facets'')', 'Field "layers": a layer must have the field "facets"'
%!   'm.layers(7).name = ''new''', 'Layer 6: field "ambient" must be single 1 x 3, not double 0 x 0'
%!   'm.layers = 5', 'Field "layers" must be a struct array of layer fields, not double'
%!   'm.layers = [m.layers; m.layers]', 'Field "layers" must be a vector of layers, not 2 x 5'
%!   'm.lights(1).pos = [1; 2; 3]', 'Light 1: field "pos" must be single 3 x 1, not double 3 x 1'
%!   'm.lights = struct(''pos'', single([1; 2; 3]))', 'Field "lights": a light must have the field "dir"'
%!   'm.campos = single([1 2 3])', 'Field "campos" must be single 3 x 1 or empty, not single 1 x 3'
%!   'm.filename = {''a''}', 'Field "filename" must be char 1 x N, not cell 1 x 1'
%!   'm.name = ''x''', 'A vistrel object has no field "name"'
%!   'm(2) = m', 'A vistrel object holds one model: assign to its fields, as m.layers(2).name = ''x'''
%!   'm{1} = 1', 'A vistrel object holds one model: assign to its fields, as m.layers(2).name = ''x'''
%!   '[m.layers.name] = deal(''a'')', 'A vistrel object takes one value at a time (name of several layers): change s = struct(m), then vistrel(s)'
%! };
%! for i = 1:rows(cases)
%!   try
%!     eval([cases{i, 1} ';']);
%!     error('no error: %s', cases{i, 1});
%!   catch err
%!     assert(err.message, cases{i, 2});
%!     assert(err.identifier, 'vistrel:layout');
%!   end
%!   assert(struct(m), before);
%! end
%! % The host's own refusals are named by the field, with the same identifier.
%! assert(error_id('m.layers(0).name = ''x'''), 'vistrel:layout');
%! assert(struct(m), before);
%! % Afterwards the class makes objects of its layout as before.
%! assert(numel(vistrel(fullfile(getenv('VISTREL_EXAMPLES'), 'vase.3ds')).layers), 5);

%!test
%! % end stands for the field's last element; m(end) is the object.
%! m = vistrel(fullfile(getenv('VISTREL_EXAMPLES'), 'vase.3ds'));
%! s = struct(m);
%! assert(m.layers(end - 1).name, s.layers(4).name);
%! assert(m.layers(2).vertices(:, end), s.layers(2).vertices(:, end));
%! assert(m.lights(end).pos, s.lights(1).pos);
%! assert(struct(m(end)), s);
%! m.layers(end).name = 'last';
%! assert(m.layers(5).name, 'last');

%!test
%! % The Octave callers hand every argument to the compiled code and let its
%! % errors through, identifier and all: here stand-ins that refuse each call
%! % with the arguments they were given, in a session of their own.
%! dir = fullfile(tmp, 'stand-ins');
%! mkdir(fullfile(dir, '@vistrel', 'private'));
%! for f = {'vistrel.m', 'serialize.m', 'export.m', 'subsref.m'}
%!   copyfile(fullfile(getenv('VISTREL_CLASSES'), '@vistrel', f{1}), fullfile(dir, '@vistrel', f{1}));
%! end
%! for name = {'loader', 'saver', 'exporter'}
%!   fid = fopen(fullfile(dir, '@vistrel', 'private', [name{1} '.m']), 'w');
%!   fprintf(fid, 'function s = %s(varargin)\n', name{1});
%!   % The loader makes an object of a struct, as the compiled one does.
%!   fprintf(fid, '  if nargin == 1 && isstruct(varargin{1}), s = varargin{1}; return; end\n');
%!   fprintf(fid, '  error(''vistrel:%s'', ''%%d: %%s'', nargin, strjoin(cellfun(@class, varargin, ''UniformOutput'', false), '' ''));\n', name{1});
%!   fprintf(fid, 'end\n');
%!   fclose(fid);
%! end
%! code = [sprintf('addpath(''%s''); ', dir) ...
%!         'm = vistrel(struct(''layers'', 1)); ' ...
%!         'calls = {@() vistrel(''a.3ds'', 2), @() serialize(m, ''a.vsl'', 3), @() export(m, ''a.stl'', ''ASCII'', 4)}; ' ...
%!         'for i = 1:3, try, calls{i}(); catch err, printf(''%s|%s\n'', err.identifier, err.message); end, end'];
%! [status, out] = system(sprintf('octave --no-gui --norc --quiet --eval "%s" 2>&1', strrep(code, '"', '\"')));
%! lines = strsplit(strtrim(out), "\n");
%! lines = lines(! cellfun(@isempty, strfind(lines, '|')));
%! assert(lines, {'vistrel:loader|2: char double', 'vistrel:saver|3: struct char double', ...
%!                'vistrel:exporter|4: struct char char double'});

%!test
%! % Wrong calls of every kind: each raises its identifier, caught by
%! % try/catch, and leaves the session working: the class still makes objects
%! % of its layout, and a model reads after it as before.
%! vase = fullfile(getenv('VISTREL_EXAMPLES'), 'vase.3ds');
%! d = fullfile(tmp, 'wrong');
%! mkdir(d);
%! png = uint8([137 80 78 71 13 10 26 10 0 0 0 13 73 72 68 82]);
%! files = {
%!   'empty.3ds', uint8([])
%!   'empty.dxf', uint8([])
%!   'empty', uint8([])
%!   'bare.3ds', uint8([77 77 6 0 0 0])
%!   'picture.3ds', png
%!   'picture.png', png
%!   'photo.jpg', uint8([255 216 255 224])
%!   'model.zip', uint8(['PK' 3 4 20 0])
%!   'plan.pdf', uint8('%PDF-1.4')
%!   'model.gz', uint8([31 139 8 0])
%!   'part.stl', uint8(sprintf('solid part\n  facet normal 0 0 1\n'))
%!   'cube.dxf', uint8(sprintf('v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n'))
%!   'scan.ply', uint8(sprintf('ply\nformat ascii 1.0\n'))
%!   'scene.3ds', uint8('{"asset": {"version": "2.0"}}')
%!   'mesh.off', uint8(sprintf('OFF\n3 1 0\n'))
%! };
%! for i = 1:rows(files)
%!   write_bytes(fullfile(d, files{i, 1}), files{i, 2});
%! end
%! mkdir(fullfile(d, 'folder.dxf'));
%! m = vistrel(vase);
%! s = struct(m);
%! misordered = orderfields(s);
%! missing = rmfield(s, 'type');
%! t = s; t.layers = rmfield(s.layers, 'facets');
%! u = s; u.layers(2).vertices = double(s.layers(2).vertices);
%! v = s; v.lights = [s.lights s.lights];
%! w = s; w.layers = 5;
%! calls = {
%!   'vistrel(fullfile(d, ''none.3ds''))', 'vistrel:read', 'none.3ds": No such file or directory'
%!   'vistrel(fullfile(d, ''folder.dxf''))', 'vistrel:read', 'Not a regular file'
%!   'vistrel(fullfile(d, ''empty.3ds''))', 'vistrel:format', '(it is empty)'
%!   'vistrel(fullfile(d, ''empty.dxf''))', 'vistrel:format', 'Not a DXF file'
%!   'vistrel(fullfile(d, ''empty''))', 'vistrel:format', 'Not a 3DS, VSL, GLTF, PLY, OFF, STL, OBJ or DXF file'
%!   'vistrel(fullfile(d, ''bare.3ds''))', 'vistrel:format', 'The 3DS file holds no objects'
%!   'vistrel(fullfile(d, ''picture.3ds''))', 'vistrel:format', 'Not a 3DS file'
%!   'vistrel(fullfile(d, ''picture.png''))', 'vistrel:format', 'a PNG image'
%!   'vistrel(fullfile(d, ''photo.jpg''))', 'vistrel:format', 'a JPEG image'
%!   'vistrel(fullfile(d, ''model.zip''))', 'vistrel:format', 'a ZIP archive'
%!   'vistrel(fullfile(d, ''plan.pdf''))', 'vistrel:format', 'a PDF document'
%!   'vistrel(fullfile(d, ''model.gz''))', 'vistrel:format', 'gzip-compressed data'
%!   'vistrel(fullfile(d, ''part.stl''))', 'vistrel:read', 'Text STL, line 3: expected "outer loop"'
%!   'vistrel(fullfile(d, ''cube.dxf''))', 'vistrel:format', 'Not a DXF file'
%!   'vistrel(fullfile(d, ''scan.ply''))', 'vistrel:read', 'The PLY header has no end_header line'
%!   'vistrel(fullfile(d, ''scene.3ds''))', 'vistrel:format', '(it looks like a glTF model)'
%!   'vistrel(fullfile(d, ''mesh.off''))', 'vistrel:read', 'The OFF file counts 3 vertices'
%!   'vistrel(struct(''a'', 1))', 'vistrel:layout', 'A vistrel object has no field "a"'
%!   'vistrel(misordered)', 'vistrel:layout', 'where the layout has'
%!   'vistrel(missing)', 'vistrel:layout', 'A vistrel object must have the field "type"'
%!   'vistrel(t)', 'vistrel:layout', 'Field "layers": a layer must have the field "facets"'
%!   'vistrel(u)', 'vistrel:layout', 'Layer 2: field "vertices" must be single 3 x N or empty, not double 3 x 480'
%!   'vistrel(v)', 'vistrel:layout', 'Field "lights" must be a column of lights (N x 1), not 1 x 2'
%!   'vistrel(w)', 'vistrel:layout', 'Field "layers" must be a struct array of layer fields, not double'
%!   'vistrel([s s])', 'vistrel:layout', 'A vistrel object holds one model, not a 1 x 2 struct array'
%!   'm.layers(1).vertices = ''x'';', 'vistrel:layout', 'Layer 1: field "vertices"'
%!   'vistrel(vase, 2)', 'vistrel:arguments', 'Too many arguments'
%!   'serialize(m, fullfile(d, ''a.vsl''), 3)', 'vistrel:arguments', 'Too many arguments'
%!   'export(m, fullfile(d, ''a.stl''), ''ascii'', 4)', 'vistrel:arguments', 'Too many arguments'
%!   'vistrel([vase; vase])', 'vistrel:arguments', 'not a 2 x'
%!   'serialize(m, [''ab''; ''cd''])', 'vistrel:arguments', 'not a 2 x 2 char array'
%!   'serialize(m, fullfile(d, ''none'', ''a.vsl''))', 'vistrel:write', 'No such file or directory'
%!   'serialize(m, fullfile(d, ''folder.dxf''))', 'vistrel:write', 'Is a directory'
%!   'export(m, fullfile(d, ''none'', ''a.obj''))', 'vistrel:write', 'No such file or directory'
%! };
%! for i = 1:rows(calls)
%!   try
%!     eval([calls{i, 1} ';']);
%!     error('no error: %s', calls{i, 1});
%!   catch err
%!     assert(err.identifier, calls{i, 2}, calls{i, 1});
%!     assert(! isempty(strfind(err.message, calls{i, 3})), sprintf('%s: %s', calls{i, 1}, err.message));
%!   end
%!   assert(struct(m), s);
%!   assert(numel(vistrel(vase).layers), 5);
%!   assert(fieldnames(struct(vistrel()))', {'filename', 'layers', 'type', 'campos', 'camtarget', 'lights'});
%! end
%! assert(exist(fullfile(d, 'a.vsl'), 'file'), 0);
%! assert(exist(fullfile(d, 'a.stl'), 'file'), 0);

%!test
%! % A file no user may read: an error of the read, the system's reason in
%! % it. Root reads any file, so the call is made by another user there.
%! d = tempname('/tmp');
%! mkdir(d);
%! f = fullfile(d, 'locked.3ds');
%! copyfile(fullfile(getenv('VISTREL_EXAMPLES'), 'vase.3ds'), f);
%! assert(system(sprintf('chmod 0 "%s" && chmod 0755 "%s"', f, d)), 0);
%! code = sprintf('addpath(''%s''); try, vistrel(''%s''); catch err, printf(''%%s|%%s\\n'', err.identifier, err.message); end', ...
%!                getenv('VISTREL_CLASSES'), f);
%! octave = sprintf('octave --no-gui --norc --quiet --eval "%s" 2>&1', code);
%! if getuid() == 0
%!   octave = ['setpriv --reuid=65534 --regid=65534 --clear-groups ' octave];
%! end
%! [status, out] = system(octave);
%! system(sprintf('rm -rf "%s"', d));
%! assert(status, 0, out);
%! assert(! isempty(strfind(out, sprintf('vistrel:read|Error reading file: "%s": Permission denied', f))), out);

%!test
%! % What a reader says of a read that did its work is a warning with an
%! % identifier: lastwarn has it, warning off silences it, and one made an
%! % error is raised as one.
%! f = fullfile(tmp, 'lines.dxf');
%! fid = fopen(f, 'w');
%! fprintf(fid, '0\nSECTION\n2\nENTITIES\n0\nLINE\n8\nwalls\n0\nLINE\n0\nTEXT\n0\nENDSEC\n0\nEOF\n');
%! fclose(fid);
%! told = ['The drawing holds no faces, only 2 LINE and 1 TEXT entities: only 3DFACE, polyface and polygon ' ...
%!         'meshes and MESH are read'];
%! state = warning('query', 'vistrel:reader:nofaces');
%! lastwarn('');
%! m = vistrel(f);
%! [msg, id] = lastwarn();
%! assert(id, 'vistrel:reader:nofaces');
%! assert(msg, told);
%! assert(class(m), 'vistrel');
%! warning('off', 'vistrel:reader:nofaces');
%! lastwarn('');
%! vistrel(f);
%! assert(lastwarn(), '');
%! warning('error', 'vistrel:reader:nofaces');
%! assert(error_id('vistrel(f)'), 'vistrel:reader:nofaces');
%! warning(state.state, 'vistrel:reader:nofaces');
%! assert(numel(vistrel(fullfile(getenv('VISTREL_EXAMPLES'), 'vase.3ds')).layers), 5);

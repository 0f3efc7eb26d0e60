% The vistrel class in GNU Octave: call forms, messages, agreement with the
% command-line tool on real files, save and reload, and plot.
% Run by run_class_tests.m, with VISTREL_CLASSES (the folder holding
% @vistrel), VISTREL_CLI, VISTREL_EXAMPLES and VISTREL_MODELS (real files)
% set in the environment.

%!shared tmp
%! addpath(getenv('VISTREL_CLASSES'));
%! tmp = tempname();
%! mkdir(tmp);

%!test
%! % vistrel() is an object whose six fields are all empty.
%! m = vistrel();
%! assert(class(m), 'vistrel');
%! s = struct(m);
%! assert(fieldnames(s)', {'filename', 'layers', 'type', 'campos', 'camtarget', 'lights'});
%! assert(all(structfun(@isempty, s)));

%!test
%! % vistrel(s) makes the struct an object unchanged; fields read through it.
%! % (Both hosts fix a class's fields at its first object: s has the layout.)
%! s = struct(vistrel());
%! s.filename = 'made.vsl';
%! s.layers = struct('name', {'x', 'y'});
%! m = vistrel(s);
%! assert(class(m), 'vistrel');
%! assert(struct(m), s);
%! assert(m.layers(2).name, 'y');
%! assert(class(vistrel(m)), 'vistrel');

%!test
%! % Inputs that are no file name: the message, and no result.
%! for arg = {5, {1}, int8(3)}
%!   assert(evalc('vistrel(arg{1})'), sprintf('First argument should be a filename\n'));
%!   fail('x = vistrel(arg{1});');
%! end

%!test
%! % Files that cannot be read: the importer's message, then the loader's.
%! cases = {
%!   '/nonexistent/m.3ds', "File not open: /nonexistent/m.3ds\nError reading file: \"/nonexistent/m.3ds\"\n"
%!   '/nonexistent/m.DXF', "Cannot open file: /nonexistent/m.DXF\nError reading file: \"/nonexistent/m.DXF\"\n"
%!   '/nonexistent/m.vsl', "Error reading file: \"/nonexistent/m.vsl\"\n"
%!   '/nonexistent/m', "Error reading file: \"/nonexistent/m\"\n"
%! };
%! for i = 1:rows(cases)
%!   assert(evalc('vistrel(cases{i, 1})'), cases{i, 2});
%!   fail('x = vistrel(cases{i, 1});');
%! end

%!test
%! % A FIFO, whatever its name, is refused at once rather than waited on.
%! for name = {'pipe', 'pipe.dxf', 'pipe.3ds'}
%!   f = fullfile(tmp, name{1});
%!   assert(system(['mkfifo ' f]), 0);
%!   assert(evalc('vistrel(f)'), sprintf('Not a regular file: %s\nError reading file: "%s"\n', f, f));
%!   delete(f);
%! end

%!test
%! % A .vsl file that is no native image.
%! f = fullfile(tmp, 'bad.vsl');
%! fid = fopen(f, 'w'); fwrite(fid, 'not a model'); fclose(fid);
%! assert(evalc('vistrel(f)'), sprintf('data size = 11\nError reading file: "%s"\n', f));

%!test
%! % Saving: each argument check has its message, and nothing is written.
%! m = vistrel(fullfile(getenv('VISTREL_EXAMPLES'), 'vase.3ds'));
%! out = fullfile(tmp, 'never.vsl');
%! assert(evalc('serialize(m)'), sprintf('Must pass in a model & a filename\n'));
%! assert(evalc('serialize(m, 5)'), sprintf('Second argument must be a string\n'));
%! assert(evalc('serialize(vistrel(), out)'), sprintf('Cannot find layer member\n'));
%! assert(evalc('serialize(m, fullfile(tmp, ''no'', ''such'', ''dir.vsl''))'), sprintf('Cannot open output file\n'));
%! assert(exist(out, 'file'), 0);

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
%! for i = 1:numel(files)
%!   [status, text] = system(sprintf('"%s" info --json "%s" 2>/dev/null', getenv('VISTREL_CLI'), files{i}));
%!   assert(status, 0);
%!   j = jsondecode(text);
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
%! l = struct('name', 'l', 'vertices', single([0 0 0; 1 0 0; 1 1 0; 0 1 0]'), ...
%!            'facetidx', int32([1 2 3 4; 1 3 4 -1]'), ...
%!            'facets', single(cat(3, [0 0 1; 1 0 1; 1 1 1; -1e9 -1e9 -1e9]')), ...
%!            'diffuse', single([-1 -1 -1]));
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

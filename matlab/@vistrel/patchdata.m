function fv = patchdata(obj, varargin)
% PATCHDATA  A vistrel model's faces in the form patch, trisurf and stlwrite take.
%   fv = patchdata(m)              all layers
%   fv = patchdata(m, k)           layer k only
%   fv = patchdata(..., 'triangles')  quads split into two triangles each
%   fv is a struct with
%     vertices         N x 3 double
%     faces            M x 3 double, or M x 4 when there are quads: 1-based
%                      rows of vertices, NaN for the unused fourth corner
%     facevertexcdata  M x 3 double: each face's layer colour as plot draws
%                      it, the diffuse colour, but grey (0.7) where the file
%                      gave none and dark grey (0.45) for black or nearly
%                      black, which would show no shading
%     facevertexalphadata  M x 1 double: each face's layer opacity, 1 minus
%                      its transparency as export writes it: a transparency
%                      of 1 and above is a percentage (1 is 1%), below 1 a
%                      fraction
%   Each layer's indexed faces (vertices with facetidx) come first, then its
%   free facets, whose corners become vertices of their own; an unused corner
%   drops out, and so does a corner that repeats one before it in its face
%   (the same vertex number, or for a free facet the same position), so a
%   DXF face whose fourth corner repeats the third is a triangle; a face
%   with fewer than 3 corners left is left out. A quad a b c d splits into
%   a b c and a c d. 'triangles' is matched in any letter case.
%
%   The layers' arrays are read as serialize reads them: a matrix must hold
%   its records in columns (vertices 3 x N, facetidx 4 x N, facets 3 x 4 x N),
%   a vector is read by its number of values. A failure is an error with one
%   of these identifiers:
%     vistrel:arguments  an argument other than a layer number and
%                        'triangles', or a layer number the model does not
%                        have: "layer K is not one of the model's N layers"
%     vistrel:layout     a layer's array of another shape, such as the
%                        N x 3 one patch takes, or of another kind, as
%                        serialize names them: Layer I: field "vertices" must
%                        have 3 rows (3 x N) (likewise "is not a real numeric
%                        array", "is a sparse array; it must be full"); or a
%                        face naming a vertex the layer does not have, as in
%                        export: Layer I "NAME": face J has vertex number V,
%                        outside 1 to N
%
%   patch(patchdata(m), 'FaceColor', 'flat', 'EdgeColor', 'none')
%   fv = patchdata(m, 'triangles'); trisurf(fv.faces, fv.vertices(:, 1), fv.vertices(:, 2), fv.vertices(:, 3))
%   stlwrite(triangulation(fv.faces, fv.vertices), 'model.stl')   % MATLAB
%
%   See also: help vistrel, help @vistrel/plot, help @vistrel/export.
  if isa(obj, 'vistrel')
    s = struct(obj);
  else
    s = obj;
  end
  k = [];
  split = false;
  for i = 1:numel(varargin)
    a = varargin{i};
    if isstring(a) && isscalar(a)
      a = char(a);
    end
    if ischar(a) && strcmpi(a, 'triangles')
      split = true;
    elseif isnumeric(a) && isscalar(a) && isempty(k)
      k = double(a);
    else
      error('vistrel:arguments', 'patchdata: arguments are a layer number and ''triangles''');
    end
  end
  layers = [];
  if isstruct(s) && isfield(s, 'layers')
    layers = s.layers;
  end
  if ~isempty(layers) && ~isstruct(layers)
    error('vistrel:layout', 'Field "layers" is not a struct array');
  end
  which = 1:numel(layers);
  if ~isempty(k)
    if k ~= fix(k) || k < 1 || k > numel(layers)
      error('vistrel:arguments', 'patchdata: layer %g is not one of the model''s %d layers', k, numel(layers));
    end
    which = k;
  end

  % Each layer's block in its own cell, joined once: growing the result
  % layer by layer would copy it again for every layer. Faces and vertices
  % are columns until the end, where they become the rows patch takes.
  nl = numel(which);
  vs = cell(1, nl);
  fs = cell(1, nl);
  colours = zeros(nl, 3);
  alphas = zeros(nl, 1);
  nfaces = zeros(nl, 1);
  base = 0;
  for j = 1:nl
    i = which(j);
    [v, f] = layer_geometry(layers(i), i);
    fs{j} = f + base;
    vs{j} = v;
    base = base + size(v, 2);
    nfaces(j) = size(f, 2);
    colours(j, :) = layer_colour(layers(i));
    alphas(j) = layer_opacity(layers(i));
  end
  v = cat(2, zeros(3, 0), vs{:})';
  f = cat(2, zeros(4, 0), fs{:});
  % Each face's layer: a count at each layer's first face, summed up (a
  % layer without faces adds to the next one's).
  total = sum(nfaces);
  starts = accumarray(cumsum([1; nfaces]), 1, [total + 1, 1]);
  owner = cumsum(starts(1:total));
  if split
    % a b c d gives a b c, then a c d; a triangle's second one is dropped.
    m = size(f, 2);
    t = reshape([f(1:3, :); f([1 3 4], :)], 3, 2 * m);
    owner = reshape([owner'; owner'], 2 * m, 1);
    keep = ~isnan(t(3, :));
    f = t(:, keep)';
    owner = owner(keep);
  elseif all(isnan(f(4, :)))
    f = f(1:3, :)';
  else
    f = f';
  end
  fv = struct('vertices', v, 'faces', f, 'facevertexcdata', colours(owner, :), ...
              'facevertexalphadata', alphas(owner));
end

% One layer's vertices (3 x N) and faces (4 x M, NaN-padded, numbered within
% the layer), both by columns: the indexed mesh, then the free facets (an
% unused corner has a coordinate of -1e9 or below).
function [v, f] = layer_geometry(l, i)
  v = records(l, 'vertices', 3, 3, '3 x N', i);
  v = reshape(double(v), 3, []);
  n = size(v, 2);
  idx = records(l, 'facetidx', 4, 4, '4 x N', i);
  f = reshape(double(idx), 4, []);
  if ~isempty(f)
    if ~isinteger(idx) && any(f(:) ~= fix(f(:)))
      bad_vertex_number(f, n, l, i);
    end
    unused = f == -1;
    f(unused) = NaN;
    % min and max pass over the unused corners, now NaN.
    if min(f(:)) < 1 || max(f(:)) > n
      f(unused) = -1;
      bad_vertex_number(f, n, l, i);
    end
    % A corner whose number came before in its face drops out like an
    % unused one (NaN equals nothing, so unused corners match none).
    for k = 2:4
      for j = 1:k - 1
        f(k, f(k, :) == f(j, :)) = NaN;
      end
    end
  end
  facets = records(l, 'facets', 3, 12, '3 x 4 x N', i);
  if ~isempty(facets)
    k = numel(facets) / 12;
    corners = reshape(double(facets), 3, 4 * k);
    unused = reshape(any(corners <= -1e9, 1), 4, k);
    % A corner at the very position of one before it in its facet, bit for
    % bit as export compares the stored singles, drops out too (an unused
    % corner is at no used one's position).
    bits = reshape(typecast(single(facets(:)), 'uint32'), 3, 4, k);
    for c = 2:4
      for j = 1:c - 1
        unused(c, :) = unused(c, :) | (reshape(all(bits(:, c, :) == bits(:, j, :), 1), 1, k) & ~unused(j, :));
      end
    end
    % Only the kept corners of facets that make a face become vertices.
    take = ~unused & repmat(sum(~unused, 1) >= 3, 4, 1);
    numbers = NaN(4, k);  % corner by corner, facet by facet
    numbers(take) = n + (1:nnz(take));
    v = [v, corners(:, take(:))];
    f = [f, numbers];
  end
  % A face needs 3 used corners; its used corners come first, in order,
  % the unused one last: only a face whose gap is not its fourth corner
  % needs moving.
  unused = isnan(f);
  count = sum(unused, 1);
  gap = find(count == 1 & ~unused(4, :));
  if ~isempty(gap)
    g = f(:, gap);
    [~, order] = sort(isnan(g), 1);
    f(:, gap) = g(sub2ind(size(g), order, repmat(1:size(g, 2), 4, 1)));
  end
  if any(count > 1)
    f = f(:, count <= 1);
  end
end

% The first face in order with a corner outside the layer's vertices (as
% export finds it), named in the error.
function bad_vertex_number(f, n, l, i)
  at = find(f ~= -1 & (f < 1 | f > n | f ~= fix(f)), 1);
  error('vistrel:layout', 'Layer %d "%s": face %d has vertex number %d, outside 1 to %d', ...
        i, layer_name(l), ceil(at / 4), f(at), n);
end

% A layer's array of records of `per` values each, read as serialize reads
% it: empty or missing is none; a matrix must have `first` rows, the
% record's first size; a vector is read by count, and values left over from
% the last whole record are ignored.
function a = records(l, field, first, per, shape, i)
  a = [];
  if ~isfield(l, field) || (isempty(l.(field)) && ~isstruct(l.(field)))
    return;
  end
  a = l.(field);
  if ~isnumeric(a) || ~isreal(a)
    error('vistrel:layout', 'Layer %d: field "%s" is not a real numeric array', i, field);
  end
  if issparse(a)
    error('vistrel:layout', 'Layer %d: field "%s" is a sparse array; it must be full', i, field);
  end
  rows = size(a, 1);
  if rows > 1 && numel(a) / rows > 1 && rows ~= first
    error('vistrel:layout', 'Layer %d: field "%s" must have %d rows (%s)', i, field, first, shape);
  end
  n = floor(numel(a) / per);
  if n * per ~= numel(a)
    a = a(1:n * per);
  end
end

function name = layer_name(l)
  name = '';
  if isfield(l, 'name') && ischar(l.name)
    name = l.name;
  end
end

% The layer's opacity: 1 minus its transparency as a fraction, read by the
% writers' one rule: 1 and above is a percentage (a 3DS integer percentage
% of 1 means 1%), below 1 a fraction, and anything not above 0 none.
function a = layer_opacity(l)
  t = 0;
  if isfield(l, 'transparency') && isnumeric(l.transparency) && ~isempty(l.transparency)
    t = double(l.transparency(1));
  end
  if ~(t > 0)
    t = 0;
  elseif t >= 1
    t = min(t / 100, 1);
  end
  a = 1 - t;
end

% The diffuse colour; grey for a colour the file did not give (a value
% outside 0 to 1); dark grey for black or nearly (DXF colour 7, the default of
% layer "0"), which would draw a silhouette that no light can shade.
function c = layer_colour(l)
  c = [0.7 0.7 0.7];
  if isfield(l, 'diffuse') && isnumeric(l.diffuse) && numel(l.diffuse) >= 3
    d = double(l.diffuse(1:3));
    if all(d >= 0 & d <= 1)
      c = d(:)';
    end
  end
  if max(c) < 0.2
    c = [0.45 0.45 0.45];
  end
end

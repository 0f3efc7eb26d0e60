function fv = patchdata(obj, varargin)
% PATCHDATA  A vistrel model's faces in the form patch, trisurf and stlwrite take.
%   fv = patchdata(m)              all layers
%   fv = patchdata(m, k)           layer k only
%   fv = patchdata(..., 'triangles')  quads split into two triangles each
%   fv is a struct with
%     vertices         N x 3 double
%     faces            M x 3 double, or M x 4 when there are quads: 1-based
%                      rows of vertices, NaN for the unused fourth corner
%     facevertexcdata  M x 3 double: each face's layer diffuse colour (grey
%                      where the file gave none)
%   Each layer's indexed faces (vertices with facetidx) come first, then its
%   free facets, whose corners become vertices of their own; an unused corner
%   drops out, and a face with fewer than 3 corners is left out. A quad a b c d
%   splits into a b c and a c d. A vertex number outside its layer's vertices
%   is an error naming the layer, as in export; a layer number the model
%   does not have, or an argument other than it and 'triangles', is an
%   error too (identifier vistrel:patchdata).
%
%   patch(patchdata(m), 'FaceColor', 'flat', 'EdgeColor', 'none')
%   fv = patchdata(m, 'triangles'); trisurf(fv.faces, fv.vertices(:, 1), fv.vertices(:, 2), fv.vertices(:, 3))
%   stlwrite(triangulation(fv.faces, fv.vertices), 'model.stl')   % MATLAB
  if isa(obj, 'vistrel')
    s = struct(obj);
  else
    s = obj;
  end
  k = [];
  split = false;
  for i = 1:numel(varargin)
    a = varargin{i};
    if ischar(a) && strcmpi(a, 'triangles')
      split = true;
    elseif isnumeric(a) && isscalar(a) && isempty(k)
      k = a;
    else
      error('vistrel:patchdata', 'patchdata: arguments are a layer number and ''triangles''');
    end
  end
  layers = [];
  if isfield(s, 'layers')
    layers = s.layers;
  end
  which = 1:numel(layers);
  if ~isempty(k)
    if k ~= fix(k) || k < 1 || k > numel(layers)
      error('vistrel:patchdata', 'patchdata: layer %g is not one of the model''s %d layers', k, numel(layers));
    end
    which = k;
  end

  v = zeros(0, 3);
  f = zeros(0, 4);
  c = zeros(0, 3);
  for i = which
    [lv, lf] = layer_geometry(layers(i), i);
    f = [f; lf + size(v, 1)]; %#ok<AGROW>
    v = [v; lv]; %#ok<AGROW>
    c = [c; repmat(layer_colour(layers(i)), size(lf, 1), 1)]; %#ok<AGROW>
  end
  if split
    % a b c d gives a b c, then a c d; a triangle's second row is dropped.
    m = size(f, 1);
    t = reshape([f(:, 1:3), f(:, [1 3 4])]', 3, 2 * m)';
    tc = reshape([c, c]', 3, 2 * m)';
    keep = all(~isnan(t), 2);
    f = t(keep, :);
    c = tc(keep, :);
  elseif all(isnan(f(:, 4)))
    f = f(:, 1:3);
  end
  fv = struct('vertices', v, 'faces', f, 'facevertexcdata', c);
end

% One layer's vertices and faces (4 columns, NaN-padded): the indexed mesh,
% then the free facets (an unused corner has a coordinate of -1e9 or below).
function [v, f] = layer_geometry(l, i)
  v = zeros(0, 3);
  f = zeros(0, 4);
  if isfield(l, 'vertices') && ~isempty(l.vertices)
    v = reshape(double(l.vertices), 3, [])';
  end
  if isfield(l, 'facetidx') && ~isempty(l.facetidx)
    idx = reshape(double(l.facetidx), 4, [])';
    bad = idx ~= -1 & (idx < 1 | idx > size(v, 1) | idx ~= fix(idx));
    if any(bad(:))
      [r, col] = find(bad, 1);
      error('vistrel:patchdata', 'Layer %d "%s": face %d has vertex number %d, outside 1 to %d', ...
            i, l.name, r, idx(r, col), size(v, 1));
    end
    idx(idx == -1) = NaN;
    f = idx;
  end
  if isfield(l, 'facets') && ~isempty(l.facets)
    n = numel(l.facets) / 12;
    corners = reshape(double(l.facets(1:12 * n)), 3, 4 * n)';
    unused = reshape(any(corners <= -1e9, 2), 4, n)';
    % Only the used corners of facets that make a face become vertices.
    face = sum(~unused, 2) >= 3;
    take = ~unused & repmat(face, 1, 4);
    numbers = NaN(4, n);  % corner by corner, facet by facet
    numbers(take') = size(v, 1) + (1:nnz(take));
    v = [v; corners(reshape(take', [], 1), :)];
    f = [f; numbers'];
  end
  f = f(sum(~isnan(f), 2) >= 3, :);
  % The used corners in order, the unused ones after them.
  [~, order] = sort(isnan(f), 2);
  f = f(sub2ind(size(f), repmat((1:size(f, 1))', 1, 4), order));
end

function c = layer_colour(l)
  c = [0.7 0.7 0.7];  % neutral grey for a colour the file did not give
  if isfield(l, 'diffuse') && numel(l.diffuse) >= 3
    d = double(l.diffuse(1:3));
    if all(d >= 0 & d <= 1)
      c = d(:)';
    end
  end
end

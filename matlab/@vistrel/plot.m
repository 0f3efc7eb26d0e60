function h = plot(obj, varargin)
% PLOT  Draw a vistrel model: one patch per layer that holds geometry.
%   h = plot(m) draws every layer's indexed mesh (vertices with facetidx)
%   and free facets in the layer's diffuse colour, with equal axes, the
%   model's camera when it has one and a light for each model light. It
%   returns the patch handles, one per drawn layer. Further arguments are
%   passed to patch as property/value pairs.
  s = struct(obj);
  ax = newplot();
  was_held = ishold(ax);
  hold(ax, 'on');
  % Octave's gnuplot toolkit neither lights patches nor draws quads in 3D,
  % so there faces are split into triangles and shaded here.
  shade_here = exist('OCTAVE_VERSION', 'builtin') && strcmp(graphics_toolkit(), 'gnuplot');
  light_dir = shading_direction(s);

  h = [];
  lo = inf(1, 3);
  hi = -inf(1, 3);
  layers = field_or_empty(s, 'layers');
  for i = 1:numel(layers)
    fv = patchdata(obj, i);
    if isempty(fv.faces)
      continue;
    end
    v = fv.vertices;
    f = fv.faces;
    if size(f, 2) == 3
      f(:, 4) = NaN;
    end
    used = v(unique(f(~isnan(f))), :);
    lo = min(lo, min(used, [], 1));
    hi = max(hi, max(used, [], 1));
    colour = fv.facevertexcdata(1, :);
    if shade_here
      cdata = flat_shade(v, f, colour, light_dir);
      [f, cdata] = triangles(f, cdata);
      p = patch('Parent', ax, 'Vertices', v, 'Faces', f, 'FaceVertexCData', cdata, ...
                'FaceColor', 'flat', 'EdgeColor', 'none', varargin{:});
    else
      p = patch('Parent', ax, 'Vertices', v, 'Faces', f, 'FaceColor', colour, ...
                'EdgeColor', 'none', 'FaceLighting', 'gouraud', varargin{:});
    end
    set(p, 'DisplayName', layers(i).name);
    h(end + 1) = p; %#ok<AGROW>
  end

  axis(ax, 'equal');
  if all(isfinite([lo hi]))
    % A margin, so that faces on the bounding box are not clipped.
    pad = max(0.02 * max(hi - lo), eps);
    set(ax, 'XLim', [lo(1) - pad, hi(1) + pad], 'YLim', [lo(2) - pad, hi(2) + pad], ...
        'ZLim', [lo(3) - pad, hi(3) + pad]);
  end
  campos_ = field_or_empty(s, 'campos');
  camtarget_ = field_or_empty(s, 'camtarget');
  if numel(campos_) >= 3 && numel(camtarget_) >= 3
    pos = reshape(double(campos_(1:3)), 1, 3);
    target = reshape(double(camtarget_(1:3)), 1, 3);
    d = pos - target;
    % The view angles alone reach every toolkit; the camera itself those
    % that honour it.
    view(ax, atan2(d(1), -d(2)) * 180 / pi, atan2(d(3), hypot(d(1), d(2))) * 180 / pi);
    if ~shade_here
      set(ax, 'CameraPosition', pos, 'CameraTarget', target);
    end
  else
    view(ax, 3);
  end
  if ~shade_here
    lights = field_or_empty(s, 'lights');
    for i = 1:numel(lights)
      light('Parent', ax, 'Position', double(lights(i).pos(:)'), 'Style', 'local');
    end
    if isempty(lights)
      light('Parent', ax);
    end
  end
  if ~was_held
    hold(ax, 'off');
  end
end

function v = field_or_empty(s, name)
  if isfield(s, name)
    v = s.(name);
  else
    v = [];
  end
end

% Each face (3 or 4 corners, NaN-padded) as triangles, each with its face's
% colour: a quad a b c d gives a b c and a c d.
function [t, c] = triangles(f, cdata)
  quad = ~isnan(f(:, 4));
  t = [f(:, 1:3); f(quad, [1 3 4])];
  c = [cdata; cdata(quad, :)];
  keep = all(~isnan(t), 2);
  t = t(keep, :);
  c = c(keep, :);
end

function d = shading_direction(s)
  d = [0.4 -0.5 0.75];
  lights = field_or_empty(s, 'lights');
  if ~isempty(lights)
    d = double(lights(1).pos(:)');
  elseif isfield(s, 'campos') && numel(s.campos) >= 3
    d = double(s.campos(:)');
  end
  if norm(d) > 0
    d = d / norm(d);
  end
end

% One colour per face, lit by its normal (from the diagonals of a quad, so
% both of its triangles shade alike).
function cdata = flat_shade(v, f, colour, d)
  % Quad a b c d: (c - a) x (d - b); triangle a b c: (b - a) x (c - a).
  tri = isnan(f(:, 4));
  p = f(:, 3); q = f(:, 1); r = f(:, 4); s = f(:, 2);
  p(tri) = f(tri, 2);
  r(tri) = f(tri, 3);
  s(tri) = f(tri, 1);
  n = cross(v(p, :) - v(q, :), v(r, :) - v(s, :), 2);
  len = sqrt(sum(n .^ 2, 2));
  len(len == 0) = 1;
  lambert = abs((n ./ len) * d(:));
  cdata = min(1, colour .* (0.35 + 0.65 * lambert));
end

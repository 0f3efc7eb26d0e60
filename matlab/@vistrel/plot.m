function h = plot(obj, varargin)
% PLOT  Draw a vistrel model: one patch per layer that holds geometry.
%   h = plot(m) draws every layer's indexed mesh (vertices with facetidx)
%   and free facets in the layer's diffuse colour (dark grey for black or
%   nearly black, which would show no shading), on axes of equal spans so
%   that the model fills the frame, with the model's camera when it has one.
%   Each face is shaded by its angle to the model's first light (else its
%   camera, else a light from above), alike from both sides and alike on
%   every toolkit. It returns the patch handles, one per drawn layer.
%   Further arguments are passed to patch as property/value pairs. Printing
%   on Octave's gnuplot toolkit slows down steeply past some thousands of
%   faces; the qt toolkit (under xvfb-run without a display) is fast.
  s = struct(obj);
  ax = newplot();
  was_held = ishold(ax);
  hold(ax, 'on');
  % Faces are shaded here, from both sides: CAD files often wind their faces
  % either way and double them back to back, which a toolkit's lighting
  % draws black, and Octave's gnuplot toolkit lights nothing. That toolkit
  % does not draw quads in 3D either, so there faces become triangles.
  on_gnuplot = exist('OCTAVE_VERSION', 'builtin') && strcmp(graphics_toolkit(), 'gnuplot');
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
    colour = visible_colour(fv.facevertexcdata(1, :));
    cdata = flat_shade(v, f, colour, light_dir);
    if on_gnuplot
      [f, cdata] = triangles(f, cdata);
    end
    p = patch('Parent', ax, 'Vertices', v, 'Faces', f, 'FaceVertexCData', cdata, ...
              'FaceColor', 'flat', 'EdgeColor', 'none', 'FaceLighting', 'none', varargin{:});
    set(p, 'DisplayName', layers(i).name);
    h(end + 1) = p; %#ok<AGROW>
  end

  axis(ax, 'equal');
  if all(isfinite([lo hi]))
    % The same span on all three axes, centred on the model: with equal data
    % aspect the box is then a cube on every toolkit, so a long model fills
    % the frame instead of shrinking to a speck where a toolkit (gnuplot)
    % keeps tight, unequal limits. A margin keeps faces on the bounding box
    % from being clipped.
    half = 0.51 * max(hi - lo);
    if half <= 0
      half = max(max(abs([lo hi])) * 1e-3, 1);
    end
    mid = (lo + hi) / 2;
    set(ax, 'XLim', mid(1) + [-half half], 'YLim', mid(2) + [-half half], ...
        'ZLim', mid(3) + [-half half], 'DataAspectRatio', [1 1 1]);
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
    if ~on_gnuplot
      set(ax, 'CameraPosition', pos, 'CameraTarget', target);
    end
  else
    view(ax, 3);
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

% Black or nearly (DXF colour 7, the default of layer "0") would draw a
% silhouette that no light can shade: a dark grey shows the shape.
function c = visible_colour(c)
  if max(c) < 0.2
    c = [0.45 0.45 0.45];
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

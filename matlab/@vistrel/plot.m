function varargout = plot(varargin)
% PLOT  Draw a vistrel model: one patch per layer that holds geometry.
%   h = plot(m)                 draws into the current axes
%   h = plot(ax, m)             draws into the axes ax
%   h = plot(m, 'Parent', ax, 'FaceAlpha', 0.5, ...)
%                               further arguments are patch's properties
%                               as name/value pairs, in any letter case,
%                               after the ones plot sets ('Parent' too)
%   It draws every layer's indexed mesh (vertices with facetidx) and free
%   facets in the layer's colour as patchdata gives it (the diffuse colour;
%   grey where the file gave none, dark grey for black or nearly black,
%   which would show no shading) and opacity (1 minus its transparency,
%   read as export reads it), on axes of equal spans so that the model
%   fills the frame, with the model's camera when it has one. Each face is
%   shaded by its angle to the model's first light (else its camera, else
%   a light from above), alike from both sides and alike on every toolkit.
%   It returns the patch handles, one per drawn layer, each named by its
%   layer (DisplayName) as the file names it.
%
%   Under hold on, axes that already show something keep their camera and
%   their limits grow to take in the new model too, so that models drawn
%   one after another are all in view. A legend shows layer names as they
%   are (Interpreter 'none'): one already on the axes is set so; in MATLAB
%   so is one made afterwards in the figure (its DefaultLegendInterpreter);
%   in Octave make it so: legend(h, {m.layers.name}, 'Interpreter', 'none').
%
%   Octave's gnuplot toolkit draws and prints slowly past some thousands of
%   faces: with more than 5000 plot says so in a warning (identifier
%   vistrel:gnuplot) that names the qt toolkit, much faster, which needs a
%   display: graphics_toolkit qt (without a display, run Octave under
%   xvfb-run).
%
%   Errors: vistrel:arguments for arguments plot does not take (no model,
%   an axes that is none, options not in name/value pairs, or a property
%   patch refuses, with patch's message); vistrel:layout for a layer that
%   patchdata refuses, with its message. Nothing is left drawn after one.
%
%   See also: help vistrel, help @vistrel/patchdata.
  [obj, ax, options] = plot_arguments(varargin);
  s = struct(obj);
  if isempty(ax)
    ax = newplot();
  else
    % As the hosts' own plot(ax, ...): the figure that was current stays so.
    current = get(0, 'CurrentFigure');
    ax = newplot(ax);
    if ~isempty(current)
      set(0, 'CurrentFigure', current);
    end
  end
  was_held = ishold(ax);
  % Axes that show something already, under hold on, keep their camera;
  % their limits only grow.
  shown = was_held && ~isempty(get(ax, 'Children'));
  before = [get(ax, 'XLim'); get(ax, 'YLim'); get(ax, 'ZLim')];
  hold(ax, 'on');
  % Faces are shaded here, from both sides: CAD files often wind their faces
  % either way and double them back to back, which a toolkit's lighting
  % draws black, and Octave's gnuplot toolkit lights nothing. That toolkit
  % does not draw quads in 3D either, so there faces become triangles.
  on_gnuplot = exist('OCTAVE_VERSION', 'builtin') && strcmp(graphics_toolkit(ancestor(ax, 'figure')), 'gnuplot');
  light_dir = shading_direction(s);

  h = [];
  drawn = 0;
  lo = inf(1, 3);
  hi = -inf(1, 3);
  layers = field_or_empty(s, 'layers');
  try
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
      cdata = flat_shade(v, f, fv.facevertexcdata(1, :), light_dir);
      if on_gnuplot
        [f, cdata] = triangles(f, cdata);
      end
      try
        % A layer's faces share its opacity: one FaceAlpha, which every toolkit takes.
        p = patch('Parent', ax, 'Vertices', v, 'Faces', f, 'FaceVertexCData', cdata, 'FaceColor', 'flat', ...
                  'EdgeColor', 'none', 'FaceLighting', 'none', 'FaceAlpha', fv.facevertexalphadata(1), ...
                  'DisplayName', layer_name(layers(i)), options{:});
      catch err
        error('vistrel:arguments', 'plot: %s', err.message);
      end
      if isempty(h)
        h = p;
      else
        h(end + 1) = p; %#ok<AGROW>
      end
      drawn = drawn + size(f, 1);
    end
  catch err
    % Nothing half drawn is left behind.
    delete(h(ishghandle(h)));
    if ~was_held
      hold(ax, 'off');
    end
    rethrow(err);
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
    if shown
      % The cube that holds both what was shown and the new model.
      low = min(mid - half, before(:, 1)');
      high = max(mid + half, before(:, 2)');
      half = max(high - low) / 2;
      mid = (low + high) / 2;
    end
    set(ax, 'XLim', mid(1) + [-half half], 'YLim', mid(2) + [-half half], ...
        'ZLim', mid(3) + [-half half], 'DataAspectRatio', [1 1 1]);
  end
  if ~shown
    set_camera(ax, s, on_gnuplot);
  end
  if ~was_held
    hold(ax, 'off');
  end
  verbatim_legend(ax);
  if on_gnuplot && drawn > 5000
    % One line, without the trace of where it was raised.
    trace = warning('query', 'backtrace');
    warning('off', 'backtrace');
    warning('vistrel:gnuplot', ['plot: %d faces draw and print slowly on the gnuplot toolkit; the qt toolkit ' ...
            'is much faster: graphics_toolkit qt (it needs a display; without one run Octave under xvfb-run)'], ...
            drawn);
    warning(trace.state, 'backtrace');
  end
  % As the host's plot: the handles only when asked for, so that plot(m)
  % without a semicolon shows nothing.
  if nargout > 0
    varargout{1} = h;
  end
end

% The model, the axes if given first, and the patch options: name/value
% pairs, names as text; a 'Parent' among them names the axes (or a group in
% them) to draw into, and is passed on as given.
function [obj, ax, options] = plot_arguments(args)
  usage = 'plot: arguments are a vistrel model, after an axes if one is given, then patch properties as name/value pairs';
  ax = [];
  if numel(args) >= 1 && isa(args{1}, 'vistrel')
    obj = args{1};
    options = args(2:end);
  elseif numel(args) >= 2 && isa(args{2}, 'vistrel')
    if ~is_axes(args{1})
      error('vistrel:arguments', 'plot: the argument before the model is not an axes');
    end
    obj = args{2};
    ax = args{1};
    options = args(3:end);
  else
    error('vistrel:arguments', usage);
  end
  if mod(numel(options), 2) ~= 0
    error('vistrel:arguments', 'plot: patch properties come as name/value pairs');
  end
  for i = 1:2:numel(options)
    name = options{i};
    if isstring(name) && isscalar(name)
      name = char(name);
      options{i} = name;
    end
    if ~ischar(name) || size(name, 1) ~= 1
      error('vistrel:arguments', 'plot: argument %d is not a property name', i + 1 + ~isempty(ax));
    end
    if strcmpi(name, 'Parent')
      parent = options{i + 1};
      if is_axes(parent)
        ax = parent;
      elseif isscalar(parent) && ishghandle(parent) && any(strcmpi(get(parent, 'Type'), {'hggroup', 'hgtransform'}))
        ax = ancestor(parent, 'axes');
      else
        error('vistrel:arguments', 'plot: the ''Parent'' given is not an axes or a group in one');
      end
    end
  end
end

function yes = is_axes(a)
  yes = isscalar(a) && ~isa(a, 'vistrel') && ishghandle(a) && strcmp(get(a, 'Type'), 'axes');
end

% The model's camera, where it has one; else the usual 3-D view.
function set_camera(ax, s, on_gnuplot)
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
end

% Layer names are shown as the files give them: "vase_glaze" has no
% subscript. A legend on the axes is set so; in MATLAB the figure's default
% makes one made later so too (Octave has no default for legends).
function verbatim_legend(ax)
  if exist('OCTAVE_VERSION', 'builtin')
    l = [];
    if isprop(ax, '__legend_handle__')
      l = get(ax, '__legend_handle__');
    end
    if ~isempty(l) && ishghandle(l)
      set(l, 'Interpreter', 'none');
    end
  else
    try
      set(ancestor(ax, 'figure'), 'DefaultLegendInterpreter', 'none');
      if ~isempty(ax.Legend)
        ax.Legend.Interpreter = 'none';
      end
    catch
      % A figure without legend defaults (or a host without them) keeps its own.
    end
  end
end

function name = layer_name(l)
  name = '';
  if isfield(l, 'name') && ischar(l.name)
    name = l.name;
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

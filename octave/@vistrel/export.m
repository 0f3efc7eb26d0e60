function export(obj, varargin)
  % Octave hands objects to compiled code as opaque values, so the compiled
  % exporter is given the object's struct.
  if isa(obj, 'vistrel')
    obj = struct(obj);
  end
  exporter(obj, varargin{:});
end

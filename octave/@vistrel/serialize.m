function serialize(obj, varargin)
  % Octave hands objects to compiled code as opaque values, so the compiled
  % saver is given the object's struct.
  if isa(obj, 'vistrel')
    obj = struct(obj);
  end
  saver(obj, varargin{:});
end

function serialize(obj, varargin)
% SERIALIZE  Write a vistrel model to a native .vsl file.
%   serialize(m, filename) writes the model's layers (without textures),
%   lights and camera. A failure prints its message; the file is then left
%   as it was.
%
%   Octave hands objects to compiled code as opaque values, so the compiled
%   saver is given the object's struct.
  if isa(obj, 'vistrel')
    obj = struct(obj);
  end
  saver(obj, varargin{:});
end

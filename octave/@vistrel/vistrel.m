function varargout = vistrel(varargin)
% VISTREL  Read a 3DS, DXF or native .vsl model into a vistrel object.
%   m = vistrel(filename)  reads the file; the reader is chosen by the
%                          extension (.3ds, .dxf, .vsl, any letter case),
%                          else by the file's first bytes
%   m = vistrel()          an object with empty fields
%   m = vistrel(s)         makes the struct s a vistrel object, unchanged
%   A failure prints its message and yields no result.
%
%   Octave's class() cannot be called from compiled code, so the compiled
%   loader returns the struct and the object is made here.
  args = varargin;
  if numel(args) > 0 && isa(args{1}, 'vistrel')
    args{1} = struct(args{1});
  end
  loader(args{:});  % leaves its result, if any, in ans
  if exist('ans', 'var')
    varargout{1} = class(ans, 'vistrel');
  end
end

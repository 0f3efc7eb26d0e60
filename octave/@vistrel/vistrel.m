function varargout = vistrel(varargin)
  % Octave's class() cannot be called from compiled code, so the compiled
  % loader returns the struct and the object is made here.
  args = varargin;
  if numel(args) > 0 && isa(args{1}, 'vistrel')
    args{1} = struct(args{1});
  end
  loader(args{:});  % leaves its result, if any, in ans
  if exist('ans', 'var')
    varargout{1} = class(ans, 'vistrel');
  end
end

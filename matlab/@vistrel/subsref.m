function varargout = subsref(obj, s)
% SUBSREF  Read access to a vistrel object's fields: m.type, m.layers(2).vertices.
%   The object stays a struct of fixed layout underneath; struct(m) returns it.
  [varargout{1:max(nargout, 1)}] = builtin('subsref', struct(obj), s);
end

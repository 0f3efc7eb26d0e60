function display(obj)
% DISPLAY  Show a vistrel object by name, with its summary.
  name = inputname(1);
  if isempty(name)
    name = 'ans';
  end
  fprintf('%s =\n\n', name);
  disp(obj);
end

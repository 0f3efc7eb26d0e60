% Loads the model named by VISTREL_MODEL, shows it and draws it to VISTREL_PNG.
addpath(getenv('VISTREL_CLASSES'));
% The toolkit demo.sh chose; gnuplot, which needs no display, otherwise.
toolkit = getenv('VISTREL_TOOLKIT');
if isempty(toolkit) || ! any(strcmp(available_graphics_toolkits(), toolkit))
  toolkit = 'gnuplot';
end
warning('off', 'Octave:gnuplot-graphics');
graphics_toolkit(toolkit);
m = vistrel(getenv('VISTREL_MODEL'));
if exist('m', 'var')
  m
  f = figure('visible', 'off', 'position', [0 0 640 520]);
  plot(m);
  axis off;
  set(gca, 'Position', [0 0 1 1]);
  print(f, getenv('VISTREL_PNG'), '-dpng', '-r100');
  close(f);
  printf('Drawing written to %s\n', getenv('VISTREL_PNG'));
else
  exit(1);
end

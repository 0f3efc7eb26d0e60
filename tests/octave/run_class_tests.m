% Runs class_tests.m and ends with its count of passes and failures.
here = fileparts(mfilename('fullpath'));
addpath(here);
[npass, ntotal] = test('class_tests', 'quiet', stdout);
printf('%d passed, %d failed\n', npass, ntotal - npass);
exit(double(npass != ntotal || ntotal == 0));

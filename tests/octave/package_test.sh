#!/usr/bin/env bash
# The Octave package: built, installed with pkg into a fresh prefix,
# described and loaded with pkg, then used.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
archive="$(bash "$root/scripts/package.sh" "$work/vistrel.tar.gz")"
# The licence goes with it.
tar -xzOf "$archive" vistrel/COPYING | cmp - "$root/LICENSE"
tar -xzOf "$archive" vistrel/DESCRIPTION | grep -qx "License: BSD-3-Clause"
cd "$work"
status=0
out="$(octave --no-gui --norc --quiet --eval "
  pkg('prefix', '$work/inst', '$work/arch');
  pkg('local_list', '$work/octave_packages');
  pkg('global_list', '$work/octave_global_packages');
  pkg('install', '$archive');
  pkg describe vistrel
  [d, st] = pkg('describe', 'vistrel');
  printf('described %s %s, %s, depends on %s %s %s\n', d{1}.name, st{1}, d{1}.provides{1}.category, ...
         d{1}.depends{1}.package, d{1}.depends{1}.operator, d{1}.depends{1}.version);
  pkg('load', 'vistrel');
  m = vistrel('$root/examples/tower.dxf');
  serialize(m, '$work/copy.vsl');
  c = vistrel('$work/copy.vsl');
  export(m, '$work/copy.glb');
  printf('loaded %s with %d layers, reloaded as %s, exported %d bytes\n', m.type, numel(m.layers), c.type, ...
         dir('$work/copy.glb').bytes);
" 2>&1 | grep -v 'ignoring const execution_exception')" || status=$?
echo "$out"
[ "$status" -eq 0 ]
grep -q "^described vistrel Not loaded, 3D models, depends on octave >= 7.0.0$" <<<"$out"
grep -q "^loaded DXF with 4 layers, reloaded as Unknown, exported [1-9][0-9]* bytes$" <<<"$out"

#!/usr/bin/env bash
# The Octave package: built, installed with pkg into a fresh prefix, loaded
# with pkg load, then used.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
archive="$(bash "$root/scripts/package.sh" "$work/vistrel.tar.gz")"
cd "$work"
out="$(octave --no-gui --norc --quiet --eval "
  pkg('prefix', '$work/inst', '$work/arch');
  pkg('local_list', '$work/octave_packages');
  pkg('install', '$archive');
  pkg('load', 'vistrel');
  m = vistrel('$root/examples/tower.dxf');
  serialize(m, '$work/copy.vsl');
  c = vistrel('$work/copy.vsl');
  export(m, '$work/copy.glb');
  printf('loaded %s with %d layers, reloaded as %s, exported %d bytes\n', m.type, numel(m.layers), c.type, ...
         dir('$work/copy.glb').bytes);
" 2>&1 | grep -v 'ignoring const execution_exception')"
echo "$out"
grep -q "^loaded DXF with 4 layers, reloaded as Unknown, exported [1-9][0-9]* bytes$" <<<"$out"

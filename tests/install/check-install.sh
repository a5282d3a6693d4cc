#!/usr/bin/env bash
# Installs the build tree BUILD into a temporary prefix and checks what a desktop needs of it.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/orvix bin/orvix-batch lib/libSLIC.so share/applications/orvix.desktop \
         share/icons/hicolor/scalable/apps/orvix.svg share/orvix/orvix.ini; do
  [[ -f "$prefix/$f" ]] || { echo "missing: $f" >&2; exit 1; }
done
[[ -x "$prefix/bin/orvix" && -x "$prefix/bin/orvix-batch" ]] || { echo "programs not executable" >&2; exit 1; }
desktop-file-validate "$prefix/share/applications/orvix.desktop"
grep -qx 'Exec=orvix %f' "$prefix/share/applications/orvix.desktop"
grep -qx 'Icon=orvix' "$prefix/share/applications/orvix.desktop"
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/orvix.svg"
grep -qx 'DefaultSPNumber=400' "$prefix/share/orvix/orvix.ini"
# The installed program runs from its new place.
"$prefix/bin/orvix" --version | grep -q '^orvix '
"$prefix/bin/orvix-batch" --help >/dev/null
echo "installed into $prefix: ok"

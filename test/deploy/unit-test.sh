#!/bin/sh
# The unit as installed: systemd-analyze finds nothing to complain about, and
# the sandbox keeps the exposure at 0.6 or below.
# usage: unit-test.sh BUILD_DIR UNIT_PATH
set -eu
build=$1
unit=$2
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT

meson install -C "$build" --destdir "$dest" --no-rebuild --quiet
exe=$(sed -n 's/^ExecStart=//p' "$dest$unit")
# verify checks that ExecStart exists: point it at the installed copy.
mkdir "$dest/check"
sed "s|^ExecStart=.*|ExecStart=$dest$exe|" "$dest$unit" \
    > "$dest/check/$(basename "$unit")"
# With its drop-ins, which verify reads from beside the unit.
cp -r "$dest$unit.d" "$dest/check/"
out=$(systemd-analyze verify "$dest/check/$(basename "$unit")" 2>&1)
if [ -n "$out" ]; then
    echo "$out"
    exit 1
fi

# Not piped: the threshold's failure is the exit status.
if ! out=$(systemd-analyze security --offline=true --threshold=6 "$dest$unit" 2>&1); then
    echo "$out"
    exit 1
fi
echo "$out" | grep 'Overall exposure level'

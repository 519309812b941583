#!/bin/sh
# Installs the build into an empty directory and compares what landed there
# with what a BMC image expects, file by file.
# usage: install-test.sh BUILD_DIR EXPECTED_FILE...
set -eu
build=$1
shift
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT

meson install -C "$build" --destdir "$dest" --no-rebuild --quiet
actual=$(cd "$dest" && find . ! -type d | sed 's|^\.||' | sort)
expected=$(printf '%s\n' "$@" | sort)
if [ "$actual" != "$expected" ]; then
    echo "installed:"; echo "$actual"
    echo "expected:"; echo "$expected"
    exit 1
fi

# The binary is executable and the unit starts it where it was installed.
exe=$(printf '%s\n' "$@" | grep '/velkorn$')
unit=$(printf '%s\n' "$@" | grep '\.service$')
test -x "$dest$exe"
grep -qx "ExecStart=$exe" "$dest$unit"

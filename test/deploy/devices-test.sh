#!/bin/sh
# What the unit waits for at start, as installed: for each device the
# service opens, the udev rules tag it for systemd, the unit's devices.conf
# drop-in wants its .device unit and is ordered after it, and that unit has
# the short timeout drop-in. The units are named as systemd escapes the
# paths, so a misspelt name that would never become active shows here.
# usage: devices-test.sh BUILD_DIR UNIT_DIR RULES_PATH DEVICE_PATH...
set -eu
build=$1
unit_dir=$2
rules=$3
shift 3
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
fail() {
    echo "$*"
    exit 1
}

meson install -C "$build" --destdir "$dest" --no-rebuild --quiet
dropin=$dest$unit_dir/xyz.openbmc_project.Velkorn.service.d/devices.conf
[ -f "$dropin" ] || fail "no devices.conf drop-in"
# Every unit named on the drop-in's lines of one kind, one per line.
units_of() {
    sed -n "s/^$1=//p" "$dropin" | tr ' ' '\n' | sed '/^$/d' | sort
}
expected=$(for path in "$@"; do systemd-escape -p --suffix=device "$path"; done | sort)
for kind in Wants After; do
    [ "$(units_of $kind)" = "$expected" ] ||
        fail "$kind= is $(units_of $kind | tr '\n' ' '), not $(echo "$expected" | tr '\n' ' ')"
done
grep -q '^Requires=\|^BindsTo=' "$dropin" && fail "a missing device would fail the service"

for unit in $expected; do
    timeout=$dest$unit_dir/$unit.d/velkorn.conf
    [ -f "$timeout" ] || fail "no timeout drop-in for $unit"
    grep -qx 'JobRunningTimeoutSec=30s' "$timeout" || fail "$unit: no 30 s timeout"
    echo "$unit: wanted, after, 30 s"
done

# Every rule names its devices for systemd; none is left untagged.
untagged=$(grep -v '^#' "$dest$rules" | sed '/^$/d' | grep -v 'TAG+="systemd"' || true)
[ -z "$untagged" ] || fail "rules without the systemd tag: $untagged"

#!/bin/sh
# The service's user and what its group may open, as installed: the
# sysusers entry makes a system user and group without a login, the
# tmpfiles entry gives that group write access to the two register
# attributes, and udev accepts the device rules. Each tool works on an
# alternate root, so the host's users and devices stay untouched.
# usage: access-test.sh BUILD_DIR SYSUSERS_PATH TMPFILES_PATH RULES_PATH
set -eu
build=$1
sysusers=$2
tmpfiles=$3
rules=$4
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

meson install -C "$build" --destdir "$root" --no-rebuild --quiet
fail() {
    echo "$*"
    exit 1
}

# Each tool reads the installed file and writes below the root.
mkdir "$root/etc"
out=$(systemd-sysusers --root="$root" "$root$sysusers" 2>&1) || fail "$out"
user=$(grep '^velkorn:' "$root/etc/passwd") || fail "no velkorn in passwd: $out"
group=$(grep '^velkorn:' "$root/etc/group") || fail "no velkorn in group: $out"
echo "passwd: $user"
echo "group: $group"
uid=$(echo "$user" | cut -d: -f3)
gid=$(echo "$group" | cut -d: -f3)
[ "$(echo "$user" | cut -d: -f4)" = "$gid" ] || fail "velkorn's primary group is not velkorn"
# A system user, below the first uid systemd gives people.
[ "$uid" -lt 1000 ] || fail "velkorn's uid $uid is not a system uid"
[ "$(echo "$user" | cut -d: -f6)" = / ] || fail "velkorn has a home"
case $(echo "$user" | cut -d: -f7) in
    */nologin) ;;
    *) fail "velkorn can log in" ;;
esac

# The driver's attributes stand as root-only files, as the kernel makes them.
regs=$root/sys/devices/platform/ahb/ahb:apb/1e789000.lpc/1e789000.lpc:regs
mkdir -p "$regs"
for attribute in sio_status sio29_status; do
    : > "$regs/$attribute"
    chmod 0600 "$regs/$attribute"
done
out=$(systemd-tmpfiles --root="$root" --create "$root$tmpfiles" 2>&1) ||
    fail "$out"
[ -z "$out" ] || fail "$out"
for attribute in sio_status sio29_status; do
    access=$(stat -c '%a %u %g' "$regs/$attribute")
    echo "$attribute: $access"
    [ "$access" = "664 0 $gid" ] || fail "$attribute is $access, not 664 0 $gid"
done

# systemd 253 brought udevadm verify; without it the rules go unchecked.
if ! command -v udevadm > /dev/null; then
    echo "SKIP: udevadm is not installed; the udev rules are not verified"
elif ! udevadm verify --help > /dev/null 2>&1; then
    echo "SKIP: this udevadm has no verify; the udev rules are not verified"
else
    udevadm verify --resolve-names=never "$root$rules"
fi

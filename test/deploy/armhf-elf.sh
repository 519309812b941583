#!/bin/sh
# The binary is what the BMC runs: file names the class, machine, EABI
# version and the armhf loader; the float ABI is only in the ELF header
# flags, which readelf spells out.
# usage: armhf-elf.sh BINARY
set -eu
exe=$1
out=$(file "$exe")
flags=$(arm-linux-gnueabihf-readelf -h "$exe" | grep 'Flags:')
echo "$out"
echo "$flags"
for want in 'ELF 32-bit LSB' 'ARM, EABI5' 'interpreter /lib/ld-linux-armhf.so.3' 'hard-float ABI'; do
    case "$out $flags" in
    *"$want"*) ;;
    *)
        echo "$exe is not armhf: no '$want'" >&2
        exit 1
        ;;
    esac
done

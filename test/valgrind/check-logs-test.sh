#!/bin/sh
# check-logs on logs in the form valgrind 3.19's memcheck writes them: which
# runs pass, which fail, and that the failing log is printed.
#
# Usage: check-logs-test.sh CHECK_LOGS
set -eu

checker=${1:?usage: check-logs-test.sh CHECK_LOGS}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A log that ends with a leak summary: ERRORS DEFINITE INDIRECT (bytes).
leak_log() {
    cat <<END
==41== Memcheck, a memory error detector
==41== Command: /build/velkorn
==41== Parent PID: 40
==41== 
==41== HEAP SUMMARY:
==41==     in use at exit: 117,201 bytes in 183 blocks
==41== 
==41== LEAK SUMMARY:
==41==    definitely lost: $2 bytes in 1 blocks
==41==    indirectly lost: $3 bytes in 1 blocks
==41==      possibly lost: 64 bytes in 1 blocks
==41==    still reachable: 117,201 bytes in 183 blocks
==41==         suppressed: 0 bytes in 0 blocks
==41== 
==41== ERROR SUMMARY: $1 errors from $1 contexts (suppressed: 0 from 0)
END
}

# A run that freed everything: no leak summary at all.
freed_log() {
    cat <<END
==42== Command: /build/velkorn
==42== HEAP SUMMARY:
==42==     in use at exit: 0 bytes in 0 blocks
==42== All heap blocks were freed -- no leaks are possible
==42== 
==42== ERROR SUMMARY: 0 errors from 0 contexts (suppressed: 3 from 1)
END
}

# A run killed before valgrind could write its summary.
killed_log() {
    printf '==43== Memcheck, a memory error detector\n==43== Command: /build/velkorn\n'
}

failures=0
# expect NAME STATUS: runs the checker on $work/NAME, wants STATUS (0 or 1).
expect() {
    status=0
    "$checker" "$work/$1" >"$work/$1.out" 2>&1 || status=$?
    if [ "$status" -ne "$2" ]; then
        echo "FAIL $1: exit $status, want $2"
        cat "$work/$1.out"
        failures=$((failures + 1))
    else
        echo "ok   $1"
    fi
}
# printed NAME TEXT: the checker's output for NAME has TEXT.
printed() {
    if ! grep -qF -- "$2" "$work/$1.out"; then
        echo "FAIL $1: output lacks '$2'"
        cat "$work/$1.out"
        failures=$((failures + 1))
    fi
}

# case_log NAME PROGRAM KIND [ARG...]: one more log of KIND for PROGRAM.
case_log() {
    dir="$work/$1/$2"
    kind=$3
    shift 3
    mkdir -p "$dir"
    "${kind}_log" "$@" >"$dir/velkorn-$(ls "$dir" | wc -l).log"
}

# name              program  kind   errors definite indirect   want
while read -r name program kind errors definite indirect want; do
    case_log "$name" "$program" "$kind" "$errors" "$definite" "$indirect"
    # A clean second program beside it changes nothing.
    case_log "$name" other freed
    expect "$name" "$want"
done <<'CASES'
clean               a        leak   0      0        0          0
freed               a        freed  -      -        -          0
memory-error        a        leak   2      0        0          1
definite-leak       a        leak   0      10       0          1
large-definite-leak a        leak   0      1,024    0          1
indirect-leak       a        leak   0      0        8          1
killed              a        killed -      -        -          1
CASES

printed memory-error "errors: 2"
printed memory-error "==41== Command: /build/velkorn"
printed definite-leak "definitely lost: 10 bytes"
printed large-definite-leak "definitely lost: 1,024 bytes"
printed indirect-leak "indirectly lost: 8 bytes"
printed killed "no ERROR SUMMARY"
printed clean "2 service runs of 2 test programs"

# A leak in one run of several is found.
case_log one-of-many a leak 0 0 0
case_log one-of-many a leak 0 16 0
case_log one-of-many a freed
expect one-of-many 1

# The wrapper must have been applied: a program without logs, or none at all.
case_log program-without-runs a freed
mkdir -p "$work/program-without-runs/b"
expect program-without-runs 1
printed program-without-runs "b/: no service run under valgrind"
mkdir -p "$work/no-programs"
expect no-programs 1
expect missing-directory 1

[ "$failures" -eq 0 ]

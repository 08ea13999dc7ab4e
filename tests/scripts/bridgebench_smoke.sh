#!/usr/bin/env bash
# A short run of the bridge benchmark (tools/bridgebench): it must finish by
# itself and print its table whole, one row per compression mode, direction
# and size, every figure a number. No figure is judged: speed is the
# benchmark's business, not the tests'.
# Usage: bridgebench_smoke.sh <build-dir>
set -u
build=${1:?usage: bridgebench_smoke.sh <build-dir>}
bench=$build/tools/bridgebench/bridgebench
if [ ! -x "$bench" ]; then
    echo "bridgebench_smoke: $bench is not built" >&2
    exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

status=0
timeout 300 "$bench" --count 40 --rounds 20 --repeat 1 --seconds 0.2 >"$tmp/out" 2>"$tmp/err" || status=$?
cat "$tmp/out"
if [ "$status" -ne 0 ]; then
    echo "FAIL: bridgebench exited with $status" >&2
    cat "$tmp/err" >&2
    exit 1
fi

# The first table: the header, the alignment line, then 2 modes x 2
# directions x 3 sizes.
mapfile -t table < <(awk '/^\|/ { print; seen = 1; next } seen { exit }' "$tmp/out")
if [ "${#table[@]}" -ne 14 ]; then
    echo "FAIL: expected a table of 14 lines, got ${#table[@]}" >&2
    exit 1
fi
case "${table[0]}" in
    "| LZ4 | dir | size | client MB/s | relay MB/s | client/relay |"*) ;;
    *) echo "FAIL: unexpected header: ${table[0]}" >&2; exit 1 ;;
esac
number='[0-9]+(\.[0-9]+)?'
signed='-?[0-9]+'
row="^\| (on|off) \| (IN|OUT) \| (512|16384|65536) \| $number \| $number \| [0-9]+% \| [0-9]+ \| [0-9]+ \| $signed / $signed \| $signed / $signed \| [0-9]+ / [0-9]+ \|\$"
seen=""
for line in "${table[@]:2}"; do
    if ! [[ $line =~ $row ]]; then
        echo "FAIL: malformed row: $line" >&2
        exit 1
    fi
    seen+="${BASH_REMATCH[1]}/${BASH_REMATCH[2]}/${BASH_REMATCH[3]} "
done
for mode in off on; do
    for dir in OUT IN; do
        for size in 512 16384 65536; do
            if [[ " $seen" != *" $mode/$dir/$size "* ]]; then
                echo "FAIL: no row for LZ4 $mode, $dir, $size bytes" >&2
                exit 1
            fi
        done
    done
done
# The cost table after it has a row for each of them too.
costs=$(grep -cE "^\| (on|off) \| (IN|OUT) \| [0-9]+ \| $number / $number / $number \| $number / $number / $number \|\$" "$tmp/out")
if [ "$costs" -ne 12 ]; then
    echo "FAIL: expected 12 rows of costs per transfer, got $costs" >&2
    exit 1
fi
echo "ok: the bridge benchmark ran to its end and printed a well-formed table"

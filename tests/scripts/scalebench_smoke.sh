#!/usr/bin/env bash
# A small run of the scale benchmark (tools/scalebench): two simulated hubs
# of five devices and one daemon. It must finish by itself and print its
# table whole, every device listed and every figure there. No figure is
# judged: speed is the benchmark's business, not the tests'.
# Usage: scalebench_smoke.sh <build-dir>
set -u
build=${1:?usage: scalebench_smoke.sh <build-dir>}
bench="$(dirname "$0")/../../tools/scalebench/scalebench.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

status=0
timeout 600 bash "$bench" "$build" --hubs 2 --devices 5 --idle 1 --list-timeout 120 >"$tmp/out" 2>"$tmp/err" ||
    status=$?
cat "$tmp/out"
[ "$status" -eq 77 ] && { cat "$tmp/err"; exit 77; }
if [ "$status" -ne 0 ]; then
    echo "FAIL: scalebench exited with $status" >&2
    cat "$tmp/err" >&2
    exit 1
fi

mapfile -t table < <(awk '/^\|/ { print; seen = 1; next } seen { exit }' "$tmp/out")
if [ "${#table[@]}" -ne 3 ]; then
    echo "FAIL: expected a table of 3 lines, got ${#table[@]}" >&2
    exit 1
fi
case "${table[0]}" in
    "| hubs | devices per hub | devices listed | all listed after (s) |"*) ;;
    *) echo "FAIL: unexpected header: ${table[0]}" >&2; exit 1 ;;
esac
n='[0-9]+(\.[0-9]+)?'
row="^\| 2 \| 5 \| 10 \| $n \| $n, $n, (yes|no) \| $n \| $n, $n, (yes|no) \| $n \| $n / $n / $n \| $n / $n \| $n \|\$"
if ! [[ "${table[2]}" =~ $row ]]; then
    echo "FAIL: unexpected row: ${table[2]}" >&2
    exit 1
fi
echo "ok: scalebench printed its table"

#!/usr/bin/env bash
# Counts the instructions quenfold executes on each workload (W1-W8) with
# callgrind, which gives the same count for the same binary and input however
# busy the machine is: the measure for "within 1% of before".
#
#   bench/instructions.sh [FACTOR]                 counts, one line per workload
#   bench/instructions.sh [FACTOR] --save FILE     the same, also written to FILE
#   bench/instructions.sh [FACTOR] --compare FILE  each count beside FILE's, with the change
#
# FACTOR scales every input (default 0.2). Environment: BENCH_BUILD (the build
# directory, default build-bench), BENCH_WORK (where the inputs go), QUENFOLD_ARGS
# (words put before the workload's operand, e.g. options of a companion program),
# QUENFOLD (another program to count instead of the build's quenfold).
set -euo pipefail
factor=0.2
save=
compare=
while [ $# -gt 0 ]; do
  case "$1" in
    --save) save=$2; shift 2 ;;
    --compare) compare=$2; shift 2 ;;
    *) factor=$1; shift ;;
  esac
done
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$root/build-bench}
case "$build" in /*) ;; *) build=$PWD/$build ;; esac
work=${BENCH_WORK:-${TMPDIR:-/tmp}/quenfold-instructions}
command -v valgrind >/dev/null || { echo "valgrind is needed (tools/bootstrap installs it)" >&2; exit 2; }
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUENFOLD_BENCH=ON -DQUENFOLD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target quenfold gen_workloads >/dev/null
Q=${QUENFOLD:-$build/quenfold}
mkdir -p "$work"
cd "$work"
rm -f w*.qf w*.expected
"$build/bench/gen_workloads" . "$factor"

count() {  # workload -> instructions
  local out
  out=$(mktemp)
  # shellcheck disable=SC2086
  if [ "$1" = w8 ]; then
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$Q" ${QUENFOLD_ARGS:-} <w4.qf >/dev/null 2>"$out"
  else
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$Q" ${QUENFOLD_ARGS:-} "./$1.qf" >/dev/null 2>"$out"
  fi
  sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' "$out"
  rm -f "$out"
}

results=()
for w in w1 w2 w3 w4 w5 w6 w7 w8; do
  n=$(count "$w")
  results+=("$w $n")
  if [ -n "$compare" ]; then
    before=$(awk -v w="$w" '$1 == w {print $2}' "$compare")
    awk -v w="$w" -v a="$before" -v b="$n" \
      'BEGIN { printf "%-3s %14s %14s %+7.2f%%\n", w, a, b, (b - a) * 100 / a }'
  else
    printf '%-3s %14s\n' "$w" "$n"
  fi
done
if [ -n "$save" ]; then
  case "$save" in /*) ;; *) save=$OLDPWD/$save ;; esac
  printf '%s\n' "${results[@]}" >"$save"
fi

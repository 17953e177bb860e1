#!/usr/bin/env bash
# Whole-process comparison on this machine, in this run: the program started on
# a 1,000,000-quotation citations.dat with "Q" as its input (it loads, saves and
# releases everything) against cat of the file to /dev/null plus cp of it and
# sync of the copy, alternated five times; then the same program on 100,000
# quotations. Prints the median wall times, their ratios and the peak resident
# memory over the file size, and fails when a target is missed.
#   bench/compare.sh BUILD_DIR DATA_DIR
set -euo pipefail
build="${1:?build directory}"
data="${2:?data directory}"
program="$(realpath "$build/citations")"
generator="$(realpath "$build/bench/generer_citations")"
runs=5
seed=1
mkdir -p "$data"
data="$(realpath "$data")"

# A directory holding a citations.dat of N generated quotations, and its reference copy.
prepare() {
  local n=$1 dir="$data/$1"
  mkdir -p "$dir"
  [ -s "$data/reference-$n.dat" ] || "$generator" "$n" "$seed" "$data/reference-$n.dat"
  cp "$data/reference-$n.dat" "$dir/citations.dat"
  printf 'Q' >"$data/q.txt"
  echo "$dir"
}

# Runs a command, appending "wall_seconds peak_kb" to the file $1.
measure() {
  local out=$1 timefile start end
  shift
  timefile="$(mktemp)"
  start=$EPOCHREALTIME
  /usr/bin/time -f "%M" -o "$timefile" "$@"
  end=$EPOCHREALTIME
  echo "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }') $(tail -n 1 "$timefile")" >>"$out"
  rm -f "$timefile"
}

run_program() {
  (cd "$1" && measure "$2" "$program" <"$data/q.txt" >/dev/null)
  cmp -s "$1/citations.dat" "$data/reference-$3.dat" ||
    { echo "the program did not save back the same bytes" >&2; exit 1; }
}

run_baseline() {
  rm -f "$1/copie.dat"
  (cd "$1" && measure "$2" sh -c 'cat citations.dat >/dev/null && cp citations.dat copie.dat && sync copie.dat')
  rm -f "$1/copie.dat"
}

median() { cut -d' ' -f"$2" "$1" | sort -g | sed -n "$(((runs + 1) / 2))p"; }

results="$(mktemp -d)"
trap 'rm -rf "$results"' EXIT
big=$(prepare 1000000)
small=$(prepare 100000)
size=$(stat -c %s "$big/citations.dat")

for _ in $(seq $runs); do
  run_program "$big" "$results/program" 1000000
  run_baseline "$big" "$results/baseline"
done
for _ in $(seq $runs); do
  run_program "$small" "$results/small" 100000
  run_baseline "$small" "$results/small-baseline"
done

program_s=$(median "$results/program" 1)
baseline_s=$(median "$results/baseline" 1)
small_s=$(median "$results/small" 1)
peak_kb=$(cut -d' ' -f2 "$results/program" | sort -g | tail -n 1)

echo "1,000,000 quotations, $size bytes; $runs alternated runs each (wall seconds):"
echo "  program:          $(cut -d' ' -f1 "$results/program" | tr '\n' ' ')"
echo "  cat + cp + sync:  $(cut -d' ' -f1 "$results/baseline" | tr '\n' ' ')"
echo "100,000 quotations:"
echo "  program:          $(cut -d' ' -f1 "$results/small" | tr '\n' ' ')"
echo "  cat + cp + sync:  $(cut -d' ' -f1 "$results/small-baseline" | tr '\n' ' ')"
awk -v p="$program_s" -v b="$baseline_s" -v s="$small_s" -v m="$peak_kb" -v f="$size" '
  function check(name, value, limit) {
    printf "%-40s %8.3f   (target <= %s) %s\n", name, value, limit, value <= limit ? "ok" : "MISSED"
    if (value > limit) missed = 1
  }
  BEGIN {
    printf "%-40s %8.3f s\n", "median program, 1,000,000", p
    printf "%-40s %8.3f s\n", "median cat + cp + sync, 1,000,000", b
    printf "%-40s %8.3f s\n", "median program, 100,000", s
    check("program / (cat + cp + sync)", p / b, 2.0)
    check("peak resident memory / file size", m * 1024 / f, 1.35)
    check("1,000,000 run / 100,000 run", p / s, 11)
    exit missed
  }'

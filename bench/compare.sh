#!/usr/bin/env bash
# Whole-process comparison on this machine, in this run: the program started on
# a citations.dat of 100,000 and of 1,000,000 quotations, with "Q" alone as its
# input (it loads, saves and releases everything) and with one quotation typed
# before "Q", against cat of the file to /dev/null plus cp of it and sync of the
# copy. Each case is run five times (RUNS, odd) alternated with the reference
# (and with a second build of the program, PEER, when given), cold (after a
# pause, as a user starts it: PAUSE seconds, 15 by default) and warm (back to
# back); COLD=0 or COLD=1 runs only the warm or only the cold ones.
# Prints the median wall times, their ratios, the peak resident memory over
# the file size and how the time grows with the size, and fails when a target
# is missed.
#   bench/compare.sh BUILD_DIR DATA_DIR
#   PEER=/path/to/other/citations PAUSE=15 SIZES="100000 1000000" RUNS=5 COLD="1 0" bench/compare.sh ...
set -euo pipefail
build="${1:?build directory}"
data="${2:?data directory}"
program="$(realpath "$build/citations")"
generator="$(realpath "$build/bench/generer_citations")"
peer="${PEER:+$(realpath "$PEER")}"
pause="${PAUSE:-15}"
sizes="${SIZES:-100000 1000000}"
runs=${RUNS:-5}
seed=1
colds=${COLD:-1 0}
mkdir -p "$data"
data="$(realpath "$data")"
printf 'Q' >"$data/q.txt"
printf 'NUne citation de plus\nUn opus\n12\nune clef\nQ' >"$data/une.txt"

# The reference file of N generated quotations, and a directory to run in.
prepare() {
  local n=$1
  mkdir -p "$data/$n"
  [ -s "$data/reference-$n.dat" ] || "$generator" "$n" "$seed" "$data/reference-$n.dat"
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

# The program $1 on N=$2 quotations with input $3 (q or une), timed into $4.
# The file it leaves is checked: the same bytes after Q alone, the same
# records and one more after a quotation typed.
run_program() {
  local binary=$1 n=$2 input=$3 out=$4 dir="$data/$2" ref="$data/reference-$2.dat"
  cp "$ref" "$dir/citations.dat"
  sync "$dir/citations.dat"
  [ "$cold" = 1 ] && sleep "$pause"
  (cd "$dir" && measure "$out" "$binary" <"$data/$input.txt" >/dev/null)
  if [ "$input" = q ]; then
    cmp -s "$dir/citations.dat" "$ref" ||
      { echo "$binary did not save back the same bytes" >&2; exit 1; }
  else
    local count
    count=$(od -An -tu4 -N4 "$dir/citations.dat" | tr -d ' ')
    [ "$count" = $((n + 1)) ] && cmp -s -i 4 -n $(($(stat -c %s "$ref") - 4)) "$dir/citations.dat" "$ref" ||
      { echo "$binary did not save the collection and the quotation typed" >&2; exit 1; }
  fi
}

run_baseline() {
  local dir="$data/$1"
  cp "$data/reference-$1.dat" "$dir/citations.dat"
  sync "$dir/citations.dat"
  rm -f "$dir/copie.dat"
  [ "$cold" = 1 ] && sleep "$pause"
  (cd "$dir" && measure "$2" sh -c 'cat citations.dat >/dev/null && cp citations.dat copie.dat && sync copie.dat')
  rm -f "$dir/copie.dat"
}

median() { cut -d' ' -f"$2" "$1" | sort -g | sed -n "$(((runs + 1) / 2))p"; }

results="$(mktemp -d)"
trap 'rm -rf "$results"' EXIT
for n in $sizes; do prepare "$n"; done

for cold in $colds; do
  for n in $sizes; do
    for _ in $(seq "$runs"); do
      run_baseline "$n" "$results/baseline-$n-$cold"
      for input in q une; do
        run_program "$program" "$n" "$input" "$results/program-$n-$input-$cold"
        [ -z "$peer" ] || run_program "$peer" "$n" "$input" "$results/peer-$n-$input-$cold"
      done
    done
  done
done

missed=0
check() { # name value limit
  local verdict
  verdict=$(awk -v v="$2" -v l="$3" 'BEGIN { print (v <= l) ? "ok" : "MISSED" }')
  printf '  %-44s %7.3f   (target <= %s) %s\n' "$1" "$2" "$3" "$verdict"
  [ "$verdict" = ok ] || missed=1
}

for n in $sizes; do
  size=$(stat -c %s "$data/reference-$n.dat")
  echo "$n quotations, $size bytes; $runs alternated runs of each (wall seconds):"
  for cold in $colds; do
    label=$([ "$cold" = 1 ] && echo "cold (${pause} s pause)" || echo "warm")
    base="$results/baseline-$n-$cold"
    b=$(median "$base" 1)
    echo " $label"
    echo "  cat + cp + sync:        $(cut -d' ' -f1 "$base" | tr '\n' ' ') median $b"
    for input in q une; do
      what=$([ "$input" = q ] && echo "Q alone" || echo "one typed, Q")
      for who in program peer; do
        f="$results/$who-$n-$input-$cold"
        [ -s "$f" ] || continue
        p=$(median "$f" 1)
        echo "  $who, $what: $(cut -d' ' -f1 "$f" | tr '\n' ' ') median $p"
        [ "$who" = program ] && check "program ($what) / (cat + cp + sync)" \
          "$(awk -v p="$p" -v b="$b" 'BEGIN { print p / b }')" 1.5
      done
    done
  done
  for who in program peer; do
    ls "$results/$who-$n-"* >/dev/null 2>&1 || continue
    peak_kb=$(cat "$results/$who-$n-"* | cut -d' ' -f2 | sort -g | tail -n 1)
    ratio=$(awk -v m="$peak_kb" -v f="$size" 'BEGIN { print m * 1024 / f }')
    if [ "$who" = program ]; then
      check "$who: peak resident memory / file size" "$ratio" 1.1
    else
      printf '  %-44s %7.3f\n' "$who: peak resident memory / file size" "$ratio"
    fi
  done
done
# Twice the quotations cost no more than twice the time: warm, Q alone, from the
# smallest size to the largest.
small=${sizes%% *}
large=${sizes##* }
if [ "$small" != "$large" ] && [ -s "$results/program-$large-q-0" ]; then
  echo "$large run / $small run (warm, Q alone):"
  check "ratio of the medians" "$(awk -v l="$(median "$results/program-$large-q-0" 1)" \
    -v s="$(median "$results/program-$small-q-0" 1)" 'BEGIN { print l / s }')" \
    "$(awk -v l="$large" -v s="$small" 'BEGIN { print 1.1 * l / s }')"
fi
exit $missed

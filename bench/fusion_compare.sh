#!/usr/bin/env bash
# citations-outil fusionner on three generated collections of N quotations
# (1,000,000 unless given) against cat of the same three files, alternated
# five times; prints the medians, their ratio, the peak resident memory and
# the targets (3x cat; 64 MiB + 16 bytes per quotation). A run that merges
# wrongly fails the script. Not a test: it times, it does not judge the machine.
#   bench/fusion_compare.sh BUILD_DIR DATA_DIR [N]
# BUILD_DIR is a release build (citations-outil, bench/generer_citations).
set -euo pipefail
build="${1:?build directory}"
data="${2:?data directory}"
n="${3:-1000000}"
outil="$(realpath "$build/citations-outil")"
generator="$(realpath "$build/bench/generer_citations")"
runs=5
mkdir -p "$data/fusion-$n"
dir="$(realpath "$data/fusion-$n")"
results="$(mktemp -d)"
trap 'rm -rf "$results"' EXIT

# The base, then each side's changes: ours changes one in the middle and adds
# three at the end, theirs deletes one near the start, changes one at a
# quarter and adds two: the usual case of two machines, no conflict.
if [ ! -s "$dir/leur.dat" ]; then
  "$generator" "$n" 1 "$dir/base.dat"
  cp "$dir/base.dat" "$dir/notre0.dat"
  cp "$dir/base.dat" "$dir/leur.dat"
  o=("$outil" --fichier "$dir/notre0.dat")
  "${o[@]}" modifier $((n / 2)) --texte "changée ici" >/dev/null
  for i in 1 2 3; do "${o[@]}" ajouter --texte "ajoutée ici $i" >/dev/null; done
  l=("$outil" --fichier "$dir/leur.dat")
  "${l[@]}" supprimer --oui 10 >/dev/null
  "${l[@]}" modifier $((n / 4)) --texte "changée là-bas" >/dev/null
  for i in 1 2; do "${l[@]}" ajouter --texte "ajoutée là-bas $i" >/dev/null; done
fi

# Wall seconds and peak KB of a command line, appended to $1.
measure() {
  local out=$1 timefile start end
  shift
  timefile="$(mktemp)"
  start=$EPOCHREALTIME
  /usr/bin/time -f "%M" -o "$timefile" "$@" >/dev/null
  end=$EPOCHREALTIME
  echo "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }') $(tail -n 1 "$timefile")" >>"$out"
  rm -f "$timefile"
}
median() { cut -d' ' -f1 "$1" | sort -g | sed -n "$(((runs + 1) / 2))p"; }
peak() { cut -d' ' -f2 "$1" | sort -g | tail -n 1; }

for _ in $(seq $runs); do
  cp "$dir/notre0.dat" "$dir/notre.dat"
  sync
  measure "$results/fusion" "$outil" fusionner "$dir/base.dat" "$dir/notre.dat" "$dir/leur.dat"
  measure "$results/cat" cat "$dir/base.dat" "$dir/notre0.dat" "$dir/leur.dat"
  # The floor of any durable write of the result: its bytes copied and fsynced.
  measure "$results/copie" dd if="$dir/notre0.dat" of="$dir/copie.dat" bs=1M conv=fsync status=none
  rm -f "$dir/copie.dat"
done
expected=$((n + 3 - 1 + 2))
"$outil" --fichier "$dir/notre.dat" verifier | grep -q "fichier sain, $expected citations" ||
  { echo "the merge did not give $expected quotations" >&2; exit 1; }

ours=$(median "$results/fusion")
peer=$(median "$results/cat")
peak_kb=$(peak "$results/fusion")
limit_kb=$(((64 * 1024 * 1024 + 16 * n) / 1024))
missed=0
printf '%-46s %9s %9s %7s %7s\n' "median wall seconds of $runs runs, $n" ours peer ratio target
verdict=$(awk -v o="$ours" -v p="$peer" 'BEGIN { r = o / p; printf "%7.2f %7s %s", r, "<=3", (r <= 3 ? "ok" : "MISSED") }')
[[ $verdict == *MISSED ]] && missed=1
printf '%-46s %9.4f %9.4f %s\n' "fusionner / cat of the three files" "$ours" "$peer" "$verdict"
awk -v c="$(median "$results/copie")" 'BEGIN { printf "%-46s %9.4f  (for comparison: no merge is durable faster)\n", "dd conv=fsync of NOTRE", c }'
awk -v k="$peak_kb" -v l="$limit_kb" 'BEGIN { printf "%-46s %9.1f MiB  (target < %.1f MiB) %s\n", "peak resident memory of fusionner", k / 1024, l / 1024, (k < l ? "ok" : "MISSED") }'
[ "$peak_kb" -lt "$limit_kb" ] || missed=1
exit $missed

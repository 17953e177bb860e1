#!/usr/bin/env bash
# citations-outil historique over C commits (1,000 unless given) of a
# generated collection of N quotations (100,000 unless given), each commit
# changing one quotation, against git log over the same commits and git
# cat-file giving their blobs (the floor of any reading of each version);
# three runs alternated, the medians and the peak resident memory printed.
# Not a test: it times, it does not judge the machine.
#   bench/historique_compare.sh BUILD_DIR DATA_DIR [N] [C]
# BUILD_DIR is a release build (citations-outil, bench/generer_citations).
set -euo pipefail
build="${1:?build directory}"
data="${2:?data directory}"
n="${3:-100000}"
c="${4:-1000}"
outil="$(realpath "$build/citations-outil")"
generator="$(realpath "$build/bench/generer_citations")"
runs=3
mkdir -p "$data/historique-$n-$c"
dir="$(realpath "$data/historique-$n-$c")"
results="$(mktemp -d)"
trap 'rm -rf "$results"' EXIT
export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null

# The history, made once: fast-import takes each version whole and packs
# them as deltas, as a repository that lived would hold them.
if [ ! -d "$dir/depot/.git" ]; then
  rm -rf "$dir/depot"
  git init -q -b principal "$dir/depot"
  "$generator" "$n" 1 "$dir/version.dat"
  {
    for k in $(seq 0 $((c - 1))); do
      if [ "$k" -gt 0 ]; then
        "$outil" --fichier "$dir/version.dat" modifier $(((k * 7919) % n + 1)) \
          --texte "revue au commit $k" >/dev/null
      fi
      printf 'commit refs/heads/principal\nmark :%d\ncommitter Banc <banc@exemple.fr> %d +0000\ndata 10\nversion %02d\n' \
        $((k + 1)) $((1700000000 + k * 60)) $((k % 100))
      [ "$k" -gt 0 ] && printf 'from :%d\n' "$k"
      printf 'M 100644 inline citations.dat\ndata %d\n' "$(stat -c %s "$dir/version.dat")"
      cat "$dir/version.dat"
      printf '\n'
    done
  } | git -C "$dir/depot" fast-import --quiet
  git -C "$dir/depot" checkout -q principal
  rm -f "$dir/version.dat"
fi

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

cd "$dir/depot"
# Quotation 2 was never changed: it is followed through every commit to the first.
for _ in $(seq $runs); do
  measure "$results/historique" "$outil" historique 2
  measure "$results/log" git log --format='%H %ad %an' -- citations.dat
  measure "$results/blobs" bash -c "git log --format=%H:citations.dat -- citations.dat | git cat-file --batch"
done
"$outil" historique 2 | head -n 1 | grep -q ' : ajoutée$' || { echo "historique did not reach the addition" >&2; exit 1; }
printf '%d commits of %d quotations (%s bytes)\n' "$c" "$n" "$(stat -c %s citations.dat)"
printf 'historique 2          %8.3f s  %7d KB\n' "$(median "$results/historique")" "$(peak "$results/historique")"
printf 'git log               %8.3f s\n' "$(median "$results/log")"
printf 'git cat-file (blobs)  %8.3f s\n' "$(median "$results/blobs")"

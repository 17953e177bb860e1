#!/usr/bin/env bash
# The commands that only add, against the shell a user would reach for
# instead, on a generated collection of 1,000,000 quotations: ajouter against
# `cat record >> file; sync`, importer of the Debian fortunes into that
# collection and of a 1,000,000-row CSV into a new file against cp + sync of
# the file each one gives, ajouter - of the texte export of 1,000,000 into a
# new file against the same (its memory is to stay under 32 MiB), and the program typing one quotation then Q
# against cat + cp + sync of the file. Each command and its peer run in turn,
# five times each (with PAUSE=15, after a pause of 15 s each, as a user
# starts them); the medians, their ratios, the targets and the peak resident
# memory are printed. Not a test: it times, it does not judge the machine.
#   bench/ajout_compare.sh BUILD_DIR DATA_DIR
# BUILD_DIR is a release build (citations, citations-outil,
# bench/generer_citations); the fortunes are those of fortunes-min/fortune-mod.
# PEER=OTHER_BUILD_DIR runs that build's commands (and program) as well, in
# turn with ours, on files of their own (each build keeps the index it writes);
# its rows follow ours, "PEER build" in their label. RUNS (odd, 5 by default)
# is the number of runs of each.
# ajouter's first run walks the file and leaves the index beside it; the
# others find it fresh and append without a walk.
set -euo pipefail
build="${1:?build directory}"
data="${2:?data directory}"
outil="$(realpath "$build/citations-outil")"
program="$(realpath "$build/citations")"
peer_outil="" peer_program=""
if [ -n "${PEER:-}" ]; then
  peer_outil="$(realpath "$PEER/citations-outil")"
  peer_program="$(realpath "$PEER/citations")"
fi
generator="$(realpath "$build/bench/generer_citations")"
runs=${RUNS:-5}
seed=1
pause=${PAUSE:-0}
# ONLY="ajouter programme" runs those pairs alone.
only=${ONLY:-ajouter fortune csv entree programme}
wanted() { [[ " $only " == *" $1 "* ]]; }
n=1000000
mkdir -p "$data"
data="$(realpath "$data")"
results="$(mktemp -d)"
trap 'rm -rf "$results"' EXIT
export LC_ALL=C.UTF-8

dir="$data/ajout-$n"
mkdir -p "$dir"
reference="$dir/reference.dat"
[ -s "$reference" ] || "$generator" "$n" "$seed" "$reference"
[ -s "$dir/recueil.csv" ] ||
  "$outil" --fichier "$reference" exporter --format csv >"$dir/recueil.csv"
[ -s "$dir/recueil.txt" ] ||
  "$outil" --fichier "$reference" exporter --format texte >"$dir/recueil.txt"
# Every Debian fortune file, one after the other, each ending its last one.
if [ ! -s "$dir/fortunes" ]; then
  for f in /usr/share/games/fortunes/*; do
    case $f in *.dat | *.u8) continue ;; esac
    [ -f "$f" ] || continue
    cat "$f"
    [ "$(tail -c 2 "$f")" = "%" ] || printf '%%\n'
  done >"$dir/fortunes"
fi
record="$dir/record"
printf 'Une citation de plus\n\n\n\n' >"$dir/saisie"
printf 'NUne citation de plus\n\n\n\nQ' >"$dir/saisie-programme"
# One record as the file holds it, for the peer of ajouter.
printf '\x14\x00\x00\x00Une citation de plus\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' >"$record"

# Runs a command line, appending "wall_seconds peak_kb" to $1.
measure() {
  local out=$1 timefile start end
  shift
  [ "$pause" -gt 0 ] && sleep "$pause"
  timefile="$(mktemp)"
  start=$EPOCHREALTIME
  /usr/bin/time -f "%M" -o "$timefile" "$@" >/dev/null 2>&1 || true
  end=$EPOCHREALTIME
  echo "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }') $(tail -n 1 "$timefile")" >>"$out"
  rm -f "$timefile"
}

median() { cut -d' ' -f1 "$1" | sort -g | sed -n "$(((runs + 1) / 2))p"; }
peak() { cut -d' ' -f2 "$1" | sort -g | tail -n 1; }

work="$dir/travail"
mkdir -p "$work"
cp "$reference" "$work/citations.dat"
cp "$reference" "$work/pair.dat"
# The PEER build's collection, changed as ours is, in a directory of its own.
mkdir -p "$work/autre"
cp "$reference" "$work/autre/citations.dat"
rm -f "$work/.citations.dat.index" "$work/autre/.citations.dat.index"
for _ in $(seq "$runs"); do
  if wanted ajouter; then
    measure "$results/ajouter.ours" "$outil" --fichier "$work/citations.dat" ajouter --texte "Une citation de plus"
    measure "$results/ajouter.peer" sh -c "cat '$record' >>'$work/pair.dat'; sync"
    if [ -n "$peer_outil" ]; then
      measure "$results/ajouter-autre.ours" "$peer_outil" --fichier "$work/autre/citations.dat" ajouter --texte "Une citation de plus"
      cp "$results/ajouter.peer" "$results/ajouter-autre.peer"
    fi
  fi

  if wanted fortune; then
    cp "$reference" "$work/citations.dat"
    sync
    measure "$results/fortune.ours" "$outil" --fichier "$work/citations.dat" importer --format fortune --couper "$dir/fortunes"
    rm -f "$work/copie.dat"
    measure "$results/fortune.peer" sh -c "cp '$work/citations.dat' '$work/copie.dat' && sync '$work/copie.dat'"
    if [ -n "$peer_outil" ]; then
      cp "$reference" "$work/autre/citations.dat"
      sync
      measure "$results/fortune-autre.ours" "$peer_outil" --fichier "$work/autre/citations.dat" importer --format fortune --couper "$dir/fortunes"
      cp "$results/fortune.peer" "$results/fortune-autre.peer"
    fi
  fi

  if wanted csv; then
    rm -f "$work/nouveau.dat" "$work/copie.dat"
    sync
    measure "$results/csv.ours" "$outil" --fichier "$work/nouveau.dat" importer --format csv "$dir/recueil.csv"
    measure "$results/csv.peer" sh -c "cp '$work/nouveau.dat' '$work/copie.dat' && sync '$work/copie.dat'"
    rm -f "$work/copie.dat"
    if [ -n "$peer_outil" ]; then
      rm -f "$work/autre-nouveau.dat"
      sync
      measure "$results/csv-autre.ours" "$peer_outil" --fichier "$work/autre-nouveau.dat" importer --format csv "$dir/recueil.csv"
      cmp -s "$work/nouveau.dat" "$work/autre-nouveau.dat" || echo "csv: the PEER build wrote another file" >&2
      cp "$results/csv.peer" "$results/csv-autre.peer"
    fi
  fi

  if wanted entree; then
    rm -f "$work/nouveau.dat" "$work/copie.dat"
    sync
    measure "$results/entree.ours" sh -c "'$outil' --fichier '$work/nouveau.dat' ajouter - <'$dir/recueil.txt'"
    measure "$results/entree.peer" sh -c "cp '$work/nouveau.dat' '$work/copie.dat' && sync '$work/copie.dat'"
    rm -f "$work/copie.dat"
    if [ -n "$peer_outil" ]; then
      rm -f "$work/autre-nouveau.dat"
      sync
      measure "$results/entree-autre.ours" sh -c "'$peer_outil' --fichier '$work/autre-nouveau.dat' ajouter - <'$dir/recueil.txt'"
      cp "$results/entree.peer" "$results/entree-autre.peer"
    fi
  fi

  if wanted programme; then
    cp "$reference" "$work/citations.dat"
    sync
    measure "$results/programme.ours" sh -c "cd '$work' && '$program' <'$dir/saisie-programme'"
    measure "$results/programme.peer" sh -c "cd '$work' && cat citations.dat >/dev/null && cp citations.dat copie.dat && sync copie.dat"
    rm -f "$work/copie.dat"
    if [ -n "$peer_program" ]; then
      cp "$reference" "$work/autre/citations.dat"
      sync
      measure "$results/programme-autre.ours" sh -c "cd '$work/autre' && '$peer_program' <'$dir/saisie-programme'"
      cp "$results/programme.peer" "$results/programme-autre.peer"
    fi
  fi
done

printf '%-52s %9s %9s %7s %7s %9s\n' "median wall seconds of $runs runs (pause ${pause}s)" ours peer ratio target "peak MiB"
rows=$only
if [ -n "$peer_outil" ]; then
  for k in $only; do rows="$rows $k-autre"; done
fi
for k in $rows; do
  case $k in
    ajouter) label="ajouter / cat record >> file; sync" limit=3 ;;
    ajouter-autre) label="ajouter, PEER build / cat record >> file; sync" limit=3 ;;
    fortune) label="importer fortunes into $n / cp + sync" limit=3 ;;
    csv) label="importer csv of $n, new file / cp + sync" limit=3 ;;
    entree) label="ajouter - of the texte export of $n / cp + sync" limit=mem ;;
    programme) label="citations, one quotation, Q / cat+cp+sync" limit=1.5 ;;
    fortune-autre) label="importer fortunes, PEER build / cp + sync" limit=3 ;;
    csv-autre) label="importer csv, new file, PEER build / cp + sync" limit=3 ;;
    entree-autre) label="ajouter - of the texte export, PEER build" limit=mem ;;
    programme-autre) label="citations, one quotation, Q, PEER build" limit=1.5 ;;
  esac
  if [ "$limit" = mem ]; then
    # Judged by its memory: a stream of the input, never the input held.
    awk -v l="$label" -v o="$(median "$results/$k.ours")" -v p="$(median "$results/$k.peer")" \
      -v m="$(peak "$results/$k.ours")" \
      'BEGIN { printf "%-52s %9.4f %9.4f %7.2f %7s %9.1f %s\n", l, o, p, o / p, "", m / 1024, (m < 32768 ? "ok (< 32 MiB)" : "MISSED (< 32 MiB)") }'
    continue
  fi
  awk -v l="$label" -v o="$(median "$results/$k.ours")" -v p="$(median "$results/$k.peer")" \
    -v t="$limit" -v m="$(peak "$results/$k.ours")" \
    'BEGIN { r = o / p; printf "%-52s %9.4f %9.4f %7.2f %7s %9.1f %s\n", l, o, p, r, "<=" t, m / 1024, (r <= t ? "ok" : "MISSED") }'
done

#!/usr/bin/env bash
# citations-outil against the standard tools a user would reach for instead,
# on generated collections of 10,000 and 1,000,000 quotations: each command and
# its peer run in turn, five times each, and the medians, their ratios and the
# targets are printed. Not a test: it times, it does not judge the machine.
#   bench/outil_compare.sh BUILD_DIR DATA_DIR
# BUILD_DIR is a release build (citations-outil, bench/generer_citations);
# strfile and fortune (fortune-mod) and GNU grep are needed.
# PAIRS (some of the keys below, e.g. "hasard perime motif") and SIZES
# (e.g. 1000000) run a part only; PAUSE=15 waits that many seconds before
# every run, as a user starts a command after a while (memory handed back).
# PEER=OTHER_BUILD_DIR runs that build's citations-outil as well, in turn with
# ours and the tool, on a copy of the collection of its own (each build keeps
# the index it writes); its medians and ours over them are printed beside.
# RUNS (odd, 5 by default) is the number of runs of each.
set -euo pipefail
build="${1:?build directory}"
data="${2:?data directory}"
outil="$(realpath "$build/citations-outil")"
autre="${PEER:+$(realpath "$PEER/citations-outil")}"
generator="$(realpath "$build/bench/generer_citations")"
strfile=$(command -v strfile || echo /usr/bin/strfile)
fortune=$(command -v fortune || echo /usr/games/fortune)
runs=${RUNS:-5}
seed=1
present=raison  # a word of the generator's vocabulary
absent=zythum   # none of its words
motif='r[ae]ison'  # an expression with a class
pairs="${PAIRS:-hasard perime motif present absent compte texte json verifier supprimer modifier}"
sizes="${SIZES:-10000 1000000}"
pause="${PAUSE:-0}"
wanted() { [[ " $pairs " == *" $1 "* ]]; }
mkdir -p "$data"
data="$(realpath "$data")"
results="$(mktemp -d)"
trap 'rm -rf "$results"' EXIT
export LC_ALL=C.UTF-8

# A directory with the collection of N quotations, its texte export, its
# fortune export and that export's strfile index.
prepare() {
  local n=$1 dir="$data/outil-$1"
  mkdir -p "$dir"
  [ -s "$dir/citations.dat" ] || "$generator" "$n" "$seed" "$dir/citations.dat"
  if [ ! -s "$dir/recueil.txt" ] || [ ! -s "$dir/fortunes/recueil.dat" ]; then
    "$outil" --fichier "$dir/citations.dat" exporter --format texte >"$dir/recueil.txt"
    "$outil" --fichier "$dir/citations.dat" exporter --format json >"$dir/recueil.json"
    mkdir -p "$dir/fortunes"
    "$outil" --fichier "$dir/citations.dat" exporter --format fortune >"$dir/fortunes/recueil"
    "$strfile" -s "$dir/fortunes/recueil"
  fi
  if [ -n "$autre" ] && [ ! -s "$dir/autre/citations.dat" ]; then
    mkdir -p "$dir/autre"
    cp "$dir/citations.dat" "$dir/autre/citations.dat"
  fi
  echo "$dir"
}

# Runs a command line with its standard output to $2, appending
# "wall_seconds peak_kb" to $1.
measure() {
  local out=$1 sink=$2 timefile start end
  shift 2
  timefile="$(mktemp)"
  [ "$pause" = 0 ] || sleep "$pause"
  start=$EPOCHREALTIME
  /usr/bin/time -f "%M" -o "$timefile" "$@" >"$sink" 2>/dev/null || true
  end=$EPOCHREALTIME
  echo "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }') $(tail -n 1 "$timefile")" >>"$out"
  rm -f "$timefile"
}

# Wall time of a pipeline up to the first line of output: the command | head -n 1.
first_line() {
  local out=$1 start end
  shift
  start=$EPOCHREALTIME
  "$@" 2>/dev/null | head -n 1 >/dev/null
  end=$EPOCHREALTIME
  echo "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }') 0" >>"$out"
}

median() { cut -d' ' -f1 "$1" | sort -g | sed -n "$(((runs + 1) / 2))p"; }
peak() { cut -d' ' -f2 "$1" | sort -g | tail -n 1; }

# A pair: its name, the sinks of our command and of the peer's (grep must not
# see /dev/null: it would stop at the first match), then the names of two
# arrays holding the command's arguments after --fichier FILE (ours on
# $fichier, the PEER build's on $fichier_autre) and the peer's command line;
# they run in turn.
pair() {
  local name=$1 sink_ours=$2 sink_peer=$3
  local -n ours=$4 peer=$5
  wanted "${name%-*}" || return 0
  for _ in $(seq "$runs"); do
    measure "$results/$name.ours" "$sink_ours" "$outil" --fichier "$fichier" "${ours[@]}"
    measure "$results/$name.peer" "$sink_peer" "${peer[@]}"
    [ -z "$autre" ] || measure "$results/$name.autre" "$sink_ours" "$autre" --fichier "$fichier_autre" "${ours[@]}"
  done
}

# As pair, for a command that changes the collection: before each run, and
# untimed, the collection at $2 is copied to $3 (synced) for ours to change
# (and to $3-autre for the PEER build's), with the fresh index every save and
# whole reading leaves beside it (unless STALE=1), and the peer's copy of it,
# at $4, removed.
pair_fresh() {
  local name=$1 source=$2 work=$3 copy=$4
  local -n ours=$5 peer=$6
  wanted "${name%-*}" || return 0
  for _ in $(seq "$runs"); do
    cp "$source" "$work" && sync "$work"
    [ "${STALE:-0}" = 1 ] || "$outil" --fichier "$work" verifier >/dev/null
    if [ -n "$autre" ]; then
      cp "$source" "$work-autre" && sync "$work-autre"
      [ "${STALE:-0}" = 1 ] || "$autre" --fichier "$work-autre" verifier >/dev/null
    fi
    rm -f "$copy"
    measure "$results/$name.ours" /dev/null "$outil" --fichier "$work" "${ours[@]}"
    measure "$results/$name.peer" /dev/null "${peer[@]}"
    [ -z "$autre" ] || measure "$results/$name.autre" /dev/null "$autre" --fichier "$work-autre" "${ours[@]}"
  done
  rm -f "$work" "$work-autre" "$copy"
}

rows=()
row() { rows+=("$1|$2|$3|$4|$5"); }  # label|ours|peer|limit|PEER build's

bench_size() {
  local n=$1 dir
  dir=$(prepare "$n")
  local f="$dir/citations.dat" sink="$results/sortie"
  local fichier="$f" fichier_autre="$dir/autre/citations.dat"
  local a b
  # A whole reading leaves the index of the file: hasard then reads one
  # stretch of it. A touch, as another writer's would, makes that index
  # stale, and hasard walks the file as it did without one.
  "$outil" --fichier "$f" verifier >/dev/null
  [ -z "$autre" ] || "$autre" --fichier "$fichier_autre" verifier >/dev/null
  a=(hasard) b=("$fortune" "$dir/fortunes/recueil")
  pair "hasard-$n" /dev/null /dev/null a b
  touch "$f"
  [ -z "$autre" ] || touch "$fichier_autre"
  pair "perime-$n" /dev/null /dev/null a b
  "$outil" --fichier "$f" verifier >/dev/null
  [ -z "$autre" ] || "$autre" --fichier "$fichier_autre" verifier >/dev/null
  a=(chercher --motif "$motif") b=(grep -Eic "$motif" "$dir/recueil.txt")
  pair "motif-$n" /dev/null "$sink" a b
  a=(chercher $present) b=(grep -ic $present "$dir/recueil.txt")
  pair "present-$n" /dev/null "$sink" a b
  a=(chercher $absent) b=(grep -ic $absent "$dir/recueil.txt")
  pair "absent-$n" /dev/null "$sink" a b
  a=(chercher --compter $present) b=(grep -ic $present "$dir/recueil.txt")
  pair "compte-$n" "$sink" "$sink" a b
  a=(exporter --format texte) b=(cat "$dir/recueil.txt")
  pair "texte-$n" /dev/null /dev/null a b
  a=(exporter --format json) b=(cat "$dir/recueil.json")
  pair "json-$n" /dev/null /dev/null a b
  a=(verifier) b=(cat "$f")
  pair "verifier-$n" /dev/null /dev/null a b
  # A change to one quotation against copying the file and syncing the copy.
  local w="$dir/travail.dat" c="$dir/copie.dat"
  b=(sh -c 'cp "$1" "$2" && sync "$2"' sh "$f" "$c")
  a=(supprimer 5 --oui)
  pair_fresh "supprimer-$n" "$f" "$w" "$c" a b
  a=(modifier 5 --texte T)
  pair_fresh "modifier-$n" "$f" "$w" "$c" a b
  if [ -z "${PAIRS:-}" ]; then
    for _ in $(seq "$runs"); do
      first_line "$results/premiere-$n" "$outil" --fichier "$f" exporter --format texte
      [ -z "$autre" ] || first_line "$results/premiere-$n.autre" "$autre" --fichier "$fichier_autre" exporter --format texte
    done
  fi
  local label
  for k in $pairs; do
    case $k in
      hasard) label="hasard, fresh index / fortune" ;;
      perime) label="hasard, stale index / fortune" ;;
      motif) label="chercher --motif $motif / grep -Eic" ;;
      present) label="chercher $present / grep -ic" ;;
      absent) label="chercher $absent / grep -ic" ;;
      compte) label="chercher --compter $present / grep -ic" ;;
      texte) label="exporter texte / cat of it" ;;
      json) label="exporter json / cat of it" ;;
      verifier) label="verifier / cat citations.dat" ;;
      supprimer) label="supprimer 5 --oui / cp + sync" ;;
      modifier) label="modifier 5 --texte T / cp + sync" ;;
    esac
    local limit
    case $k in
      hasard) limit=$([ "$n" -le 10000 ] && echo 1.5 || echo 2) ;;
      perime) limit=10 ;;
      present | absent | compte | verifier | motif) limit=2 ;;
      texte) limit=3 ;;
      json) limit=4 ;;
      supprimer | modifier) limit=1.5 ;;
    esac
    row "$label, $n" "$(median "$results/$k-$n.ours")" "$(median "$results/$k-$n.peer")" "$limit" \
      "$([ -z "$autre" ] || median "$results/$k-$n.autre")"
  done
}

for n in $sizes; do bench_size "$n"; done

printf '%-46s %9s %9s %7s %7s' "median wall seconds of $runs runs" ours peer ratio target
[ -z "$autre" ] && echo || printf '       %9s %7s %7s\n' PEER "its r." "ours/it"
missed=0
for r in "${rows[@]}"; do
  IFS='|' read -r label ours peer limit other <<<"$r"
  verdict=$(awk -v o="$ours" -v p="$peer" -v l="$limit" 'BEGIN { r = o / p; printf "%7.2f %7s %-6s", r, "<=" l, (r <= l ? "ok" : "MISSED") }')
  [[ $verdict == *MISSED ]] && missed=1
  printf '%-46s %9.4f %9.4f %s' "$label" "$ours" "$peer" "$verdict"
  if [ -z "$other" ]; then
    echo
  else
    awk -v o="$ours" -v p="$peer" -v a="$other" 'BEGIN { printf " %9.4f %7.2f %7.2f\n", a, a / p, o / a }'
  fi
done
[ -z "${PAIRS:-}${SIZES:-}" ] || exit $missed
first=$(median "$results/premiere-1000000")
awk -v f="$first" 'BEGIN { printf "%-46s %9.4f %9s %7s %7s %s\n", "exporter texte | head -1, 1000000", f, "", "", "<0.050", (f < 0.05 ? "ok" : "MISSED") }'
awk -v f="$first" 'BEGIN { exit !(f >= 0.05) }' && missed=1
[ -z "$autre" ] || awk -v f="$(median "$results/premiere-1000000.autre")" 'BEGIN { printf "%-46s %9.4f\n", "  PEER build, exporter texte | head -1", f }'
peak_kb=0
for file in "$results"/*-1000000.ours; do
  p=$(peak "$file")
  [ "$p" -gt "$peak_kb" ] && peak_kb=$p
done
awk -v k="$peak_kb" 'BEGIN { printf "%-46s %9.1f MiB  (target < 32 MiB) %s\n", "peak resident memory of any command, 1000000", k / 1024, (k < 32768 ? "ok" : "MISSED") }'
[ "$peak_kb" -lt 32768 ] || missed=1
exit $missed

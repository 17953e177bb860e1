#!/usr/bin/env bash
# One entry of an import whose text is SIZE_MIB mebibytes (512 unless told),
# in each format the tool reads in windows: a CSV line, a fortune entry, a
# JSON line, a quotation of the texte form (imported, and given to
# ajouter -), followed by a short entry. Each is imported into a new file
# (--couper where the format has it, else refused as too long) RUNS times
# (3 unless told); the median time and the peak resident memory are printed.
# PEER=OTHER_BUILD_DIR runs that build's citations-outil in turn with ours.
# Not a test: it times, it does not judge the machine.
#   bench/longue_compare.sh BUILD_DIR DATA_DIR
set -euo pipefail
build="${1:?build directory}"
data="${2:?data directory}"
outil="$(realpath "$build/citations-outil")"
peer_outil=""
[ -n "${PEER:-}" ] && peer_outil="$(realpath "$PEER/citations-outil")"
size_mib=${SIZE_MIB:-512}
runs=${RUNS:-3}
mkdir -p "$data"
data="$(realpath "$data")/longue"
mkdir -p "$data"
results="$(mktemp -d)"
trap 'rm -rf "$results" "$data/entree"' EXIT
export LC_ALL=C.UTF-8

# SIZE_MIB mebibytes of "a", between the bytes before and after them.
entree() {
  {
    printf '%b' "$1"
    head -c "$((size_mib << 20))" /dev/zero | tr '\0' a
    printf '%b' "$2"
  } >"$data/entree"
}

measure() {
  local out=$1 timefile start end
  shift
  timefile="$(mktemp)"
  rm -f "$data/nouveau.dat"
  start=$EPOCHREALTIME
  /usr/bin/time -f "%M" -o "$timefile" "$@" >/dev/null 2>&1 || true
  end=$EPOCHREALTIME
  echo "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }') $(tail -n 1 "$timefile")" >>"$out"
  rm -f "$timefile"
}

median() { cut -d' ' -f1 "$1" | sort -g | sed -n "$(((runs + 1) / 2))p"; }
peak() { cut -d' ' -f2 "$1" | sort -g | tail -n 1; }

# name, bytes before, bytes after, then the command's words after citations-outil
cases=(
  "csv|texte,opus,page\\n\"|\",o,1\\ncourte,o,2\\n|importer --format csv --couper"
  "fortune|%\\n|\\n\\t-- Hugo, p. 12\\n%\\ncourte\\n%\\n|importer --format fortune --couper"
  "json|{\"texte\":\"|\",\"page\":3}\\n{\"texte\":\"courte\"}\\n|importer --format json --couper"
  "texte|\"|\"\\nOpus : o\\nPage : 1\\nClefs : \\n\\n\"courte\"\\nOpus : \\nPage : 2\\nClefs : \\n|importer --format texte --ignorer-invalides"
  "ajouter|\"|\"\\nOpus : o\\nPage : 1\\nClefs : \\n\\n\"courte\"\\nOpus : \\nPage : 2\\nClefs : \\n|ajouter -"
)
printf '%-8s %12s %12s' "" "time (s)" "peak (KiB)"
[ -n "$peer_outil" ] && printf ' %12s %12s' "peer time" "peer peak"
printf '\n'
for c in "${cases[@]}"; do
  IFS='|' read -r name before after words <<<"$c"
  entree "$before" "$after"
  read -ra args <<<"$words"
  for _ in $(seq "$runs"); do
    for who in ours peer; do
      exe=$outil
      if [ "$who" = peer ]; then
        [ -n "$peer_outil" ] || continue
        exe=$peer_outil
      fi
      if [ "$name" = ajouter ]; then
        measure "$results/$name.$who" sh -c '"$@" <"$0"' "$data/entree" "$exe" --fichier "$data/nouveau.dat" "${args[@]}"
      else
        measure "$results/$name.$who" "$exe" --fichier "$data/nouveau.dat" "${args[@]}" "$data/entree"
      fi
    done
  done
  printf '%-8s %12s %12s' "$name" "$(median "$results/$name.ours")" "$(peak "$results/$name.ours")"
  [ -n "$peer_outil" ] && printf ' %12s %12s' "$(median "$results/$name.peer")" "$(peak "$results/$name.peer")"
  printf '\n'
done

#!/usr/bin/env bash
# doublons on two generated collections of N quotations (1,000,000 unless
# said otherwise), one of distinct texts and one of N/200 texts copied 200
# times each: wall time and peak resident memory of each form, beside an
# earlier build's when given, and the memory against its bound, 64 MiB and
# 16 bytes a quotation. Not a test: it measures, it does not judge the machine.
#   bench/doublons_compare.sh BUILD_DIR DATA_DIR [EARLIER_CITATIONS_OUTIL]
set -euo pipefail
build="${1:?build directory}"
data="${2:?data directory}"
earlier="${3:-}"
n="${N:-1000000}"
outil="$(realpath "$build/citations-outil")"
generator="$(realpath "$build/bench/generer_citations")"
mkdir -p "$data"
export LC_ALL=C.UTF-8

# "seconds peak_KiB" of one run, its output thrown away.
measure() {
  local t
  t="$(mktemp)"
  /usr/bin/time -f "%e %M" -o "$t" "$@" >/dev/null 2>&1 || true
  tail -n 1 "$t"
  rm -f "$t"
}
peaks="$(mktemp)"
trap 'rm -f "$peaks" "$data/travail.dat"' EXIT
row() {
  local label=$1 r
  shift
  r=$(measure "$@")
  awk -v l="$label" -v s="${r% *}" -v k="${r#* }" 'BEGIN { printf "%-44s %8.2f %10.1f\n", l, s, k / 1024 }'
  echo "${r#* }" >>"$peaks"
}

distinct="$data/distinctes-$n.dat"
copies="$data/copies-$n.dat"
[ -s "$distinct" ] || "$generator" "$n" 1 "$distinct"
if [ ! -s "$copies" ]; then
  # The records of N/200 quotations 200 times over, under the count of them all.
  "$generator" $((n / 200)) 1 "$data/groupes.dat"
  python3 - "$data/groupes.dat" "$copies" <<'PY'
import struct, sys
corps = open(sys.argv[1], "rb").read()
n = struct.unpack("<i", corps[:4])[0]
with open(sys.argv[2], "wb") as f:
    f.write(struct.pack("<i", n * 200))
    for _ in range(200):
        f.write(corps[4:])
PY
  rm -f "$data/groupes.dat"
fi

: >"$peaks"
for f in "$distinct" "$copies"; do
  printf '%-44s %8s %10s\n' "$(basename "$f")" seconds "peak MiB"
  [ -z "$earlier" ] || row "  earlier build: doublons (every copy)" "$earlier" --fichier "$f" doublons
  : >"$peaks"
  row "  doublons (a line per group)" "$outil" --fichier "$f" doublons --couleur jamais
  row "  doublons --compter" "$outil" --fichier "$f" doublons --compter
  row "  doublons --complet" "$outil" --fichier "$f" doublons --complet --couleur jamais
  cp "$f" "$data/travail.dat"
  row "  doublons --supprimer --oui (a copy)" "$outil" --fichier "$data/travail.dat" doublons --supprimer --oui
  echo "  left: $("$outil" --fichier "$data/travail.dat" verifier)"
  peak=$(sort -g "$peaks" | tail -n 1)
  awk -v k="$peak" -v n="$n" 'BEGIN { b = 64 * 1024 + 16 * n / 1024; printf "  %-42s %8s %10.1f  (bound %.1f MiB) %s\n", "peak of ours", "", k / 1024, b / 1024, (k <= b ? "ok" : "MISSED") }'
done

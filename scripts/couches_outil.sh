#!/usr/bin/env bash
# The folders of citations-outil are layers: a file includes its own folder
# and the layers below it, never one above nor one beside it, and the folders
# never include each other round in a loop. The other libraries of src/ use
# nothing of outil. Reads the #include "outil/..." lines; run by ctest.
#   scripts/couches_outil.sh [SRC_DIR]
set -euo pipefail
src="${1:-$(dirname "$0")/../src}"
outil="$src/outil"

# From the top down; the folders on one line are one layer. "." is the top:
# main, the command table and line, the help and the completions.
couches=(
  "."
  "commandes"
  "commun"
  "recherche formats fusion"
  "sortie"
)
declare -A rang
for i in "${!couches[@]}"; do
  for dossier in ${couches[$i]}; do rang[$dossier]=$i; done
done

fautes=0
faute() {
  echo "$1" >&2
  fautes=$((fautes + 1))
}

# "commun/sortie.hpp" -> "commun"; "table.hpp" -> ".".
dossier_de() {
  case "$1" in
    */*) echo "${1%%/*}" ;;
    *) echo "." ;;
  esac
}

aretes="$(mktemp)"
trap 'rm -f "$aretes"' EXIT

while IFS= read -r -d '' fichier; do
  chemin="${fichier#"$outil"/}"
  de="$(dossier_de "$chemin")"
  if [[ -z "${rang[$de]+x}" ]]; then
    faute "$chemin: folder $de/ is in no layer of scripts/couches_outil.sh"
    continue
  fi
  n=0
  while IFS= read -r ligne; do
    n=$((n + 1))
    [[ "$ligne" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"outil/([^\"]+)\" ]] || continue
    cible="${BASH_REMATCH[1]}"
    vers="$(dossier_de "$cible")"
    if [[ ! -f "$outil/$cible" ]]; then
      faute "$chemin:$n: includes outil/$cible, which does not exist"
      continue
    fi
    [[ "$vers" == "$de" ]] && continue
    echo "$de $vers" >>"$aretes"
    if [[ -z "${rang[$vers]+x}" ]]; then
      faute "$chemin:$n: includes outil/$cible, whose folder $vers/ is in no layer"
    elif ((rang[$vers] < rang[$de])); then
      faute "$chemin:$n: includes outil/$cible, a layer above $de/"
    elif ((rang[$vers] == rang[$de])); then
      faute "$chemin:$n: includes outil/$cible, beside $de/ in its layer"
    fi
  done <"$fichier"
done < <(find "$outil" -type f \( -name '*.cpp' -o -name '*.hpp' \) -print0 | sort -z)

# The layers above forbid any loop; this names one should the table be wrong.
if ! sort -u "$aretes" | tsort >/dev/null 2>"$aretes.tsort"; then
  faute "the folders of outil include each other in a loop: $(grep -v 'input contains a loop' \
    "$aretes.tsort" | sed 's/^tsort: //' | tr '\n' ' ')"
fi
rm -f "$aretes.tsort"

while IFS= read -r trouve; do
  faute "${trouve#"$src"/}: outil is used by no other library"
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"outil/' "$src" \
  --include='*.cpp' --include='*.hpp' | grep -v "^$outil/" | cut -d: -f1,2 || true)

if ((fautes > 0)); then
  echo "couches_outil: $fautes include(s) against the layers" >&2
  exit 1
fi
echo "couches_outil: every include of outil follows its layers"

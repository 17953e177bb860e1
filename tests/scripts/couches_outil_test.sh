#!/usr/bin/env bash
# scripts/couches_outil.sh on a small tree laid out as outil is: quiet and
# successful when every include goes down; then, one planted include at a
# time, a failure that names the file, its line and what is wrong.
set -euo pipefail
script=$1/scripts/couches_outil.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# One file per layer, each including the one below; a library beside outil.
src="$work/src"
mkdir -p "$src"/outil/{commandes,commun,recherche,formats,fusion,sortie} "$src/storage"
cat >"$src/outil/table.hpp" <<'EOF'
#include "outil/commandes/contexte.hpp"
EOF
echo '#include "outil/commun/messages.hpp"' >"$src/outil/commandes/contexte.hpp"
echo '#include "outil/formats/format.hpp"' >"$src/outil/commun/messages.hpp"
echo '#include "outil/sortie/sortie.hpp"' >"$src/outil/formats/format.hpp"
echo '#include "outil/sortie/sortie.hpp"' >"$src/outil/recherche/recherche.hpp"
echo '#include "outil/sortie/sortie.hpp"' >"$src/outil/fusion/fusion.hpp"
echo '#include "storage/lecteur.hpp"' >"$src/outil/sortie/sortie.hpp"
echo '#include "outil/sortie/sortie.hpp"' >"$src/outil/sortie/sortie.cpp"
echo "// the reader" >"$src/storage/lecteur.hpp"

out=$("$script" "$src" 2>&1) || fail "a sound tree refused: $out"

# file | line planted | what the message must say
cas=(
  "commun/messages.hpp|#include \"outil/commandes/contexte.hpp\"|commun/messages.hpp:2: includes outil/commandes/contexte.hpp, a layer above commun/"
  "recherche/recherche.hpp|#include \"outil/table.hpp\"|recherche/recherche.hpp:2: includes outil/table.hpp, a layer above recherche/"
  "formats/format.hpp|  #  include \"outil/recherche/recherche.hpp\"|formats/format.hpp:2: includes outil/recherche/recherche.hpp, beside formats/ in its layer"
  "fusion/fusion.hpp|#include \"outil/formats/format.hpp\"|beside fusion/ in its layer"
  "sortie/sortie.cpp|#include \"outil/commun/messages.hpp\"|sortie/sortie.cpp:2: includes outil/commun/messages.hpp, a layer above sortie/"
  "commun/messages.hpp|#include \"outil/commun/absent.hpp\"|includes outil/commun/absent.hpp, which does not exist"
  "nouveau/piece.hpp|#include \"outil/sortie/sortie.hpp\"|folder nouveau/ is in no layer"
  "../storage/lecteur.hpp|#include \"outil/sortie/sortie.hpp\"|storage/lecteur.hpp:2: outil is used by no other library"
)
for ligne in "${cas[@]}"; do
  IFS='|' read -r fichier include attendu <<<"$ligne"
  cible="$src/outil/$fichier"
  mkdir -p "$(dirname "$cible")"
  [[ -f "$cible" ]] || echo "// a new file" >"$cible"
  cp "$cible" "$work/avant"
  echo "$include" >>"$cible"
  if out=$("$script" "$src" 2>&1); then fail "$fichier with $include accepted: $out"; fi
  grep -qF -- "$attendu" <<<"$out" || fail "$fichier with $include: wanted « $attendu », got: $out"
  if [[ "$(cat "$work/avant")" == "// a new file" ]]; then rm "$cible"; else mv "$work/avant" "$cible"; fi
  out=$("$script" "$src" 2>&1) || fail "the tree not sound again after $fichier: $out"
done

# An include up a layer closes a loop between two folders, named as such.
echo '#include "outil/commandes/contexte.hpp"' >>"$src/outil/commun/messages.hpp"
out=$("$script" "$src" 2>&1) && fail "a loop commandes <-> commun accepted: $out"
grep -q "include each other in a loop: commandes commun" <<<"$out" || fail "the loop not named: $out"
echo "couches_outil: every planted include refused"

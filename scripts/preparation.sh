#!/usr/bin/env bash
# Makes sure the Debian packages a step needs are installed: as root it
# installs what is missing, otherwise it prints the one line to run and fails.
# Usage: scripts/preparation.sh construction|tests|fuzz|ci
# It runs before every make target, so it asks dpkg once and says nothing
# when everything is there.
set -euo pipefail

construction=(cmake ninja-build g++ libgtest-dev libbenchmark-dev libicu-dev libsimdjson-dev
  libsqlite3-dev pkg-config)
# fortune-mod and fortunes: strfile and fortune read the exports back, and the
# import is tried on every fortune file Debian ships; acl: the save keeps ACLs;
# git: a collection kept in a repository, merged by fusionner; zsh and fish:
# the completions generated for them are loaded by the shells themselves;
# chromium: the exported web page is loaded, searched and pictured headless.
tests=(fortune-mod fortunes acl jq tmux python3 valgrind git zsh fish chromium)
# The fuzzers are built with clang and its libFuzzer runtime.
fuzz=(clang-14 libclang-rt-14-dev)
# The gates of .ci/run: the formatter and the static analyser.
verifications=(clang-format clang-tidy)

case "${1:-construction}" in
  construction) wanted=("${construction[@]}") ;;
  tests) wanted=("${construction[@]}" "${tests[@]}") ;;
  fuzz) wanted=("${construction[@]}" "${fuzz[@]}") ;;
  ci) wanted=("${construction[@]}" "${tests[@]}" "${fuzz[@]}" "${verifications[@]}") ;;
  *)
    echo "usage : $0 construction|tests|fuzz|ci" >&2
    exit 2
    ;;
esac

# A package dpkg has never heard of is missing as well: its line is absent.
installed=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${wanted[@]}" 2>/dev/null || true)
missing=()
for package in "${wanted[@]}"; do
  grep -qx "$package ii *" <<<"$installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Paquets Debian manquants : ${missing[*]}" >&2
  echo "Installez-les puis relancez :" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "Installation des paquets Debian manquants : ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs into a scratch DESTDIR and builds the Debian package, then runs what
# each one holds the way a user would: a piped session and the manual page.
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# A piped session quits at once; the menu and the credit line must come out.
check_runs() {
  local binary=$1 dir
  dir=$(mktemp -d -p "$work")
  out=$(cd "$dir" && printf 'Q' | "$binary") || fail "$binary exited with $?"
  grep -q -- '(Q)uitter' <<<"$out" || fail "$binary printed no menu: $out"
  grep -q 'écrit par' <<<"$out" || fail "$binary printed no credit line: $out"
}

# The tool answers for its version.
check_tool() {
  out=$("$1" --version) || fail "$1 exited with $?"
  [ "$out" = "citations-outil 1.0.0" ] || fail "$1 printed: $out"
}

# The manual pages render without a single warning.
for manual in citations.1 citations-outil.1; do
  warnings=$(groff -t -man -ww -z "$source/man/$manual" 2>&1)
  [ -z "$warnings" ] || fail "groff warns on $manual: $warnings"
  warnings=$(MANWIDTH=80 man -l "$source/man/$manual" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man warns on $manual: $warnings"
done

# Install into a DESTDIR.
DESTDIR="$work/root" cmake --install "$build" --prefix /usr >/dev/null
check_runs "$work/root/usr/bin/citations"
check_tool "$work/root/usr/bin/citations-outil"
# The completion answers for both commands.
for name in citations citations-outil; do
  file="$work/root/usr/share/bash-completion/completions/$name"
  [ -f "$file" ] || fail "no completion installed for $name"
  words=$(bash -c 'source "$1"; COMP_WORDS=("$2" --); COMP_CWORD=1; "$3"; echo "${COMPREPLY[*]}"' \
    _ "$file" "$name" "$( [ "$name" = citations ] && echo _citations || echo _citations_outil)")
  grep -q -- '--help' <<<"$words" || fail "completion of $name offers: $words"
done
# zsh and fish find theirs where their packages look.
for f in zsh/vendor-completions/_citations-outil fish/vendor_completions.d/citations-outil.fish \
  fish/vendor_completions.d/citations.fish; do
  [ -s "$work/root/usr/share/$f" ] || fail "no completion installed at $f"
done
# Under a local prefix, where each shell looks by itself: zsh's default fpath
# holds /usr/local/share/zsh/site-functions, fish reads the user's own
# ~/.local/share/fish/vendor_completions.d, and PREFIX/share/fish/... once
# XDG_DATA_DIRS names PREFIX/share.
DESTDIR="$work/local" cmake --install "$build" --prefix /usr/local >/dev/null
zsh_dir=/usr/local/share/zsh/site-functions
[ -s "$work/local$zsh_dir/_citations-outil" ] || fail "no zsh completion in $zsh_dir"
zsh -fc 'print -l $fpath' | grep -qx "$zsh_dir" || fail "zsh does not look in $zsh_dir"
[ ! -e "$work/local/usr/local/share/zsh/vendor-completions" ] || fail "zsh's package place used"
fish_dir="$work/local/usr/local/share/fish/vendor_completions.d"
[ -s "$fish_dir/citations-outil.fish" ] || fail "no fish completion in $fish_dir"
XDG_DATA_DIRS="$work/local/usr/local/share" fish -c 'contains -- $argv[1] $fish_complete_path' \
  "$fish_dir" || fail "fish does not look in $fish_dir"
mkdir -p "$work/home"
cmake --install "$build" --prefix "$work/home/.local" >/dev/null
env -u XDG_DATA_DIRS -u XDG_DATA_HOME HOME="$work/home" fish -c \
  'contains -- $argv[1] $fish_complete_path' "$work/home/.local/share/fish/vendor_completions.d" ||
  fail "fish does not look in ~/.local/share/fish/vendor_completions.d"

for name in citations citations-outil; do
  page=$(MANPATH="$work/root/usr/share/man" man -w "$name")
  [ "$page" = "$work/root/usr/share/man/man1/$name.1" ] || fail "man finds $page"
done

# The package: its contents, its description, and the program it carries.
(cd "$build" && cpack -G DEB -B "$work/pkg" >/dev/null)
deb=$(ls "$work"/pkg/*.deb)
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/citations ./usr/bin/citations-outil ./usr/share/man/man1/citations.1 \
  ./usr/share/man/man1/citations-outil.1 ./usr/share/doc/citations/copyright \
  ./usr/share/bash-completion/completions/citations \
  ./usr/share/bash-completion/completions/citations-outil \
  ./usr/share/zsh/vendor-completions/_citations-outil \
  ./usr/share/fish/vendor_completions.d/citations-outil.fish; do
  grep -q " $f\$" <<<"$contents" || fail "package lacks $f"
done
[ "$(dpkg-deb -f "$deb" Package)" = citations ] || fail "wrong package name"
description=$(dpkg-deb -f "$deb" Description)
grep -q 'recueil' <<<"$description" || fail "no French description"
grep -q 'quotation' <<<"$description" || fail "no English description"
dpkg -x "$deb" "$work/x"
check_runs "$work/x/usr/bin/citations"
check_tool "$work/x/usr/bin/citations-outil"
echo "install and package: ok"

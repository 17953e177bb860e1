#!/bin/sh
# The system calls of the program's save of one typed quotation, after its
# exclusive lock: the append under its journal, then the index beside the
# file (a cache, written after the commit). Memory calls (brk, mmap) apart.
#   bench/appels_ajout.sh [build/debug/citations]
set -eu
BIN=$(realpath "${1:-build/debug/citations}")
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
cd "$D"
export XDG_STATE_HOME="$D/etat"
printf 'Nun\nopus\n1\nclef\nNdeux\nopus\n2\nclef\nQ' | "$BIN" >/dev/null 2>&1
printf 'Ntrois\nopus\n3\nclef\nQ' | strace -f -o "$D/trace" "$BIN" >/dev/null 2>&1
# From the lock to the close of the collection's descriptor (3).
awk '/flock\(3, LOCK_EX/ {on=1; next} on && /^[0-9]+ +close\(3\)/ {print; exit} on' "$D/trace" |
  sed 's/^[0-9]* *//' | grep -v '^brk\|^mmap\|^munmap' >"$D/apres"
# The append ends with the journal's removal, its directory's fsync and three closes.
awk '/unlinkat\(.*journal/ && !i {i=NR + 4} END {print "append: " i ", index and close: " NR - i}' "$D/apres"
grep -c 'getdents\|opendir' "$D/apres" | sed 's/^/directory reads: /' || true
cat "$D/apres"

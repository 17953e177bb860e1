#!/usr/bin/env bash
# scripts/preparation.sh against stand-ins for dpkg-query and apt-get: silent
# when nothing is missing; as root, one update then one install of exactly
# what is missing; otherwise the one apt-get line and a failure.
set -euo pipefail
script=$1/scripts/preparation.sh
work=$(mktemp -d)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# dpkg-query knows every package but those listed in $work/absents.
mkdir "$work/bin"
cat >"$work/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
shift 2  # -W -f=FORMAT
for p in "$@"; do
  grep -qx "$p" "$(dirname "$0")/../absents" 2>/dev/null || echo "$p ii "
done
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "$*" >>"$(dirname "$0")/../apt.log"
STUB
chmod 755 "$work/bin/dpkg-query" "$work/bin/apt-get"
export PATH="$work/bin:$PATH"

: >"$work/absents"
out=$("$script" tests 2>&1) || fail "nothing missing, yet it failed: $out"
[ -z "$out" ] || fail "nothing missing, yet it said: $out"
[ ! -e "$work/apt.log" ] || fail "nothing missing, yet apt-get ran"

printf 'fortune-mod\nlibsimdjson-dev\n' >"$work/absents"
if [ "$(id -u)" -eq 0 ]; then
  "$script" tests >/dev/null 2>&1 || fail "as root it failed"
  [ "$(sed -n 1p "$work/apt.log")" = "update -q" ] || fail "no update first: $(cat "$work/apt.log")"
  grep -q -- "install -y -q --no-install-recommends libsimdjson-dev fortune-mod$" "$work/apt.log" ||
    fail "wrong install: $(cat "$work/apt.log")"
  [ "$(wc -l <"$work/apt.log")" -eq 2 ] || fail "apt-get ran more than twice"
  rm "$work/apt.log"
  # The same check for someone who may not install.
  run_as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups env PATH="$PATH" "$@"; }
else
  run_as_user() { "$@"; }
fi
if out=$(run_as_user "$script" construction 2>&1); then fail "a user with a missing package passed"; fi
grep -qx "  sudo apt-get install libsimdjson-dev" <<<"$out" || fail "no apt-get line: $out"
[ ! -e "$work/apt.log" ] || fail "a user ran apt-get"
if "$script" nimporte 2>/dev/null; then fail "an unknown step passed"; fi
echo "ok"

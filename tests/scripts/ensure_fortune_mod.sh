#!/usr/bin/env bash
# The exports are checked against strfile and fortune (Debian package fortune-mod);
# install it when it is missing and this machine may do so.
set -euo pipefail
if [ -x /usr/bin/strfile ] && [ -x /usr/games/fortune ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "fortune-mod is missing: install it (apt-get install fortune-mod)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get install -y fortune-mod >/dev/null 2>&1 || { apt-get update >/dev/null && apt-get install -y fortune-mod >/dev/null; }
[ -x /usr/bin/strfile ] && [ -x /usr/games/fortune ]

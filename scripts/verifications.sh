#!/usr/bin/env bash
# The two source gates: clang-format finds nothing to change, and clang-tidy
# (the repository's .clang-tidy) finds nothing in the project's own sources.
# Needs the debug build's compile_commands.json: run after `make build`.
#   scripts/verifications.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/debug}"

mapfile -t sources < <(git ls-files '*.cpp' '*.hpp')
clang-format --dry-run -Werror "${sources[@]}"
echo "clang-format: ${#sources[@]} files as formatted"

mapfile -t units < <(git ls-files 'src/*.cpp')
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
printf '%s\n' "${units[@]}" |
  xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet >"$log" 2>&1 || true
if grep -E 'warning:|error:' "$log"; then
  echo "clang-tidy: findings above" >&2
  exit 1
fi
echo "clang-tidy: ${#units[@]} files without a finding"

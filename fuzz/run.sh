#!/usr/bin/env bash
# Runs every fuzz target of build/fuzz for SECONDS each (default 60), starting
# from its committed seed corpus; fails on the first finding. New inputs go to
# build/fuzz/corpus so that the committed corpus stays small; a crashing input
# is kept under build/fuzz/artifacts.
#   fuzz/run.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
build=build/fuzz
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
mkdir -p "$build/artifacts"
# The loader's target writes and saves a file per input: keep that off the disk.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
status=0
for target in "${targets[@]}"; do
  name="${target%_fuzz}"
  work="$build/corpus/$name"
  mkdir -p "$work"
  echo "== $target: ${seconds} s"
  start=$SECONDS
  if ! ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=4096 -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" \
    "$work" "fuzz/corpus/$name" >"$build/$name.log" 2>&1; then
    echo "!! $target: finding after $((SECONDS - start)) s, see $build/$name.log"
    grep -E "ERROR|SUMMARY|runtime error|expected|Test unit written" "$build/$name.log" | head -20 || true
    status=1
  else
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$build/$name.log" | tr '\n' ' '
    echo
  fi
done
exit $status

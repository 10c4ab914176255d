#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for SECONDS each, one after the other, each on a working
# corpus seeded from reliability/corpus/<target>. Crashes, leaks and slow inputs land in
# <build>/artifacts; the figures of each run are printed at the end and kept in <build>/logs.
set -uo pipefail
build=${1:?usage: run-fuzz.sh BUILD SECONDS [TARGET...]}
seconds=${2:?usage: run-fuzz.sh BUILD SECONDS [TARGET...]}
shift 2
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_settings_file fuzz_identifiers fuzz_home_screen)
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$build/artifacts" "$build/logs"

declare -A max_len=([fuzz_settings_file]=65536 [fuzz_identifiers]=8192 [fuzz_home_screen]=8192)
status=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  cp -n "$here/corpus/$target"/* "$corpus"/ 2>/dev/null || true
  log="$build/logs/$target.log"
  # The device folders live here; a crashed run cannot remove its own, so this does.
  device_parent=$(mktemp -d "$( [ -w /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/orvessa-fuzz-run-XXXXXX")
  echo "== $target: ${seconds}s"
  # Leaks are checked at every input's end (-detect_leaks=1 is the default with AddressSanitizer),
  # except the Objective-C runtime's own, described in lsan.supp.
  ORVESSA_FUZZ_TMP="$device_parent" ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 LSAN_OPTIONS=suppressions="$here/lsan.supp" \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/$target" -max_total_time="$seconds" -max_len="${max_len[$target]:-8192}" -rss_limit_mb=4096 \
    -timeout=30 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" "$corpus" >"$log" 2>&1
  rc=$?
  rm -rf "$device_parent"
  grep -E "^Done [0-9]+ runs|stat::number_of_executed_units|stat::peak_rss_mb|ERROR:|SUMMARY:" "$log" | sed 's/^/   /'
  if [ $rc -ne 0 ]; then
    echo "   $target FAILED (exit $rc), see $log and $build/artifacts"
    status=1
  fi
done
exit $status

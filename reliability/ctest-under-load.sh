#!/usr/bin/env bash
# Runs the whole ctest suite ROUNDS times in a row while BUSY loops keep the processors busy, then
# looks for processes of the project's that a test left behind. Prints one line per round and a
# closing line; exit 1 when any round failed or anything was left running.
#   reliability/ctest-under-load.sh BUILD [ROUNDS=20] [BUSY=2]
set -uo pipefail
build=${1:?usage: ctest-under-load.sh BUILD [ROUNDS] [BUSY]}
rounds=${2:-20}
busy=${3:-2}
logs="$build/under-load"
mkdir -p "$logs"

loops=()
for _ in $(seq 1 "$busy"); do
  (while :; do :; done) &
  loops+=($!)
done
trap 'kill "${loops[@]}" 2>/dev/null' EXIT

# What belongs to this checkout: the build's programs, and node running its browser tests.
build_dir=$(cd "$build" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
leftovers() {
  pgrep -a -f "$build_dir/(orvessa|fuzz_)|$source_dir/tests/browser/" | grep -v -e pgrep -e ctest-under-load
}
before=$(leftovers | wc -l)

failed_rounds=0
for round in $(seq 1 "$rounds"); do
  start=$(date +%s)
  if ctest --test-dir "$build" -j"$(nproc)" --output-on-failure >"$logs/round-$round.log" 2>&1; then
    verdict=passed
  else
    verdict=FAILED
    failed_rounds=$((failed_rounds + 1))
  fi
  summary=$(grep -E "tests passed|tests failed" "$logs/round-$round.log" | tail -n 1)
  echo "round $round: $verdict in $(( $(date +%s) - start )) s ($summary)"
  [ "$verdict" = FAILED ] && grep -E "^\s+[0-9]+ - " "$logs/round-$round.log" | sed 's/^/   /'
done

kill "${loops[@]}" 2>/dev/null
left=$(leftovers)
left_count=$(printf '%s' "$left" | grep -c . || true)
echo "$rounds rounds under $busy busy loops: $failed_rounds failed; processes left behind: $((left_count - before > 0 ? left_count - before : 0))"
[ -n "$left" ] && [ "$left_count" -gt "$before" ] && printf '%s\n' "$left" | sed 's/^/   /'
[ "$failed_rounds" -eq 0 ] && [ "$left_count" -le "$before" ]

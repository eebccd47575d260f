#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole test suite: every preset (native with static analysis, debug, ThreadSanitizer,
# AddressSanitizer with UndefinedBehaviorSanitizer, clang, hardened with a distribution's
# flags, mips and mipsel under qemu-user, and the suite on the emulated mipsel and mips
# boards under qemu-system) is configured, built and tested; then "builds" builds the
# project as its users' build systems do (tests/builds/run.sh). Exits non-zero when
# anything fails.
#   scripts/test.sh [preset ...]     only the presets named (and "builds")
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(native debug tsan asan clang hardened mips mipsel board-mipsel board-mips builds)

passed=0 failed=0 broken=()
summary=()
for preset in "${presets[@]}"; do
  echo "=== preset $preset"
  log=$(mktemp)
  start=$(date +%s)
  if [ "$preset" = builds ]; then
    bash tests/builds/run.sh 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
    # its closing line: "builds: P passed, F failed"
    line=$(grep -E '^builds: [0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1)
    if [ -n "$line" ]; then
      bad=$(sed -E 's/.* ([0-9]+) failed$/\1/' <<<"$line")
      total=$(( $(sed -E 's/^builds: ([0-9]+) passed.*/\1/' <<<"$line") + bad ))
    fi
  else
    cmake --workflow --preset "$preset" --fresh 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
    # ctest's closing line: "NN% tests passed, F tests failed out of T"
    line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
    bad=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
  fi
  seconds=$(( $(date +%s) - start ))
  if [ -n "$line" ]; then
    passed=$((passed + total - bad)); failed=$((failed + bad))
  fi
  if [ "$status" -ne 0 ] || [ -z "$line" ]; then
    broken+=("$preset")
    [ -n "$line" ] || failed=$((failed + 1)) # configure or build failed: count it
  fi
  summary+=("$(printf '%-12s %4ss  %s' "$preset" "$seconds" "${line:-did not reach its tests}")")
  rm -f "$log"
done

echo
echo "=== summary"
printf '%s\n' "${summary[@]}"
[ ${#broken[@]} -eq 0 ] || echo "failed presets: ${broken[*]}"
echo "tests: $passed passed, $failed failed"
[ ${#broken[@]} -eq 0 ]

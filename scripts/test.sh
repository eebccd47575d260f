#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole test suite: every workflow preset of CMakePresets.json (native with static
# analysis, debug, ThreadSanitizer, AddressSanitizer with UndefinedBehaviorSanitizer,
# clang, hardened with a distribution's flags, mips and mipsel under qemu-user, and the
# suite on the emulated mipsel and mips boards under qemu-system) is configured afresh,
# built and tested; and "builds" builds the project as its users' build systems do
# (tests/builds/run.sh), beside the other presets when they run too (those with a suite
# beside the boards). Exits non-zero when anything fails.
#   scripts/test.sh [--quick] [preset ...]
#     preset ...  only the presets named ("builds" among them)
#     --quick     the everyday loop: no package set-up, and each build tree is kept and
#                 brought up to date instead of configured from scratch
# Each preset's whole output is kept in build/logs/PRESET.log; the summary names them.
set -uo pipefail
cd "$(dirname "$0")/.."

quick=0
if [ "${1:-}" = "--quick" ]; then
  quick=1
  shift
fi
[ "$quick" -eq 1 ] || bash scripts/setup.sh || exit 1

presets=("$@")
if [ ${#presets[@]} -eq 0 ]; then
  # cmake lists them as:   "native"       - Native (RelWithDebInfo) ...
  mapfile -t presets < <(cmake --list-presets=workflow | sed -nE 's/^ +"([^"]+)".*/\1/p')
  [ ${#presets[@]} -gt 0 ] || { echo "no workflow presets found in CMakePresets.json" >&2; exit 1; }
  presets+=(builds)
fi
fresh=(--fresh)
[ "$quick" -eq 0 ] || fresh=()

logs=build/logs
mkdir -p "$logs"
passed=0 failed=0 broken=()
summary=()

# result PRESET STATUS SECONDS: counts the tests of PRESET from the closing line of its log
# and adds its line to the summary.
result() {
  local preset=$1 status=$2 seconds=$3 log=$logs/$1.log line total bad
  if [ "$preset" = builds ]; then
    # its closing line: "builds: P passed, F failed"
    line=$(grep -E '^builds: [0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1)
    if [ -n "$line" ]; then
      bad=$(sed -E 's/.* ([0-9]+) failed$/\1/' <<<"$line")
      total=$(( $(sed -E 's/^builds: ([0-9]+) passed.*/\1/' <<<"$line") + bad ))
    fi
  else
    # ctest's closing line: "NN% tests passed, F tests failed out of T"
    line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
    bad=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
  fi
  if [ -n "$line" ]; then
    passed=$((passed + total - bad)); failed=$((failed + bad))
  fi
  if [ "$status" -ne 0 ] || [ -z "$line" ]; then
    broken+=("$preset")
    [ -n "$line" ] || failed=$((failed + 1)) # configure or build failed: count it
  fi
  summary+=("$(printf '%-12s %4ss  %s' "$preset" "$seconds" "${line:-did not reach its tests}")")
}

# The presets leave much of the machine unused: the end of each suite waits on a few
# tests that mostly sleep, and the board presets spend most of their time in the emulated
# boards, whose single CPU each is one thread of the machine. The build checks run beside
# them at the lowest priority (nice 19), so that they take only what the presets leave
# and the presets' timing stays as it is alone: those that only build from the start,
# those that run a suite from the first board on (their timing tests, starved beside the
# other suites, failed); their log is shown once they end.
builds_beside=0
gate=$logs/builds.gate
rm -f "$gate"
if printf '%s\n' "${presets[@]}" | grep -qx builds && printf '%s\n' "${presets[@]}" | grep -qvx builds; then
  builds_beside=1
fi
builds_pid=
for preset in "${presets[@]}"; do
  if [ "$builds_beside" -eq 1 ] && [ -z "$builds_pid" ]; then
    echo "=== preset builds, beside the other presets (log: $logs/builds.log, shown when it ends)"
    (start=$(date +%s); BUILDS_GATE=$PWD/$gate nice -n 19 bash tests/builds/run.sh >"$logs/builds.log" 2>&1
     echo "$? $(( $(date +%s) - start ))" >"$logs/builds.status") &
    builds_pid=$!
  fi
  [ "$preset" = builds ] && [ "$builds_beside" -eq 1 ] && continue
  [[ $preset != board-* ]] || touch "$gate"
  echo "=== preset $preset (log: $logs/$preset.log)"
  log=$logs/$preset.log
  start=$(date +%s)
  if [ "$preset" = builds ]; then
    bash tests/builds/run.sh 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
  else
    cmake --workflow --preset "$preset" "${fresh[@]}" 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
  fi
  result "$preset" "$status" $(( $(date +%s) - start ))
done
if [ -n "$builds_pid" ]; then
  touch "$gate"
  wait "$builds_pid"
  echo "=== preset builds (log: $logs/builds.log), as it ran beside the other presets"
  cat "$logs/builds.log"
  read -r status seconds <"$logs/builds.status" || status=1 seconds=0
  result builds "$status" "$seconds"
fi

# What failed, at the end where a CI's shortened output still shows it: each failed
# test's heading, its gtest failures and the end of its output.
for preset in "${broken[@]}"; do
  [ "$preset" = builds ] && continue
  echo
  echo "=== what failed in $preset"
  awk -f scripts/ctest-failures.awk "$logs/$preset.log" | head -n 120
done

echo
echo "=== summary (each preset's log: $logs/PRESET.log)"
printf '%s\n' "${summary[@]}"
[ ${#broken[@]} -eq 0 ] || echo "failed presets: ${broken[*]}"
echo "tests: $passed passed, $failed failed"
[ ${#broken[@]} -eq 0 ]

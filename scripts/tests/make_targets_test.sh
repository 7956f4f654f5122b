#!/usr/bin/env bash
# What each make command would build, read from `make -n` without building:
# a command that runs programs names exactly their targets, and every build
# step of it names some target (a bare build would make all of them).
#
#   scripts/tests/make_targets_test.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

failed=0
expect_targets() {
  local goal=$1 wanted=$2 commands builds
  commands=$(make --no-print-directory -n "$goal")
  builds=$(grep -E '^cmake --build ' <<<"$commands" || true)
  if [[ -z $builds ]]; then
    echo "make $goal: builds nothing" >&2
    failed=1
  elif grep -v -- ' --target ' <<<"$builds" >&2; then
    echo "make $goal: the build above names no target" >&2
    failed=1
  elif [[ $(sed -E 's/.* --target //' <<<"$builds") != "$wanted" ]]; then
    echo "make $goal: builds '$(sed -E 's/.* --target //' <<<"$builds")', not '$wanted'" >&2
    failed=1
  fi
}

expect_targets run "nuvaro-mcp"
expect_targets demo "nuvaro-mcp nuvaro-generate"
expect_targets worker-demo "NuvaroWorker nuvaro-worker-demo"
expect_targets bench "nuvaro_bench"
# `make test` runs every test, so it builds them all. Its commands are read
# whole before they are searched: `grep -q` leaves at its first match, and a
# make still writing would then fail on the closed pipe.
test_commands=$(make --no-print-directory -n test)
if ! grep -qxF 'cmake --build --preset sanitize' <<<"$test_commands"; then
  echo "make test: does not build the whole sanitize configuration" >&2
  failed=1
fi
exit "$failed"

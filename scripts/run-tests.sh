#!/usr/bin/env bash
# Runs the whole test suite of a built test tree, with the local test servers the
# connector tests talk to started first and always stopped afterwards.
set -euo pipefail
build_dir=${1:-build/test}
here=$(cd "$(dirname "$0")" && pwd)

export QT_QPA_PLATFORM=offscreen
services="$here/test-services.sh"
if [ -x "$services" ]; then
  export TARVO_SERVICE_STATE=${TMPDIR:-/tmp}/tarvo-test-services-$$
  # The tests' result is the run's status: a service that fails to stop only says so.
  trap '"$services" stop || echo "test services: stop failed" >&2' EXIT
  eval "$("$services" start)"
fi

# A command to run beside the tests, on the tree just built (CI's run check, which mostly
# waits on a running app); the run waits for it, and its failure fails the run.
beside=""
if [ -n "${TARVO_BESIDE_TESTS:-}" ]; then
  bash -c "$TARVO_BESIDE_TESTS" &
  beside=$!
fi
status=0
ctest --test-dir "$build_dir" -j "$(nproc)" --output-on-failure --timeout 900 || status=$?
# A run whose cases all passed and that leaked nothing can still fail when LeakSanitizer
# itself crashes at exit (see sanitizer_crashes.py): such runs, and only they, go once more.
if [ $status -ne 0 ] && crashed=$(python3 "$here/sanitizer_crashes.py" "$build_dir"); then
  echo "== LeakSanitizer crashed at the exit of a run whose cases passed; once more: $(echo $crashed)"
  pattern="^($(echo "$crashed" | paste -sd '|'))\$"
  status=0
  ctest --test-dir "$build_dir" -R "$pattern" --output-on-failure --timeout 900 || status=$?
fi
if [ -n "$beside" ]; then
  wait "$beside" || status=1
fi
# A failed case's lines sit in the middle of a long log: say them again last, where a
# log cut to its head and tail still shows them (a sanitizer's report too: it fails a
# process whose cases all passed).
log="$build_dir/Testing/Temporary/LastTest.log"
if [ $status -ne 0 ] && [ -f "$log" ]; then
  echo "== failed cases and their first lines"
  grep -a -A 6 -E ': Failure$|^\[  FAILED  \] [A-Za-z]|ERROR: [A-Za-z]+Sanitizer|: runtime error: ' "$log" | grep -a -v '^\[       OK \]' | head -n 120 || true
fi
exit $status

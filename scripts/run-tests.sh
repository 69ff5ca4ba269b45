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
  trap '"$services" stop' EXIT
  eval "$("$services" start)"
fi

ctest --test-dir "$build_dir" -j "$(nproc)" --output-on-failure --timeout 900

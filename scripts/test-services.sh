#!/usr/bin/env bash
# Starts or stops every local service the tests use. Each service is one script in
# scripts/services/ taking "start" or "stop"; on start it prints "export NAME=value"
# lines that the caller evaluates so the tests find it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export TARVO_SERVICE_STATE=${TARVO_SERVICE_STATE:-${TMPDIR:-/tmp}/tarvo-test-services-$$}
mkdir -p "$TARVO_SERVICE_STATE"
action=${1:?start or stop}
shopt -s nullglob
scripts=("$here"/services/*.sh)
case "$action" in
  start)
    echo "export TARVO_SERVICE_STATE=$TARVO_SERVICE_STATE"
    for s in "${scripts[@]}"; do bash "$s" start; done
    ;;
  stop)
    for ((i=${#scripts[@]}-1; i>=0; i--)); do bash "${scripts[$i]}" stop || true; done
    rm -rf "$TARVO_SERVICE_STATE"
    ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac

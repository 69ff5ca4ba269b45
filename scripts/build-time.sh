#!/usr/bin/env bash
# Where a cold CI run spends its time, measured by CPU seconds so the figures hold on a
# busy machine: every compile and link of a fresh test tree is timed on its own (user +
# sys), the compiler cache bypassed. A 2-core wall time is about the sum / 2 plus the
# serial parts (configure, the last links). See docs/BUILD_TIME.md.
#   scripts/build-time.sh [build-dir [cmake flags...]]   cold build, then the summary
#   scripts/build-time.sh --tests [build-dir]            the test run's CPU and slowest tests
#   scripts/build-time.sh --log [build-dir]              a finished build's step time by kind,
#                                                        from its .ninja_log (wall time per step)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" = "--step" ] || [ -n "${TARVO_STEP_LOG:-}" ]; then
  # One build step: its output file, elapsed, user and sys seconds, appended to the log.
  # ccache runs each word of its prefix as a program, so as a compiler prefix this script
  # is named without "--step" and knows the mode by the log being set.
  [ "${1:-}" = "--step" ] && shift
  out=""
  prev=""
  for a in "$@"; do
    [ "$prev" = "-o" ] && out=$a
    prev=$a
  done
  exec /usr/bin/time -a -o "$TARVO_STEP_LOG" -f "%e %U %S $out" "$@"
fi

if [ "${1:-}" = "--log" ]; then
  python3 - "${2:-build/test}/.ninja_log" <<'EOF'
import collections, sys
steps = {}
for line in open(sys.argv[1]):
    if line.startswith("#"):
        continue
    start, end, _, out, digest = line.rstrip("\n").split("\t")
    # A step with several outputs is logged once per output.
    steps.setdefault((start, end, digest), out)
def kind(out):
    if "_autogen" in out and not out.endswith(".o"):
        return "automoc"
    if out.endswith((".gch", ".pch")):
        return "precompiled headers"
    part = out.split("/")[0] if "/" in out.lstrip("/") and not out.startswith("/") else "other"
    what = "moc units" if "mocs_compilation" in out else "compiles" if out.endswith(".o") else "links"
    return f"{part} {what}"
time = collections.Counter()
count = collections.Counter()
for (start, end, _), out in steps.items():
    time[kind(out)] += (int(end) - int(start)) / 1000
    count[kind(out)] += 1
wall = max(int(end) for _, end, _ in steps) / 1000
print(f"{len(steps)} steps, {sum(time.values()) / 60:.1f} min of step time in {wall / 60:.1f} min of wall time")
for k, t in time.most_common():
    print(f"  {k:28s} {count[k]:5d} steps {t / 60:7.1f} min")
print("longest steps (s):")
for (start, end, _), out in sorted(steps.items(), key=lambda s: int(s[0][0]) - int(s[0][1]))[:15]:
    print(f"  {(int(end) - int(start)) / 1000:7.1f}  {out}")
EOF
  exit 0
fi

if [ "${1:-}" = "--tests" ]; then
  dir=${2:-build/test}
  log=$(mktemp)
  /usr/bin/time -o "$log" -f "%e %U %S" bash "$here/run-tests.sh" "$dir" || true
  read -r elapsed user sys <"$log"
  echo "test run: ${elapsed} s wall, $(awk -v u="$user" -v s="$sys" 'BEGIN{print u + s}') s CPU (user+sys of every test process)"
  echo "slowest tests (s, from ctest's cost data):"
  sort -k3 -rn "$dir/Testing/Temporary/CTestCostData.txt" 2>/dev/null | grep -v '^---' | head -15 |
    awk '{printf "  %8.1f  %s\n", $3, $1}'
  rm -f "$log"
  exit 0
fi

dir=${1:-build/cold}
shift || true
flags=("$@")
[ ${#flags[@]} -gt 0 ] || flags=(-DCMAKE_BUILD_TYPE=Debug -DTARVO_SANITIZE=ON -DTARVO_BUILD_BENCH=ON -DCMAKE_UNITY_BUILD=ON)
rm -rf "$dir"
mkdir -p "$dir"
export TARVO_STEP_LOG=$PWD/$dir/steps.log
export CCACHE_DISABLE=1
# ccache still runs its prefix command when disabled: that is where each compile is timed.
export CCACHE_PREFIX="${CCACHE_PREFIX:+$CCACHE_PREFIX }$here/build-time.sh"
/usr/bin/time -o "$dir/configure.time" -f "%e %U %S" \
  cmake -S . -B "$dir" -G Ninja "${flags[@]}" -DCMAKE_CXX_LINKER_LAUNCHER="$here/build-time.sh;--step" >/dev/null
/usr/bin/time -o "$dir/build.time" -f "%e %U %S" cmake --build "$dir" -j "${JOBS:-$(nproc)}"

python3 - "$dir" <<'EOF'
import collections, sys
d = sys.argv[1]
steps = {}
for line in open(f"{d}/steps.log"):
    parts = line.split()
    if len(parts) == 4 and parts[0][0].isdigit():
        cpu = float(parts[1]) + float(parts[2])
        steps[parts[3]] = max(cpu, steps.get(parts[3], 0))
conf = sum(map(float, open(f"{d}/configure.time").read().split()[1:]))
build = sum(map(float, open(f"{d}/build.time").read().split()[1:]))
kind = collections.Counter()
for out, cpu in steps.items():
    kind["link" if not out.endswith((".o", ".gch")) else "pch" if out.endswith(".gch") else "compile"] += cpu
print(f"configure: {conf:.0f} s CPU")
print(f"build: {build:.0f} s CPU in all; {len(steps)} timed steps:",
      ", ".join(f"{k} {v:.0f} s" for k, v in kind.items()))
print(f"rest (automoc, resources, ninja): {build - sum(kind.values()):.0f} s")
print(f"2-core estimate: {(conf + build / 2) / 60:.1f} min plus the last links' tail")
print("heaviest steps (s CPU):")
for out, cpu in sorted(steps.items(), key=lambda s: -s[1])[:15]:
    print(f"  {cpu:7.1f}  {out}")
EOF

#!/usr/bin/env python3
"""Names the failed ctest runs that failed only because LeakSanitizer itself crashed.

LeakSanitizer scans every live thread's memory when the process ends; now and then it
crashes on a thread's dynamic TLS record (a known fault of the runtime this compiler
ships), which fails a process whose cases all passed and that leaked nothing. Such a run
says nothing about the code, so the test script runs it once more.

    sanitizer_crashes.py BUILD_DIR

Prints one ctest name per line, and exits 0, when every failed run is such a crash;
exits 1 (printing nothing) when any failed run failed otherwise or the logs are missing.
"""
import re
import sys
from pathlib import Path


def main() -> int:
    temporary = Path(sys.argv[1]) / "Testing" / "Temporary"
    try:
        failed_lines = (temporary / "LastTestsFailed.log").read_text(errors="replace").split()
        log = (temporary / "LastTest.log").read_text(errors="replace")
    except OSError:
        return 1
    failed = [line.split(":", 1)[1] for line in failed_lines if ":" in line]
    if not failed:
        return 1
    outputs = {}
    for block in re.split(r"\n(?=\d+/\d+ Testing: )", log):
        match = re.match(r"\d+/\d+ Testing: (\S+)", block)
        if match:
            outputs[match.group(1)] = block
    for name in failed:
        output = outputs.get(name, "")
        crashed = "LeakSanitizer has encountered a fatal error" in output
        passed = "[  PASSED  ]" in output and "[  FAILED  ]" not in output
        leaked = "ERROR: LeakSanitizer: detected memory leaks" in output
        other = re.search(r"ERROR: (Address|UndefinedBehavior)Sanitizer|: runtime error: ", output)
        if not (crashed and passed) or leaked or other:
            return 1
    print("\n".join(failed))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#pragma once

// One section placed on the seamless scroll axis. The section current at the last reset
// starts at 0; earlier sections have negative starts.
struct ReaderScrollSection {
    int section = 0;
    double start = 0;
    double extent = 0;

    double end() const { return start + extent; }
    bool operator==(const ReaderScrollSection&) const = default;
};

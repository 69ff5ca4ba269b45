#pragma once

#include <QString>

#include <optional>

// The phases of one sync run, in the order a run that merges and publishes goes through
// them. A run enters each through `SyncRun::enter`, which sets the status text, writes the
// log line and calls the test hook; a run that finds nothing to do skips some.
enum class SyncPhase {
    preparing,         // connect, the crash guard, the snapshot, the sync folders
    readingBackend,    // the server's "book.db": fetched, and brought to this schema
    comparing,         // which side changed since the last run, which books one side lacks
    asking,            // the conflict rule, when the server's side changed
    merging,           // this device's library changes (from here on a failure restores it)
    transferringFiles, // book files, covers and fonts go up
    publishing,        // the snapshot replaces the server's database; what it replaced goes
    cleaningUp,        // the run's files go, and what the run changed is reloaded
};

// The phase's name in the log and the test hook ("readingBackend").
QString syncPhaseName(SyncPhase phase);
// The status text the monitor shows on entering the phase; none keeps the current one
// (a merge or a transfer stage sets its own).
std::optional<QString> syncPhaseStatus(SyncPhase phase);
// From merging to publishing the run changes this device's library, or may have.
constexpr bool syncPhaseTouchesLibrary(SyncPhase phase)
{
    return phase >= SyncPhase::merging && phase <= SyncPhase::publishing;
}

// How a run brings the two libraries together.
enum class SyncMergeKind {
    none,      // nothing changed in the database: only the files move
    first,     // the server has no database yet: this library becomes it
    fromLocal, // this library replaces the server's ("Cover Cloud")
    fromCloud, // the server's library replaces this one ("Cover Local")
};

// The text the conflict rule setting, the "Data Conflict" answers and the run's log use:
// "null", "first", "fromLocal", "fromCloud".
QString syncMergeKindText(SyncMergeKind kind);
// A stored rule or a question's answer: "fromLocal" or "fromCloud", else none.
std::optional<SyncMergeKind> syncMergeKindFromAnswer(const QString& text);

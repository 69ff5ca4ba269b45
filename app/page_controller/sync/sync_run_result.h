#pragma once

#include "app/page_controller/sync/sync_phase.h"

#include <QList>
#include <QString>

// One item of a run that failed while the run went on: a book whose file did not go up.
// The book stays as it was ("local") and the next run tries it again.
struct SyncItemFailure {
    QString key;   // the item's task key, "book_12"
    QString name;  // what the item is to the user: the book's title
    QString error; // why, in the user's words
};

// How a run ended.
struct SyncRunResult {
    enum class Outcome {
        notRun,    // something blocked it before it began (busy, not connected, a book open)
        completed, // every phase ran; item failures may still be listed
        abandoned, // the conflict question got no answer: nothing changed anywhere
        cancelled, // stopped by the user, by sync being switched off, or by the platform
        failed,    // a run failure ended it
    };
    Outcome outcome = Outcome::notRun;
    SyncMergeKind merge = SyncMergeKind::none;
    SyncPhase phase = SyncPhase::preparing; // the last phase entered
    QString failure;                        // a failed run's reason, in the user's words
    QList<SyncItemFailure> itemFailures;
};

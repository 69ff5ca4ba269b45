/*
 * Turns sync phases and merge kinds into text, and two of the merge texts back into kinds. Phase
 * names and merge texts are fixed literals, so log lines, stored rules and question answers do not
 * vary with the language; only the status texts are translated. The switches have no default
 * label, so a compiler that checks enum switches can point out an enumerator added without a text.
 */
#include "app/page_controller/sync/sync_phase.h"

#include "app/generated/l10n.h"

QString syncPhaseName(SyncPhase phase)
{
    switch (phase) {
    case SyncPhase::preparing:
        return QStringLiteral("preparing");
    case SyncPhase::readingBackend:
        return QStringLiteral("readingBackend");
    case SyncPhase::comparing:
        return QStringLiteral("comparing");
    case SyncPhase::asking:
        return QStringLiteral("asking");
    case SyncPhase::merging:
        return QStringLiteral("merging");
    case SyncPhase::transferringFiles:
        return QStringLiteral("transferringFiles");
    case SyncPhase::publishing:
        return QStringLiteral("publishing");
    case SyncPhase::cleaningUp:
        return QStringLiteral("cleaningUp");
    }
    return QString();
}

std::optional<QString> syncPhaseStatus(SyncPhase phase)
{
    const S& texts = S::current();
    switch (phase) {
    case SyncPhase::preparing:
        return texts.initializing();
    case SyncPhase::readingBackend:
        return texts.getCloudData();
    case SyncPhase::publishing:
        return texts.dbUpdating();
    case SyncPhase::cleaningUp:
        return texts.noTask();
    // The earlier status stays up: after readingBackend, its text remains through comparing and
    // asking.
    case SyncPhase::comparing:
    case SyncPhase::asking:
    case SyncPhase::merging:
    case SyncPhase::transferringFiles:
        break;
    }
    return std::nullopt;
}

QString syncMergeKindText(SyncMergeKind kind)
{
    switch (kind) {
    case SyncMergeKind::none:
        return QStringLiteral("null");
    case SyncMergeKind::first:
        return QStringLiteral("first");
    case SyncMergeKind::fromLocal:
        return QStringLiteral("fromLocal");
    case SyncMergeKind::fromCloud:
        return QStringLiteral("fromCloud");
    }
    return QStringLiteral("null");
}

// Case-sensitive. "null", "first" and "ask" all give none, so only two kinds survive the round
// trip through syncMergeKindText.
std::optional<SyncMergeKind> syncMergeKindFromAnswer(const QString& text)
{
    if (text == QLatin1String("fromLocal")) {
        return SyncMergeKind::fromLocal;
    }
    if (text == QLatin1String("fromCloud")) {
        return SyncMergeKind::fromCloud;
    }
    return std::nullopt;
}

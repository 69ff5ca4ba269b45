/*
 * Names the phases of an upload, makes changed copies of its record and writes it as JSON. The
 * JSON carries the short phase name, not the prefixed text.
 */
#include "app/model/lan_transfer.h"

#include <QJsonValue>

QString lanTransferPhaseName(LanTransferPhase phase)
{
    switch (phase) {
    case LanTransferPhase::receiving:
        return QStringLiteral("receiving");
    case LanTransferPhase::importing:
        return QStringLiteral("importing");
    case LanTransferPhase::complete:
        return QStringLiteral("complete");
    case LanTransferPhase::failed:
        break;
    }
    return QStringLiteral("failed");
}

QString lanTransferPhaseText(LanTransferPhase phase)
{
    return QStringLiteral("LanTransferPhase.") + lanTransferPhaseName(phase);
}

LanTransfer LanTransfer::copyWith(const Changes& changes) const
{
    LanTransfer copy = *this;
    if (changes.received) {
        copy.received = *changes.received;
    }
    if (changes.phase) {
        copy.phase = *changes.phase;
    }
    // An unset change means "keep", so a copy can replace an error but not clear one.
    if (changes.error) {
        copy.error = *changes.error;
    }
    return copy;
}

QJsonObject LanTransfer::toJson() const
{
    // The byte counts go out as doubles, which hold whole numbers exactly up to 2^53, far beyond
    // usual file sizes.
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("total"), double(total)},
        {QStringLiteral("received"), double(received)},
        {QStringLiteral("phase"), lanTransferPhaseName(phase)},
        {QStringLiteral("error"), error ? QJsonValue(*error) : QJsonValue(QJsonValue::Null)},
    };
}

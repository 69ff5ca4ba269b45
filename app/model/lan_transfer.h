#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// Where one LAN upload stands; sent to the page and stored by name.
enum class LanTransferPhase { receiving, importing, complete, failed };

QString lanTransferPhaseName(LanTransferPhase phase);
// "LanTransferPhase." and the name.
QString lanTransferPhaseText(LanTransferPhase phase);

// One upload of the LAN import server. Immutable: every change is a new record.
struct LanTransfer {
    QString id;
    QString name; // as the sender named the file; only ever shown
    qint64 total = 0;
    qint64 received = 0;
    LanTransferPhase phase = LanTransferPhase::receiving;
    std::optional<QString> error; // an error code, set only when failed

    struct Changes {
        std::optional<qint64> received;
        std::optional<LanTransferPhase> phase;
        std::optional<QString> error;
    };
    LanTransfer copyWith(const Changes& changes) const;
    // {"id", "name", "total", "received", "phase", "error"}; "error" is null while unset.
    QJsonObject toJson() const;

    bool operator==(const LanTransfer&) const = default;
};

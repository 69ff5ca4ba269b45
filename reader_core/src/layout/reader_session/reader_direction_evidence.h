#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// One finding about a book's reading direction, stored per book and layout.
struct ReaderDirectionEvidence {
    int section = 0;
    QString path;
    bool rtl = false;
    QString source;  // "body-start", "confirmed" or "vertical"

    bool operator==(const ReaderDirectionEvidence&) const = default;

    // {"section", "path", "rtl", "source"}, in that order when written.
    QJsonObject toJson() const;
    QByteArray toJsonText() const;
    // None for anything but an object of exactly those kinds; never throws.
    static std::optional<ReaderDirectionEvidence> fromJson(const QJsonValue& value);
};

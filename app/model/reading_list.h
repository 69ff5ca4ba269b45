#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtGlobal>

#include <optional>

// One reading list as its scope's query gives it.
struct ReadingList {
    static constexpr int maxCoverKeys = 5;

    qint64 listId = 0;
    QString name;
    QString createdAt;
    // Members that still belong to the list's scope.
    int bookCount = 0;
    // Cover keys of members, the lowest book id first; at most five.
    QStringList coverKeys;
    // The colour of the member with the lowest id.
    std::optional<qint64> themeColor;

    // Throws a FormatError when the row lacks its id, name or creation time.
    static ReadingList fromMap(const QVariantMap& row);
    bool operator==(const ReadingList&) const = default;
};

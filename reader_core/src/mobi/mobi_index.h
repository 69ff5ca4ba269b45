#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

class MobiContainer;

// One entry of an index table: its label and the values of each tag it carries.
struct MobiIndexEntry {
    QString label;
    QMap<int, QList<quint32>> tags;

    // "Missing MOBI index tag N" when the tag is absent or its list is too short.
    quint32 value(int tag, int position = 0) const;
};

// An INDX group: the entries of its entry records and the strings of its CNCX records.
struct MobiIndex {
    QList<MobiIndexEntry> entries;
    QHash<quint32, QString> cncx;

    // Reads the group whose header is relative record `record` of the container.
    static MobiIndex read(const MobiContainer& container, int record);
};

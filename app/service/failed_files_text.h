#pragma once

#include <QString>
#include <QStringList>

// The words for a set of files an action could not finish, naming every file: one file
// reads "1 file could not be …: a.epub", more "3 files could not be …: a, b, c".
struct FailedFilesText {
    static QString downloads(const QStringList& names);
    static QString serverDeletes(const QStringList& names);
};

/*
 * Gives RAR tests two plain values to compare: the error kind an action ends with, and the entries
 * a text listing says an archive holds. The listing is read line by line; an unindented line opens
 * or closes a record, and the indented lines below it fill in the entry opened last.
 */
#pragma once

#include "app/service/archive/rar_archive_exception.h"

#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

// The kind of RarArchiveException an action fails with, or none when it succeeds.
inline std::optional<RarError> rarFailure(const std::function<void()>& action)
{
    try {
        // Exceptions of other types pass through to the test instead of counting as a kind of
        // failure.
        action();
        return std::nullopt;
    } catch (const RarArchiveException& error) {
        return error.kind();
    }
}

struct ExpectedRarEntry {
    QString name;
    qint64 packed = 0;
    qint64 unpacked = 0;
    bool directory = false;
};

// The file entries of an .exp listing, in archive order.
inline QList<ExpectedRarEntry> expectedEntries(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot open " << path.toStdString();
        return {};
    }
    const QString text = QString::fromUtf8(file.readAll());
    QList<ExpectedRarEntry> out;
    bool inFile = false;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1Char(' '))) {
            // An unindented line of another kind, or an empty one, ends the entry, so the indented
            // lines after it are skipped.
            inFile = line.startsWith(QLatin1String("FILE:")) || line.startsWith(QLatin1String("R5_FILE:"));
            if (inFile) {
                out.append(ExpectedRarEntry{});
                out.last().directory = line.contains(QLatin1String("is=-D-"));
            }
            continue;
        }
        if (!inFile) {
            continue;
        }
        // A line with " cmp=120 dec=300" gives packed 120 and unpacked 300; an entry without such
        // a line keeps 0 for both.
        static const QRegularExpression sizes(QStringLiteral(" cmp=(\\d+) dec=(\\d+)"));
        const auto match = sizes.match(line);
        if (match.hasMatch()) {
            out.last().packed = match.captured(1).toLongLong();
            out.last().unpacked = match.captured(2).toLongLong();
        }
        if (line.startsWith(QLatin1String("  name="))) {
            out.last().name = line.mid(7);
        }
    }
    return out;
}

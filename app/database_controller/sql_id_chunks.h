#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

// Lists of ids bound a chunk at a time: "?, ?, ?" for one chunk, and the chunks of a list
// in order, so that no statement passes SQLite's limit of bound parameters.
inline QString sqlPlaceholders(qsizetype count)
{
    QStringList marks;
    marks.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        marks.append(QStringLiteral("?"));
    }
    return marks.join(QStringLiteral(", "));
}

template <typename T>
QList<QList<T>> sqlChunks(const QList<T>& items, qsizetype size)
{
    QList<QList<T>> chunks;
    for (qsizetype start = 0; start < items.size(); start += size) {
        chunks.append(items.mid(start, size));
    }
    return chunks;
}

template <typename T>
QVariantList sqlVariants(const QList<T>& items)
{
    QVariantList out;
    out.reserve(items.size());
    for (const T& item : items) {
        out.append(QVariant::fromValue(item));
    }
    return out;
}

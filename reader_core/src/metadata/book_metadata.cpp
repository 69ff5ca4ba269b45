/*
 * Holds the shared value rules for book metadata: trimming, dropping blank text, reading series
 * numbers and splitting tag lists, plus a flat map view of a record. isEmpty() builds on
 * toLegacyMap(), so the two agree on which text fields count as set.
 */
#include "reader_core/src/metadata/book_metadata.h"

#include <QRegularExpression>
#include <QSet>

#include <cmath>

QMap<QString, QString> BookMetadata::toLegacyMap() const
{
    QMap<QString, QString> map;
    const auto put = [&map](const char* key, const std::optional<QString>& value) {
        if (value && !value->isEmpty()) {
            map.insert(QString::fromLatin1(key), *value);
        }
    };
    put("title", title);
    put("author", author);
    put("description", description);
    put("coverPageIndex", coverPageIndex);
    return map;
}

bool BookMetadata::isEmpty() const
{
    // A title holding an empty string counts as unset here, because the map drops it.
    return toLegacyMap().isEmpty() && tags.isEmpty() && (!series || series->isEmpty());
}

namespace {

bool isTrimmed(QChar c)
{
    // isSpace() is false for U+FEFF, so it needs its own test.
    return c.isSpace() || c == QChar(0xFEFF);
}

} // namespace

QString BookMetadata::trim(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isTrimmed(text[start])) {
        ++start;
    }
    while (end > start && isTrimmed(text[end - 1])) {
        --end;
    }
    return text.mid(start, end - start);
}

std::optional<QString> BookMetadata::nonEmpty(const std::optional<QString>& text)
{
    if (!text) {
        return std::nullopt;
    }
    QString trimmed = trim(*text);
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    return trimmed;
}

std::optional<double> BookMetadata::parseSeriesIndex(const std::optional<QString>& text)
{
    static const QRegularExpression decimal(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
    const QString trimmed = text ? trim(*text) : QString();
    if (!decimal.match(trimmed).hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const double value = trimmed.toDouble(&ok);
    // "1e999" fits the pattern but overflows a double, so it ends here.
    if (!ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

QStringList BookMetadata::metadataValues(const QList<std::optional<QString>>& texts)
{
    static const QRegularExpression separators(QStringLiteral("[,;|\\n\\r]+"));
    QStringList values;
    // Shared by the whole list of texts: "Fantasy, Magic" followed by "Magic;fantasy" gives
    // Fantasy, Magic, fantasy, since the comparison is case-sensitive.
    QSet<QString> seen;
    for (const std::optional<QString>& text : texts) {
        if (!text) {
            continue;
        }
        for (const QString& piece : text->split(separators)) {
            const QString value = trim(piece);
            if (!value.isEmpty() && !seen.contains(value)) {
                seen.insert(value);
                values.append(value);
            }
        }
    }
    return values;
}

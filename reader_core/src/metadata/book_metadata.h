#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// What a ComicInfo.xml, an OPF package, HTML meta elements or any XML file say about a
// book. Immutable; parsers never hand out an empty one.
struct BookMetadata {
    std::optional<QString> title;
    std::optional<QString> author;
    std::optional<QString> description;
    // ComicInfo only: the front cover's page reference exactly as written.
    std::optional<QString> coverPageIndex;
    // Never empty entries, never duplicates.
    QStringList tags;
    // Never empty.
    std::optional<QString> series;
    // Always finite.
    std::optional<double> seriesIndex;

    // "title", "author", "description", "coverPageIndex": only the set, non-empty ones.
    QMap<QString, QString> toLegacyMap() const;
    // A record holding only a series index counts as empty.
    bool isEmpty() const;

    // The value rules every parser shares.
    // Leading and trailing Unicode white space and U+FEFF removed.
    static QString trim(const QString& text);
    static std::optional<QString> nonEmpty(const std::optional<QString>& text);
    // A decimal number with optional sign, fraction and exponent; none when it does not
    // parse or is not finite.
    static std::optional<double> parseSeriesIndex(const std::optional<QString>& text);
    // Splits at runs of , ; | LF CR, trims, drops empty pieces and exact repeats.
    static QStringList metadataValues(const QList<std::optional<QString>>& texts);
};

#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// Reads a font's family name from the naming table of a TrueType or OpenType file. Only
// the table directory and the naming table are looked at; every offset is checked
// against the file's size, so a broken or hostile file gives "Unknown Font".
class FontNameExtractor {
public:
    static inline const QString unknownFont = QStringLiteral("Unknown Font");

    static QString extractFontName(const QByteArray& bytes);

private:
    struct NameTable {
        quint64 offset = 0;
        quint64 length = 0;
    };
    struct Preference {
        quint16 platformId;
        quint16 encodingId;
        quint16 languageId;
    };

    static bool isValidFontFile(const QByteArray& bytes);
    static std::optional<NameTable> findNameTable(const QByteArray& bytes);
    static std::optional<QString> extractBestFontName(const QByteArray& bytes, const NameTable& table);
    static std::optional<QString> findNameByConfig(const QByteArray& bytes, const NameTable& table,
                                                   const Preference& preference);
    static QString decodeUnicodeName(const char* data, qsizetype length);
};

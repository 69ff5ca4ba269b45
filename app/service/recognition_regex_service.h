#pragma once

#include "app/service/convert_txt_to_epub.h"
#include "reader_core/src/txt/txt_recognition_rules.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

struct TxtBookMetadata {
    QString title;
    std::optional<QString> author;
};

struct TxtParsedMetadata {
    std::optional<QString> title;
    std::optional<QString> author;
};

// Applies the enabled rows of `RecognitionRegexRules` to a TXT book: its title and author,
// its chapters, and the rules the TXT loader applies itself. Holds no state.
class RecognitionRegexService {
public:
    // Nothing when neither a title nor an author is found.
    QCoro::Task<std::optional<TxtParsedMetadata>> parseTxtMetadata(QString content, QString fileName) const;
    // The title falls back to the file name without its last extension.
    QCoro::Task<TxtBookMetadata> extractTxtMetadata(QString content, QString filePath) const;
    QCoro::Task<QList<TxtChapter>> extractChapters(QString text) const;
    // Title, then author, then chapter rules, each in rule order.
    QCoro::Task<std::vector<TxtRecognitionRule>> loadNativeRules() const;

    // The steps on rules already loaded, for callers off the UI thread.
    static std::optional<TxtParsedMetadata> parseMetadata(const TxtRecognitionRules& rules, const QString& content,
                                                          const QString& fileName);
    static TxtBookMetadata metadataFor(const TxtRecognitionRules& rules, const QString& content, const QString& filePath);
    // Chapters at the lines the chapter rules take for headings; a text without one is
    // a single chapter, or parts of 60000 code units from 120000 on.
    static QList<TxtChapter> chaptersOf(const TxtRecognitionRules& rules, const QString& text);
    // Lines split at "\n", "\r\n" and "\r"; a break at the end gives no empty last line.
    static QStringList splitLines(const QString& text);
    // "a.b.txt" gives "a.b"; names ending in a dot or without one stay as they are.
    static QString withoutLastExtension(const QString& fileName);

    static constexpr qsizetype wholeTextLimit = 120000;
    static constexpr qsizetype partLength = 60000;
};

#pragma once

#include "reader_core/src/word_count/novel_word_counter.h"

#include <QString>
#include <QStringView>

#include <qcoro/qcorotask.h>

#include <functional>

// Word counts of whole book files, read through the format readers: TXT streamed in
// 64 KiB chunks, EPUB and Markdown section by section, MOBI section by section.
class NovelWordCount {
public:
    NovelWordCount() = delete;

    // The extension without the dot, any case.
    static bool supports(const QString& extension);
    // The whole count in a one-off worker thread. UnsupportedError for an extension
    // `supports` refuses; StateError "Book changed during word counting" when the file's
    // length or modification time moved meanwhile.
    static QCoro::Task<qint64> countFile(QString path);
    // The same count on the calling thread, which must be free to run an event loop
    // (EPUB and Markdown books are read through their publications). `counted` runs
    // once the words are counted, before the file is checked for changes.
    static qint64 countFileHere(const QString& path, const std::function<void()>& counted = {});
    // Adds the words of one HTML or XHTML document: no text of head, script, style,
    // ruby annotations, svg or template; blocks end words.
    static void countMarkup(QStringView markup, NovelWordCounter& counter);
};

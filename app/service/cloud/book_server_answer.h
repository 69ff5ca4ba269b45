#pragma once

#include <QByteArray>
#include <QJsonValue>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// The JSON answers of a catalogue server, read as hostile. A list the size limit allows
// can still hold a million tiny elements: every array is cut to its first
// `maxListEntries` elements in one pass over the text (strings kept whole), the nesting is
// bounded, and only then does Qt's parser build the cut text, on a worker thread, so the
// page is never held while it does.
namespace book_server_answer {

constexpr qsizetype maxListEntries = 20'000;
constexpr int maxDepth = 64;

struct Cut {
    QByteArray text;
    qsizetype droppedElements = 0;
};
// The text with each array ending after its first `maxElements` elements; text it cannot
// follow (unbalanced brackets) is passed on for the parser to refuse.
Cut cutLists(const QByteArray& text, qsizetype maxElements = maxListEntries);

// The answer's array or object; none for an empty body, text that is no JSON or nesting
// deeper than `maxDepth`. Runs on the calling thread.
std::optional<QJsonValue> read(const QByteArray& text);
// `read` on a worker thread.
QCoro::Task<std::optional<QJsonValue>> readOffThread(QByteArray text);

// Tests see each parse: the bytes the parser was given and the elements cut off, called
// on the thread that parsed.
using ParseObserver = std::function<void(qsizetype parsedBytes, qsizetype droppedElements)>;
void setParseObserverForTesting(ParseObserver observer);

} // namespace book_server_answer

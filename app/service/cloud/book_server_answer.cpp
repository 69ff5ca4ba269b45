#include "app/service/cloud/book_server_answer.h"

#include "app/service/cloud/cloud_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <vector>

namespace book_server_answer {

namespace {

ParseObserver& observer()
{
    static ParseObserver seen;
    return seen;
}

// From just after `from` (inside an array, past its last kept element) to the array's own
// closing bracket: its index, and how many more elements it held. -1 when it never closes.
std::pair<qsizetype, qsizetype> skipToClose(const QByteArray& text, qsizetype from)
{
    int depth = 0;
    cloud_json::StructureScan scan;
    qsizetype elements = 1;
    for (qsizetype i = from; i < text.size(); ++i) {
        if (!scan.structural(text, i)) {
            continue;
        }
        const char c = text[i];
        if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (depth == 0) {
                return {i, elements};
            }
            --depth;
        } else if (c == ',' && depth == 0) {
            ++elements;
        }
    }
    return {-1, elements};
}

} // namespace

Cut cutLists(const QByteArray& text, qsizetype maxElements)
{
    Cut cut;
    // Per open container: -1 for an object, else the array's separators seen so far.
    std::vector<qsizetype> open;
    qsizetype copied = 0; // text before this is in the cut text already
    cloud_json::StructureScan scan;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!scan.structural(text, i)) {
            continue;
        }
        const char c = text[i];
        if (c == '[' || c == '{') {
            open.push_back(c == '[' ? 0 : -1);
        } else if (c == ']' || c == '}') {
            if (!open.empty()) {
                open.pop_back();
            }
        } else if (c == ',' && !open.empty() && open.back() >= 0 && ++open.back() >= maxElements) {
            const auto [close, more] = skipToClose(text, i + 1);
            if (close < 0) {
                break; // the parser refuses the rest as it is
            }
            cut.droppedElements += more;
            cut.text.append(text.constData() + copied, i - copied);
            copied = close; // the array's own bracket goes on
            open.pop_back();
            i = close;
        }
    }
    if (copied == 0) {
        cut.text = text;
    } else {
        cut.text.append(text.constData() + copied, text.size() - copied);
    }
    return cut;
}

std::optional<QJsonValue> read(const QByteArray& text)
{
    const QByteArray trimmed = text.trimmed();
    if (trimmed.isEmpty() || cloud_json::nestingDepth(trimmed, maxDepth) > maxDepth) {
        return std::nullopt;
    }
    const Cut cut = cutLists(trimmed);
    if (const ParseObserver& seen = observer()) {
        seen(cut.text.size(), cut.droppedElements);
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(cut.text, &error);
    if (error.error != QJsonParseError::NoError) {
        return std::nullopt;
    }
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

QCoro::Task<std::optional<QJsonValue>> readOffThread(QByteArray text)
{
    QFuture<std::optional<QJsonValue>> parsing = QtConcurrent::run([text = std::move(text)]() { return read(text); });
    std::optional<QJsonValue> value = co_await parsing;
    co_return value;
}

void setParseObserverForTesting(ParseObserver seen)
{
    observer() = std::move(seen);
}

} // namespace book_server_answer

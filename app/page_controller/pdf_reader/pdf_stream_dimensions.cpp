/*
 * Converts between page sizes and the JSON text in which they are cached. Reading checks that the
 * "pdf" record belongs to the open document and collects its usable sizes; merging builds a fresh
 * "pdf" record and puts it beside whatever else the text holds. Both go through the same tolerant
 * decoder, so text that is not a JSON object counts as no record rather than as an error. No state
 * is kept between calls.
 */
#include "app/page_controller/pdf_reader/pdf_stream_dimensions.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// A hostile record cannot make the read unbounded.
constexpr int maxEntries = 100000;

// Accepts any whole number, including negative ones; read() rejects those itself. Returning an
// optional keeps page 0 apart from a key that is no number.
std::optional<int> pageIndex(const QString& key)
{
    bool ok = false;
    const int page = key.toInt(&ok);
    return ok ? std::optional<int>(page) : std::nullopt;
}

// None covers absent, empty and malformed text as well as JSON whose top level is an array.
std::optional<QJsonObject> decodeObject(const std::optional<QString>& text)
{
    if (!text || text->isEmpty()) {
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

} // namespace

// One key that is no number, such as "comic" or "pdf", is enough to mark the newer form. An empty
// object is not flat, so merge() does not wrap it in an empty "comic" entry.
bool PdfStreamDimensions::isFlatDimensionMap(const QJsonObject& object)
{
    if (object.isEmpty()) {
        return false;
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!pageIndex(it.key()) || !it.value().isArray() || it.value().toArray().size() != 2) {
            return false;
        }
    }
    return true;
}

std::optional<QMap<int, QSizeF>> PdfStreamDimensions::read(const QString& text, int pageCount, qint64 fileSize)
{
    const std::optional<QJsonObject> root = decodeObject(text);
    if (!root || !root->value(QStringLiteral("pdf")).isObject()) {
        return std::nullopt;
    }
    const QJsonObject record = root->value(QStringLiteral("pdf")).toObject();
    if (!record.value(QStringLiteral("version")).isDouble() || record.value(QStringLiteral("version")).toDouble() != version) {
        return std::nullopt;
    }
    // The count is compared only if the record has one as a number. A record for 12 pages is
    // refused for a document of 13, while one without a count passes; the file size below follows
    // the same rule.
    if (record.value(QStringLiteral("pageCount")).isDouble() &&
        static_cast<qint64>(record.value(QStringLiteral("pageCount")).toDouble()) != pageCount) {
        return std::nullopt;
    }
    if (record.value(QStringLiteral("fileSize")).isDouble() &&
        static_cast<qint64>(record.value(QStringLiteral("fileSize")).toDouble()) != fileSize) {
        return std::nullopt;
    }
    if (!record.value(QStringLiteral("pages")).isObject()) {
        return std::nullopt;
    }
    const QJsonObject pages = record.value(QStringLiteral("pages")).toObject();
    QMap<int, QSizeF> sizes;
    int seen = 0;
    // Skipped entries count towards the limit too, because continue still runs the loop's
    // increment.
    for (auto it = pages.begin(); it != pages.end() && seen < maxEntries; ++it, ++seen) {
        const std::optional<int> page = pageIndex(it.key());
        if (!page || *page < 0 || !it.value().isArray()) {
            continue;
        }
        const QJsonArray pair = it.value().toArray();
        if (pair.size() != 2 || !pair[0].isDouble() || !pair[1].isDouble()) {
            continue;
        }
        const double width = pair[0].toDouble();
        const double height = pair[1].toDouble();
        if (width > 0 && height > 0) {
            sizes.insert(*page, QSizeF(width, height));
        }
    }
    // A record without a single usable size is reported as none, so a returned map has at least
    // one entry.
    if (sizes.isEmpty()) {
        return std::nullopt;
    }
    return sizes;
}

std::optional<QString> PdfStreamDimensions::merge(const std::optional<QString>& existing, const QMap<int, QSizeF>& sizes,
                                                  int pageCount, qint64 fileSize, const std::optional<QString>& md5)
{
    QJsonObject root;
    if (const std::optional<QJsonObject> stored = decodeObject(existing)) {
        // {"0": [800, 1200]} becomes {"comic": {"0": [800, 1200]}} before the PDF entry is added.
        // In the newer form the object is taken over whole, so entries besides "pdf" survive.
        root = isFlatDimensionMap(*stored) ? QJsonObject{{QStringLiteral("comic"), *stored}} : *stored;
    }
    QJsonObject pages;
    for (auto it = sizes.cbegin(); it != sizes.cend(); ++it) {
        if (it.value().width() > 0 && it.value().height() > 0) {
            pages.insert(QString::number(it.key()), QJsonArray{it.value().width(), it.value().height()});
        }
    }
    if (pages.isEmpty()) {
        return std::nullopt;
    }
    // insert() replaces an existing "pdf" entry entirely. Sizes from the old record that are not
    // in the given map are lost, so the caller has to pass all it wants kept. The md5 is recorded,
    // as null if unknown, but read() does not compare it.
    root.insert(QStringLiteral("pdf"), QJsonObject{{QStringLiteral("version"), version},
                                                   {QStringLiteral("pageCount"), pageCount},
                                                   {QStringLiteral("fileSize"), fileSize},
                                                   {QStringLiteral("md5"), md5 ? QJsonValue(*md5) : QJsonValue(QJsonValue::Null)},
                                                   {QStringLiteral("pages"), pages}});
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

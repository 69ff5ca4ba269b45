/*
 * Keeps text settings in the order they were first set and converts them to and from a JSON
 * object. One member holds the order and the other the values, so set and remove must update both.
 */
#include "app/model/book_style_map.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A JSON string literal with the standard escapes.
QString quoted(const QString& text)
{
    // A document needs an array or object at its top, so the text is wrapped as ["text"] and the
    // two brackets are cut off.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

} // namespace

BookStyleMap::BookStyleMap(std::initializer_list<std::pair<QString, QString>> entries)
{
    for (const auto& [key, value] : entries) {
        set(key, value);
    }
}

std::optional<QString> BookStyleMap::value(const QString& key) const
{
    auto it = values_.constFind(key);
    if (it == values_.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

void BookStyleMap::set(const QString& key, const QString& value)
{
    // A key set again keeps its first place and only its value changes.
    if (!values_.contains(key)) {
        keys_.append(key);
    }
    values_.insert(key, value);
}

void BookStyleMap::remove(const QString& key)
{
    if (values_.remove(key)) {
        keys_.removeOne(key);
    }
}

QString BookStyleMap::toJson() const
{
    QString json = QStringLiteral("{");
    for (qsizetype i = 0; i < keys_.size(); ++i) {
        if (i > 0) {
            json += QLatin1Char(',');
        }
        json += quoted(keys_[i]) + QLatin1Char(':') + quoted(values_.value(keys_[i]));
    }
    return json + QLatin1Char('}');
}

bool BookStyleMap::operator==(const BookStyleMap& other) const
{
    // Order counts: the same pairs set in another order are not equal.
    return keys_ == other.keys_ && values_ == other.values_;
}

std::shared_ptr<BookStyleMap> BookStyleMap::fromJsonObjectText(const std::optional<QString>& text)
{
    // Absent, empty, malformed and non-object text all give null, while "{}" gives an empty map.
    if (!text || text->isEmpty()) {
        return nullptr;
    }
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8());
    if (!document.isObject()) {
        return nullptr;
    }
    auto style = std::make_shared<BookStyleMap>();
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Other values are dropped: {"a":"1","b":2} keeps only a.
        if (it.value().isString()) {
            style->set(it.key(), it.value().toString());
        }
    }
    return style;
}

#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

// A book style: setting key to text, in insertion order, so a style saved as JSON keeps
// the member order it was read in.
class BookStyleMap {
public:
    BookStyleMap() = default;
    BookStyleMap(std::initializer_list<std::pair<QString, QString>> entries);

    bool contains(const QString& key) const { return values_.contains(key); }
    std::optional<QString> value(const QString& key) const;
    void set(const QString& key, const QString& value);
    void remove(const QString& key);
    const QStringList& keys() const { return keys_; }
    qsizetype size() const { return keys_.size(); }
    bool isEmpty() const { return keys_.isEmpty(); }

    // A JSON object whose members are all texts, in this map's order.
    QString toJson() const;
    // The text members of a stored JSON object; none for no text or anything but an object.
    static std::shared_ptr<BookStyleMap> fromJsonObjectText(const std::optional<QString>& text);

    bool operator==(const BookStyleMap& other) const;

private:
    QStringList keys_;
    QHash<QString, QString> values_;
};

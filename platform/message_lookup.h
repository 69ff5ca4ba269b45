#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <span>

// One language's message table: key -> fixed text or message with arguments. Built once
// from a static list of pairs, never changed afterwards.
class MessageLookup {
public:
    // One pair of a table's list; the strings live in static storage and are not copied.
    struct Source {
        const char16_t* key;
        const char16_t* text;
        bool takesArguments;
    };

    // A fixed text, or a pattern whose "{0}", "{1}"... take the arguments in order.
    class Value {
    public:
        Value(QString text, bool takesArguments) : text_(std::move(text)), takesArguments_(takesArguments) {}

        bool takesArguments() const { return takesArguments_; }
        QString apply(const QStringList& arguments) const;

    private:
        QString text_;
        bool takesArguments_;
    };

    MessageLookup(QString localeName, std::span<const Source> sources);

    const QString& localeName() const { return localeName_; }
    // The entry under a key, or null.
    const Value* entry(const QString& key) const;
    const QHash<QString, Value>& messages() const { return messages_; }

    // Writes the arguments into a pattern in one pass: an argument that itself holds
    // "{1}" stays as it is, and a placeholder without an argument stays literal.
    static QString format(QStringView pattern, const QStringList& arguments);

private:
    QString localeName_;
    QHash<QString, Value> messages_;
};

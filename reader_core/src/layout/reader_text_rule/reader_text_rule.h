#pragma once

#include "platform/ecma_reg_exp.h"
#include "reader_core/src/layout/paragraph/text_style.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// One find-and-replace or highlight instruction of the reader. A value: the compiled
// expression and the pattern's validation are worked out once, on first use, and kept.
// A rule is used by one thread at a time; each thread decodes its own copies.
class ReaderTextRule {
public:
    QString id;
    QString name;
    QString pattern;
    bool regex = false;
    bool caseSensitive = true;
    QString scope = QStringLiteral("all");  // "all", "body" or "heading"
    bool bookOnly = false;
    std::optional<QString> replacement;
    std::optional<std::uint32_t> textColor;  // ARGB
    std::optional<std::uint32_t> highlightColor;  // ARGB
    bool bold = false;
    bool italic = false;
    QString underline = QStringLiteral("none");  // "none", "solid", "dashed" or "wavy"
    std::optional<QString> fontFile;

    // Throws FormatError when a required key is missing or a field has the wrong type.
    static ReaderTextRule fromJson(const QJsonObject& json);
    QJsonObject toJson() const;

    // A JSON array of rule objects; throws FormatError on anything else.
    static QList<ReaderTextRule> decode(const QString& json);
    // The stored form of a rule list: a compact JSON array.
    static QString encode(const QList<ReaderTextRule>& rules);

    // A text that changes exactly when the rules' effect on the laid-out text changes;
    // with `pagination`, only effects that can move line breaks count.
    static QString effectSignature(const QList<ReaderTextRule>& rules, bool pagination = false);

    bool appliesTo(bool inHeading) const;
    bool hasStyle() const;
    // Active for a text: applies there and has something to do.
    bool isActiveFor(bool inHeading) const { return appliesTo(inHeading) && (replacement || hasStyle()); }
    std::optional<QString> fontFamily() const;
    TextStyle applyStyle(const TextStyle& style) const;

    // Throws what compiling throws; check `patternError` first.
    const EcmaRegExp& expression() const;
    // Null for a usable pattern, else "empty", "emptyMatch" or "invalid".
    std::optional<QString> patternError() const;

    // The text that replaces one match of `expression` in `subject`.
    QString replace(const QString& subject, const EcmaMatch& match) const;

private:
    struct Compiled;
    const Compiled& compiled() const;

    mutable std::shared_ptr<Compiled> compiled_;
};

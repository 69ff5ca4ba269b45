#pragma once

#include "platform/ecma_reg_exp.h"
#include "reader_core/src/txt/txt_recognition_rule.h"

#include <QStringList>

#include <optional>
#include <vector>

// The enabled rules of one indexing run, ordered and compiled once. A rule whose
// pattern does not compile is left out silently; the others work as usual.
class TxtRecognitionRules {
public:
    static constexpr int kMetadataLines = 50;

    explicit TxtRecognitionRules(const std::vector<TxtRecognitionRule>& rules);

    // The first result of the rules of a target ("title", "author"), each rule tried
    // against the file name or the first 50 lines, strictly in rule order.
    std::optional<QString> metadata(const QString& target, const QStringList& lines, const QString& fileName) const;
    // The heading title when the line is a chapter heading (possibly empty).
    std::optional<QString> chapterTitle(const QString& line) const;

    int size() const { return static_cast<int>(compiled_.size()); }

private:
    struct Compiled {
        TxtRecognitionRule rule;
        EcmaRegExp expression;
    };
    static std::optional<QString> matchRule(const Compiled& compiled, const QString& text);

    std::vector<Compiled> compiled_;
};

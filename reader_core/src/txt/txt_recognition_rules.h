#pragma once

#include "platform/ecma_reg_exp.h"
#include "reader_core/src/txt/txt_heading_pre_check.h"
#include "reader_core/src/txt/txt_recognition_rule.h"

#include <QStringList>

#include <optional>
#include <vector>

// The enabled rules of one indexing run, ordered and compiled once. A rule whose
// pattern does not compile is left out silently; the others work as usual. A rule whose
// search hits the time limit counts as no match and is dropped for the rest of the run,
// so a runaway pattern costs its limit once, not once per line. Used on one thread.
class TxtRecognitionRules {
public:
    static constexpr int kMetadataLines = 50;

    explicit TxtRecognitionRules(const std::vector<TxtRecognitionRule>& rules);

    // How a rule's pattern is compiled: ECMAScript without the "u" flag, not multi-line,
    // the dot not matching line ends, with a step limit. An editor checks a pattern with
    // these so what it accepts also runs here.
    static EcmaRegExp::Options expressionOptions(bool caseSensitive);

    // The first result of the rules of a target ("title", "author"), each rule tried
    // against the file name or the first 50 lines, strictly in rule order.
    std::optional<QString> metadata(const QString& target, const QStringList& lines, const QString& fileName) const;
    // The heading title when the line is a chapter heading (possibly empty).
    std::optional<QString> chapterTitle(const QString& line) const;

    // The rules still in use.
    int size() const;

private:
    struct Compiled {
        TxtRecognitionRule rule;
        EcmaRegExp expression;
        // Kept across lines: setting up a search costs more than most line matches.
        mutable EcmaRegExp::Searcher searcher;
        mutable bool dropped = false;
        // Compared once: chapterTitle runs on every line of a book.
        bool findsChapters = false;
        // Passes most lines of a book by without running the expression.
        std::optional<TxtHeadingPreCheck> preCheck;
    };
    static std::optional<QString> matchRule(const Compiled& compiled, const QString& text);

    std::vector<Compiled> compiled_;
};

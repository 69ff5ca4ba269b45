#pragma once

#include "platform/tarvo_error.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>


// One match of an EcmaRegExp: offsets in UTF-16 code units; a group that did not take
// part has no span.
struct EcmaMatch {
    struct Span {
        qsizetype start = 0;
        qsizetype end = 0;
        qsizetype length() const { return end - start; }
    };

    qsizetype start() const { return groups.front()->start; }
    qsizetype end() const { return groups.front()->end; }
    // Group 0 is the whole match.
    std::optional<Span> group(int index) const
    {
        return index >= 0 && index < static_cast<int>(groups.size()) ? groups[static_cast<size_t>(index)] : std::nullopt;
    }
    QString groupText(const QString& subject, int index) const;

    std::vector<std::optional<Span>> groups;
};

// A search ended early because its caller's stop check asked it to.
class EcmaSearchStoppedError : public StateError {
public:
    using StateError::StateError;
};

// A regular expression with ECMAScript syntax and semantics (the "u" flag), on ICU.
// The pattern is rewritten where ICU and ECMAScript differ: \d, \w, \s, \b and "." take
// their ECMAScript meanings, ^ and $ see only ECMAScript's line terminators, and [^]
// matches anything, case-insensitive literals fold one character at a time, and a
// back-reference to a group not yet closed matches empty. Invalid patterns, including
// escapes ECMAScript refuses in Unicode mode, fail with a FormatError. Where ICU cannot
// follow: look-behind must have a bounded length, a back-reference to a group that took
// no part fails, and a quantified group's captures are not reset between iterations.
// A compiled expression may be shared across threads.
class EcmaRegExp {
public:
    struct Options {
        bool caseSensitive = true;
        bool multiLine = false;
        bool dotAll = false;
        // Without the "u" flag an escaped character that means nothing stands for itself.
        bool unicode = true;
        // Steps of ICU's match engine (roughly milliseconds) before a search gives up
        // and counts as no match; 0 for no limit. Guards workers against patterns that
        // backtrack without end.
        int timeLimitSteps = 0;
    };

    // Throws FormatError when the pattern is not a valid expression.
    explicit EcmaRegExp(const QString& pattern);
    EcmaRegExp(const QString& pattern, Options options);
    EcmaRegExp(const EcmaRegExp& other);
    EcmaRegExp& operator=(const EcmaRegExp& other);
    EcmaRegExp(EcmaRegExp&&) noexcept;
    EcmaRegExp& operator=(EcmaRegExp&&) noexcept;
    ~EcmaRegExp();

    const QString& pattern() const { return pattern_; }
    const Options& options() const { return options_; }
    int captureCount() const { return captureCount_; }

    // Asked about once a millisecond while a search runs (and before it starts); true
    // ends the search with EcmaSearchStoppedError. Called on the searching thread.
    using StopCheck = std::function<bool()>;

    // The first match starting at or after `from`.
    std::optional<EcmaMatch> match(const QString& subject, qsizetype from = 0, const StopCheck& stop = {}) const;
    // The same without a stop check; timedOut tells whether the search gave up at the
    // step limit.
    std::optional<EcmaMatch> match(const QString& subject, qsizetype from, bool& timedOut) const;
    bool hasMatch(const QString& subject) const { return match(subject).has_value(); }
    // Every match, as a global expression finds them: after an empty match the search
    // moves on by one code point.
    std::vector<EcmaMatch> allMatches(const QString& subject, qsizetype from = 0, const StopCheck& stop = {}) const;

    // One thread's search state, kept for many subjects: a loop matching line after line
    // saves setting up the engine each time. Not to be shared across threads.
    class Searcher {
    public:
        explicit Searcher(const EcmaRegExp& expression);
        Searcher(Searcher&&) noexcept;
        Searcher& operator=(Searcher&&) noexcept;
        ~Searcher();

        // As EcmaRegExp::match(subject, from, timedOut).
        std::optional<EcmaMatch> match(const QString& subject, qsizetype from, bool& timedOut);

    private:
        struct State;
        std::unique_ptr<State> state_;
    };

    // The pattern with every metacharacter escaped, so it matches itself literally.
    static QString escape(const QString& literal);
    // The ICU form a pattern is rewritten to; for tests and diagnostics.
    static QString translate(const QString& pattern, Options options);

private:
    void compile();

    struct Compiled;

    QString pattern_;
    Options options_;
    std::shared_ptr<const Compiled> compiled_;
    int captureCount_ = 0;
};

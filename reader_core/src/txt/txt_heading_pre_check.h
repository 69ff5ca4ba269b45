#pragma once

#include "platform/ecma_reg_exp.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// A cheap test that a line cannot match a chapter rule, run before the rule's regular
// expression on every line of a book. It reads the pattern's opening: the characters the
// first required item can start with, and, for a pattern anchored with "^", the optional
// one-character items before it ("\s*", "=*"). A line that starts (after those) with
// none of the first characters, or, unanchored, holds none of them, cannot match.
// Which characters an item takes is asked of the same engine with the rule's options,
// once per distinct code unit, so case folding and classes mean exactly what they mean
// in the rule. A pattern whose opening it does not understand gets no pre-check.
// Used on one thread.
class TxtHeadingPreCheck {
public:
    // Empty when the pattern has no opening this understands (every line may match).
    static std::optional<TxtHeadingPreCheck> forPattern(const QString& pattern, const EcmaRegExp::Options& options);

    // False only when the expression cannot match the line.
    bool mayMatch(const QString& line) const;

private:
    TxtHeadingPreCheck(bool anchored, EcmaRegExp first, std::optional<EcmaRegExp> lead);

    enum Membership : std::uint8_t { kKnown = 1, kFirst = 2, kLead = 4 };
    std::uint8_t membership(char16_t unit) const;

    bool anchored_ = false;
    EcmaRegExp first_;
    std::optional<EcmaRegExp> lead_;
    // One entry per UTF-16 code unit, filled as units are met.
    mutable std::vector<std::uint8_t> table_;
};

#pragma once

#include "reader_core/src/css_syntax/css_syntax_tree.h"

#include <QString>

#include <vector>

// Parses a CSS text into statements, reporting every problem it meets with its line
// and column. It recovers the way CSS does (a bad declaration costs itself, a bad
// selector its rule), but callers that must salvage more treat any message as a sign to
// parse the pieces again on their own.
//
// Declaration values are written back in one fixed form: terms separated by one space,
// a comma or slash straight after the term before it and followed by one space, strings
// in double quotes, url references as url("...").
class CssParser {
public:
    struct Result {
        CssSyntaxSheet sheet;
        std::vector<CssSyntaxMessage> messages;
    };

    static Result parse(const QString& text);

    // Book CSS is untrusted: deeper blocks are skipped, a declaration whose brackets nest
    // deeper is dropped and a selector with deeper :not() is invalid, each with a message.
    static constexpr int kMaxNesting = 32;
};

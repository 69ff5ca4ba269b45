#pragma once

#include "reader_core/src/css_syntax/css_token.h"

#include <QString>

#include <vector>

// CSS Syntax Level 3 tokenization of a whole text. Comments are dropped; an unclosed
// comment runs to the end. Bad strings and bad urls come out as their own token types so
// that the parser can report them.
class CssTokenizer {
public:
    static std::vector<CssToken> tokenize(const QString& text);
};

#pragma once

#include <QString>

// One token of CSS Syntax Level 3 tokenization. Positions are UTF-16 offsets into the
// text that was tokenized; `end` is exclusive.
enum class CssTokenType {
    Ident,
    Function,
    AtKeyword,
    Hash,
    String,
    BadString,
    Url,
    BadUrl,
    Delim,
    Number,
    Percentage,
    Dimension,
    Whitespace,
    Cdo,
    Cdc,
    Colon,
    Semicolon,
    Comma,
    OpenSquare,
    CloseSquare,
    OpenParen,
    CloseParen,
    OpenCurly,
    CloseCurly,
    EndOfFile,
};

struct CssToken {
    CssTokenType type = CssTokenType::EndOfFile;
    int start = 0;
    int end = 0;
    // Ident, function and at-keyword names, hash names, string and url contents, and the
    // unit of a dimension, with escapes resolved.
    QString value;
    // The number as written (sign included), for numbers, percentages and dimensions.
    QString numberText;
    double number = 0;
    char16_t delim = 0;
    // A hash that would make a valid identifier (an id selector).
    bool idHash = false;

    bool is(CssTokenType t) const { return type == t; }
    bool isDelim(char16_t c) const { return type == CssTokenType::Delim && delim == c; }
};

#pragma once

#include <QString>

#include <memory>
#include <vector>

// The parsed form of a CSS text: the statements, selectors, declarations and media
// queries the style engine reads. Plain values, so that salvaged statements can be put
// back together by hand.

struct CssSelector;

enum class CssCombinator { None, Descendant, Child, NextSibling, SubsequentSibling };

struct CssSimpleSelector {
    enum class Kind {
        Type,           // `name` is the element name or "*"
        NamespacedType, // `ns` | `name`
        Id,
        Class,
        Attribute,      // `name`, `op` ("" for presence), `value` as written (strings in double quotes)
        PseudoClass,
        FunctionalPseudoClass, // `name` and `argument` (source text); `selector` for a complex :not()
        PseudoElement,  // `name`; `argument` when written as a function
        Negation,       // `negated`, none for :not()
    };

    Kind kind = Kind::Type;
    CssCombinator combinator = CssCombinator::None; // the combinator before this selector
    QString name;
    QString ns;
    QString op;
    QString value;
    QString argument;
    std::shared_ptr<const CssSimpleSelector> negated;
    std::shared_ptr<const CssSelector> selector;
};

struct CssSelector {
    std::vector<CssSimpleSelector> parts;
    // The selector's own source text, trimmed.
    QString text;
};

struct CssSyntaxDeclaration {
    QString property; // as written
    QString value;    // written back in the fixed form (see CssParser)
    bool hasValue = false;
    bool important = false;
};

struct CssMediaFeature {
    QString name;  // lower case
    QString value; // source text of the value, empty when the feature has none
};

struct CssMediaQuery {
    bool negated = false;
    bool only = false;
    QString type; // lower case, empty when the query names none
    std::vector<CssMediaFeature> features;
    // A query that failed to parse; it never matches.
    bool invalid = false;
};

using CssMediaQueryList = std::vector<CssMediaQuery>;

struct CssStatement {
    enum class Kind { RuleSet, Media, FontFace, Import, OtherAtRule };

    Kind kind = Kind::RuleSet;
    std::vector<std::shared_ptr<const CssSelector>> selectors; // RuleSet
    std::vector<CssSyntaxDeclaration> declarations;           // RuleSet, FontFace
    CssMediaQueryList media;                                  // Media, Import
    std::vector<CssStatement> statements;                     // Media
    QString url;     // Import: the url text as written (strings in double quotes)
    QString atName;  // at-rules: the lower-case name
};

struct CssSyntaxSheet {
    std::vector<CssStatement> statements;
};

struct CssSyntaxMessage {
    QString text;
    int line = 0;   // from 1; 0 when unknown
    int column = 0; // from 1
};

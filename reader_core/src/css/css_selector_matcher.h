#pragma once

#include "reader_core/src/css/css_selector_weight.h"
#include "reader_core/src/css_syntax/css_syntax_tree.h"

#include <QString>
#include <QStringView>

#include <optional>

class ReaderNode;

// Specificity and right-to-left matching of selectors against the document tree.
// `pseudo` is the pseudo-element asked for, or none for the element itself.
class CssSelectorMatcher {
public:
    // Ids; classes, attributes and pseudo-classes; types (not *), pseudo-elements and
    // negations.
    static CssSelectorWeight specificity(const CssSelector& selector);

    static bool selectorMatches(const CssSelector& selector, const ReaderNode& element,
                                const std::optional<QString>& pseudo);
    static bool simpleMatches(const CssSimpleSelector& simple, const ReaderNode& element,
                              const std::optional<QString>& pseudo);
    // Whether a one-based position fits an An+B formula (spaces removed, lower case).
    static bool nth(QStringView formula, int position);

    // The name of the last pseudo-element of the selector, or none.
    static std::optional<QString> pseudoElementOf(const CssSelector& selector);
    // Whether two siblings with the same name and attributes may match differently: the
    // subject's own compound asks for its place among its siblings or for its children
    // (:first-child, :nth-*, :empty and the like, also inside :not), or its nearest
    // combinator is + or ~. What lies further left concerns ancestors, which siblings share.
    static bool dependsOnSiblings(const CssSelector& selector);
};

// Whether a white-space separated list holds the word.
bool cssHasWord(QStringView list, QStringView word);

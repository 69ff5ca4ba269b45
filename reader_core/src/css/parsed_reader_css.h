#pragma once

#include "reader_core/src/css/css_declaration.h"
#include "reader_core/src/css_syntax/css_syntax_tree.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <unordered_map>
#include <vector>

namespace detail {

// One top-level statement of a CSS text, as the salvage splitter cuts it.
struct CssSegment {
    QString text;       // up to and including the ";" or "}" that ended it
    int blockStart = -1; // the "{" that opened its block at depth zero, or -1
    int blockEnd = 0;    // the "}" that closed it, or the text's length
};

// Cuts a text into statements, keeping quotes, comments, parentheses and brackets
// whole. With `splitBlocks` off only ";" ends a piece (for declaration lists).
std::vector<CssSegment> cssSegments(const QString& text, bool splitBlocks = true);

} // namespace detail

// One CSS text parsed with salvage: when the parser reports any problem, each statement
// is parsed again on its own and a broken rule keeps those of its declarations that
// parse by themselves. Immutable; shared by every sheet that uses the text.
class ParsedReaderCss {
public:
    // Never fails. `source` names the text in the messages ("source: line:col:message").
    static std::shared_ptr<const ParsedReaderCss> parse(const QString& text, const QString& source);

    // Parses and also turns the declarations of every rule set into CssDeclaration
    // entries with `source` as their base path: the whole of a style file's work that
    // needs no document, for a thread of its own.
    static std::shared_ptr<const ParsedReaderCss> parseCollected(const QString& text, const QString& source);

    const CssSyntaxSheet& sheet() const { return sheet_; }
    const QStringList& errors() const { return errors_; }
    using Declarations = std::shared_ptr<const std::vector<detail::CssDeclaration>>;
    // The collected declarations of a rule set of this sheet; none unless parsed collected.
    Declarations declarationsOf(const CssStatement& statement) const;

    // The same, for an @media body being salvaged `depth` levels down.
    static std::shared_ptr<const ParsedReaderCss> parseNested(const QString& text, const QString& source, int depth);

private:
    CssSyntaxSheet sheet_;
    QStringList errors_;
    std::unordered_map<const CssStatement*, Declarations> declarations_;
};

using ParsedReaderCssPtr = std::shared_ptr<const ParsedReaderCss>;

#pragma once

#include "reader_core/src/css/css_declaration.h"
#include "reader_core/src/css_syntax/css_syntax_tree.h"

#include <QString>

#include <utility>
#include <vector>

namespace detail {

// Turns parsed declarations into CssDeclaration entries with a base path, expanding
// shorthands on the way.
class DeclarationCollector {
public:
    using Expansion = std::vector<std::pair<QString, QString>>;

    DeclarationCollector(QString basePath, std::vector<CssDeclaration>& out)
        : basePath_(std::move(basePath)), out_(out)
    {
    }

    void visitDeclaration(const CssSyntaxDeclaration& declaration);
    void visitDeclarations(const std::vector<CssSyntaxDeclaration>& declarations)
    {
        for (const auto& declaration : declarations) {
            visitDeclaration(declaration);
        }
    }

    // The declaration itself first, then its longhands in a fixed order; a later
    // assignment to a longhand replaces the earlier one in place.
    static Expansion expand(const QString& property, const QString& value);

private:
    QString basePath_;
    std::vector<CssDeclaration>& out_;
};

} // namespace detail

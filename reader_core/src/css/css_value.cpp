/*
 * Finds the url references in a value's text by pattern and resolves each against the value's base
 * path.
 */
#include "reader_core/src/css/css_value.h"

#include "reader_core/src/css/css_resource.h"

#include <QRegularExpression>

QStringList CssValue::urls() const
{
    QStringList out;
    if (!text_.contains(QLatin1String("url"), Qt::CaseInsensitive)) {
        return out;
    }
    // The lazy second group ends at the matching quote or, unquoted, before trailing spaces: url(
    // 'a.png' ) captures a.png.
    static const QRegularExpression pattern(QStringLiteral(R"re(url\(\s*(['"]?)(.*?)\1\s*\))re"),
                                            QRegularExpression::CaseInsensitiveOption
                                                | QRegularExpression::DotMatchesEverythingOption);
    auto it = pattern.globalMatch(text_);
    while (it.hasNext()) {
        out.append(resolveCssResource(basePath_, it.next().captured(2)));
    }
    return out;
}

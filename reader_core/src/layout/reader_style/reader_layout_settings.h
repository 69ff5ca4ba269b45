#pragma once

#include "reader_core/src/css/css_environment.h"
#include "reader_core/src/layout/reader_text_rule/reader_text_rule.h"

#include <QColor>
#include <QList>
#include <QMarginsF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

// How one section is laid out. A value: built whole, shared as const, replaced by
// `copyWith` when anything changes. Lengths are logical pixels; the fields marked "em"
// are multiples of `fontSize`.
struct ReaderLayoutSettings {
    QSizeF viewport;
    QMarginsF padding;  // left, top, right, bottom
    double fontSize = 16;
    double lineHeight = 1;  // a multiple of fontSize
    double paragraphSpacing = 0.5;  // em
    double letterSpacing = 0;  // em
    double textIndent = 2;  // em
    std::optional<QString> fontFamily;  // the reader's registered font family
    std::optional<int> fontWeight;  // none keeps the book's
    QColor textColor;
    bool customTextColor = false;
    QColor backgroundColor;
    bool coverStyle = false;
    bool coverFont = false;
    bool isDark = false;
    QString writingMode = QStringLiteral("original");
    QString readDirection = QStringLiteral("auto");
    bool declaredDirection = false;
    QString chineseConversion = QStringLiteral("original");
    bool removeBlankLines = false;
    bool reflowParagraphs = false;
    double txtTitleScale = 1.5;
    bool txtTitleCentered = false;
    bool txtTitleBold = true;
    QString globalUnderline = QStringLiteral("none");
    double globalUnderlineOffset = 0;
    bool bottomAlign = false;
    QList<ReaderTextRule> textRules;
    QString flowMode = QStringLiteral("paginated");
    int columns = 1;
    double columnGap = 32;
    bool seamlessChapters = true;
    QMarginsF safeArea;
    bool singleImagePages = true;

    // A copy changed by `edit`, which gets the copy to change.
    template <typename Edit>
    ReaderLayoutSettings copyWith(Edit&& edit) const
    {
        ReaderLayoutSettings copy = *this;
        edit(copy);
        return copy;
    }

    // The width of one column and the height of the text area.
    double contentWidth() const;
    double contentHeight() const;
    // The part of the page that belongs to column `column` of `count`: half of each gap
    // on either side, the outer columns reaching the page edges.
    QRectF pageArea(int column, int count) const;

    CssEnvironment environment() const;
    double underlinePaintOffset() const;

    // True when both settings break pages alike: only colours, the global underline and
    // bottom alignment may differ, and text rules only in what cannot move a line.
    bool hasSamePaginationAs(const ReaderLayoutSettings& other) const;
};

#pragma once

#include "app/model/book_style_map.h"

#include <QMarginsF>

// The text reader's paddings: the header band above the body, the footer band below it,
// and the body's own top and bottom padding. Header and footer lengths are in pixels.
struct NativeReaderPadding {
    double headerTop = 0;
    double headerBottom = 0;
    double footerTop = 0;
    double footerBottom = 0;
    double bodyTop = 48;
    double bodyBottom = 48;

    // "nativeBodyTop" and "nativeBodyBottom" when they hold numbers, else "top" and
    // "bottom"; the header and footer from their "nativeHeader…"/"nativeFooter…" keys.
    static NativeReaderPadding fromStyles(const BookStyleMap& styles);
    // The six lengths under their "native…" keys, as `fromStyles` reads them back.
    BookStyleMap toStyles() const;

    double headerExtent() const { return headerTop + headerBottom; }
    double footerExtent() const { return footerTop + footerBottom; }

    // Scaled down in proportion when the body would keep less than `minBodyHeight`.
    NativeReaderPadding fitToHeight(const QMarginsF& safeInsets, bool scrolled, bool showFooter, bool showHeader,
                                    double height, double minBodyHeight) const;
    // The body's top and bottom insets (left and right stay 0).
    QMarginsF bodyInsets(const QMarginsF& safeInsets, bool scrolled, bool showFooter, bool showHeader) const;

    bool operator==(const NativeReaderPadding&) const = default;
};

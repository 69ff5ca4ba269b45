#pragma once

#include "app/model/book_style_map.h"

#include <QMap>
#include <QMarginsF>
#include <QStringList>

// The text reader's header band, body and footer band from the twelve padding style keys.
// Keys the user never set are derived from "top", "bottom" and the bar settings. Header
// and footer sides are percentages of the page width, the rest pixels.
class NativeReaderPadding {
public:
    static constexpr double barHeight = 20;

    // The twelve keys, header first, then body, then footer.
    static const QStringList& keys();

    static NativeReaderPadding fromStyles(const BookStyleMap& styles);
    // The values to store; a derived footer bottom is written empty so it stays derived.
    BookStyleMap toStyles() const;

    // Insets of the body (left and right 0). A reserved bar keeps its band.
    QMarginsF bodyInsets(const QMarginsF& safeInsets, bool scrolled, bool footerReserved, bool headerReserved) const;
    // Scales the adjustable spaces down in proportion when the body would keep less than
    // `minBodyHeight` of `pageHeight`.
    NativeReaderPadding fitToHeight(const QMarginsF& safeInsets, bool scrolled, bool footerReserved, bool headerReserved,
                                    double pageHeight, double minBodyHeight) const;
    QMarginsF selectionInsets(const QMarginsF& safeInsets, bool footerReserved, bool headerReserved) const;

    double headerExtent() const;
    double footerExtent() const;
    bool headerDivider() const;
    bool footerDivider() const;
    // The key's value as a number; 0 for a value that is not one.
    double number(const QString& key) const;
    QString value(const QString& key) const { return values_.value(key); }
    const QMap<QString, QString>& values() const { return values_; }

    bool autoFooterBottom() const { return autoFooterBottom_; }
    bool autoBodyTop() const { return autoBodyTop_; }
    bool autoBodyBottom() const { return autoBodyBottom_; }

    // A number as stored: always with a fraction ("14.0", "3.5").
    static QString decimal(double value);

    bool operator==(const NativeReaderPadding&) const = default;

private:
    QMap<QString, QString> values_;
    bool autoFooterBottom_ = true;
    bool autoBodyTop_ = true;
    bool autoBodyBottom_ = true;
};

/*
 * Resolves the padding keys of the text reader and turns them into insets for a page. fromStyles
 * fills every key from the stored value, a derived one or a default, and notes in three flags
 * which spaces were left to derivation. The inset methods read those values and flags to decide
 * how the window's safe margins are added. fitToHeight returns a reduced copy for short pages, and
 * toStyles gives the values back for storage.
 */
#include "app/model/native_reader_padding.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

QString lit(const char* text)
{
    return QString::fromLatin1(text);
}

// Surrounding spaces are accepted; infinities and NaN count as no number, so they can't spread
// into the layout sums.
std::optional<double> parse(const QString& text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// A stored value counts when it is not empty; a numeric key also needs a number, so a
// damaged value falls back to what an unset one gives.
std::optional<QString> stored(const BookStyleMap& styles, const QString& key)
{
    const std::optional<QString> text = styles.value(key);
    if (!text || text->isEmpty()) {
        return std::nullopt;
    }
    // Divider keys hold text such as "true", so the number check below would reject them.
    if (key.endsWith(QLatin1String("Divider"))) {
        return text;
    }
    const std::optional<double> value = parse(*text);
    // A negative space is treated like an unset one.
    if (!value || *value < 0) {
        return std::nullopt;
    }
    return text;
}

// Unlike stored, this lets a negative number through; callers have to limit the result themselves.
double styleNumber(const BookStyleMap& styles, const char* key, double fallback)
{
    const std::optional<QString> text = styles.value(lit(key));
    return text ? parse(*text).value_or(fallback) : fallback;
}

} // namespace

const QStringList& NativeReaderPadding::keys()
{
    static const QStringList all{lit("nativeHeaderTop"),  lit("nativeHeaderBottom"), lit("nativeHeaderLeft"),
                                 lit("nativeHeaderRight"), lit("nativeHeaderDivider"), lit("nativeBodyTop"),
                                 lit("nativeBodyBottom"),  lit("nativeFooterTop"),    lit("nativeFooterBottom"),
                                 lit("nativeFooterLeft"),  lit("nativeFooterRight"),  lit("nativeFooterDivider")};
    return all;
}

QString NativeReaderPadding::decimal(double value)
{
    // Whole numbers get ".0" by hand, as the shortest form would print 14 as "14". The size limit
    // keeps the cast within qint64.
    if (value == std::floor(value) && std::abs(value) < 1e15) {
        return QString::number(static_cast<qint64>(value)) + lit(".0");
    }
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

NativeReaderPadding NativeReaderPadding::fromStyles(const BookStyleMap& styles)
{
    const double top = styleNumber(styles, "top", 48);
    const double bottom = styleNumber(styles, "bottom", 48);
    // Half of what the bar leaves of the margin: the default 48 gives (48 - 20) / 2 = 14. A margin
    // smaller than the bar gives 0, not a negative space.
    const double h = std::max(0.0, (top - barHeight) / 2);
    const double f = std::max(0.0, (bottom - barHeight) / 2);
    const bool scrolled = styles.value(lit("flowMode")) == lit("scrolled");
    // With its bar shown, the body gets the same 14 as the header: 14 + 20 + 14 adds up to the 48
    // of "top". With the bar hidden it takes the whole margin when paged and none when scrolled.
    // An unset bar setting counts as shown, since only "false" hides it.
    const QMap<QString, QString> derived{
        {lit("nativeHeaderTop"), decimal(h)},
        {lit("nativeFooterBottom"), decimal(f)},
        {lit("nativeBodyTop"),
         decimal(styles.value(lit("showTopInfoBar")) == lit("false") ? (scrolled ? 0 : top) : h)},
        {lit("nativeBodyBottom"),
         decimal(styles.value(lit("showBottomInfoBar")) == lit("false") ? (scrolled ? 0 : bottom) : f)},
    };
    const QMap<QString, QString> defaults{
        {lit("nativeHeaderBottom"), lit("0")}, {lit("nativeHeaderLeft"), lit("3.5")},  {lit("nativeHeaderRight"), lit("3.5")},
        {lit("nativeHeaderDivider"), lit("false")}, {lit("nativeFooterTop"), lit("0")}, {lit("nativeFooterLeft"), lit("3.5")},
        {lit("nativeFooterRight"), lit("3.5")}, {lit("nativeFooterDivider"), lit("false")},
    };
    NativeReaderPadding padding;
    for (const QString& key : keys()) {
        // A usable stored value wins, then a derived one, then the default. Each key outside the
        // derived map has a default, so no value stays empty.
        padding.values_.insert(key, stored(styles, key).value_or(derived.value(key, defaults.value(key))));
    }
    const auto set = [&styles](const char* key) { return stored(styles, lit(key)).has_value(); };
    padding.autoFooterBottom_ = !set("nativeFooterBottom");
    // A header top set by the user also ends the automatic body top, even if the body key itself
    // is unset. The footer bottom does the same for the body bottom.
    padding.autoBodyTop_ = !set("nativeBodyTop") && !set("nativeHeaderTop");
    padding.autoBodyBottom_ = !set("nativeBodyBottom") && !set("nativeFooterBottom");
    return padding;
}

BookStyleMap NativeReaderPadding::toStyles() const
{
    BookStyleMap styles;
    for (const QString& key : keys()) {
        // An empty text is read back as unset by stored, so the footer bottom is derived afresh
        // from "bottom" next time.
        styles.set(key, key == QLatin1String("nativeFooterBottom") && autoFooterBottom_ ? QString() : values_.value(key));
    }
    return styles;
}

double NativeReaderPadding::number(const QString& key) const
{
    return parse(values_.value(key)).value_or(0);
}

bool NativeReaderPadding::headerDivider() const
{
    return values_.value(lit("nativeHeaderDivider")) == lit("true");
}

bool NativeReaderPadding::footerDivider() const
{
    return values_.value(lit("nativeFooterDivider")) == lit("true");
}

double NativeReaderPadding::headerExtent() const
{
    return number(lit("nativeHeaderTop")) + barHeight + number(lit("nativeHeaderBottom")) + (headerDivider() ? 1 : 0);
}

double NativeReaderPadding::footerExtent() const
{
    return number(lit("nativeFooterTop")) + barHeight + number(lit("nativeFooterBottom")) + (footerDivider() ? 1 : 0);
}

QMarginsF NativeReaderPadding::bodyInsets(const QMarginsF& safe, bool scrolled, bool footerReserved,
                                          bool headerReserved) const
{
    // Automatic paged spaces use the larger safe margin at both ends, which keeps the body
    // centred: safe margins of 30 and 10 give 30 and 30.
    const double m = std::max(safe.top(), safe.bottom());
    const double topBase = autoBodyTop_ && !scrolled ? m : safe.top();
    const double top = topBase + number(lit("nativeBodyTop")) + (headerReserved ? headerExtent() : 0);
    double bottomBase = safe.bottom();
    if (autoBodyBottom_ && !scrolled) {
        bottomBase = m;
    } else if (footerReserved && !autoFooterBottom_) {
        // The footer then reaches the window's bottom edge itself.
        bottomBase = 0;
    }
    const double bottom = bottomBase + number(lit("nativeBodyBottom")) + (footerReserved ? footerExtent() : 0);
    return QMarginsF(0, top, 0, bottom);
}

NativeReaderPadding NativeReaderPadding::fitToHeight(const QMarginsF& safe, bool scrolled, bool footerReserved,
                                                     bool headerReserved, double pageHeight, double minBodyHeight) const
{
    // Only the spaces of reserved bars take part, because bodyInsets leaves the others out of its
    // total.
    QStringList adjustable{lit("nativeBodyTop"), lit("nativeBodyBottom")};
    if (headerReserved) {
        adjustable << lit("nativeHeaderTop") << lit("nativeHeaderBottom");
    }
    if (footerReserved) {
        adjustable << lit("nativeFooterTop") << lit("nativeFooterBottom");
    }
    double sum = 0;
    for (const QString& key : adjustable) {
        sum += number(key);
    }
    const QMarginsF insets = bodyInsets(safe, scrolled, footerReserved, headerReserved);
    // What can't shrink: safe margins, bar heights and dividers. It is found by taking the
    // adjustable spaces out of the full insets.
    const double fixed = insets.top() + insets.bottom() - sum;
    const double room = std::max(0.0, pageHeight - minBodyHeight - fixed);
    // This also covers a sum of 0, as room is at least 0, so the division below never has a zero
    // divisor.
    if (sum <= room) {
        return *this;
    }
    NativeReaderPadding fitted = *this;
    // With no safe margins or dividers, both bars and default spaces, the sum is 56 and the fixed
    // part 40. A page of 168 that must keep 100 leaves room for 28, so the factor is 0.5 and each
    // 14 becomes 7.
    const double factor = room / sum;
    for (const QString& key : adjustable) {
        fitted.values_.insert(key, decimal(number(key) * factor));
    }
    return fitted;
}

QMarginsF NativeReaderPadding::selectionInsets(const QMarginsF& safe, bool footerReserved, bool headerReserved) const
{
    const double top = safe.top() + (headerReserved ? headerExtent() : 0);
    // A derived footer sits above the safe margin, a user-set one starts at the window edge. The
    // larger value keeps a short footer from giving less than the safe margin.
    const double bottom = footerReserved
                              ? std::max(safe.bottom(), (autoFooterBottom_ ? safe.bottom() : 0) + footerExtent())
                              : safe.bottom();
    return QMarginsF(safe.left(), top, safe.right(), bottom);
}

#include "app/model/native_reader_padding.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

std::optional<double> number(const BookStyleMap& styles, const char* key)
{
    const std::optional<QString> text = styles.value(QString::fromLatin1(key));
    if (!text) {
        return std::nullopt;
    }
    bool ok = false;
    const double value = text->trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional<double>(std::max(0.0, value)) : std::nullopt;
}

} // namespace

NativeReaderPadding NativeReaderPadding::fromStyles(const BookStyleMap& styles)
{
    NativeReaderPadding padding;
    padding.headerTop = number(styles, "nativeHeaderTop").value_or(0);
    padding.headerBottom = number(styles, "nativeHeaderBottom").value_or(0);
    padding.footerTop = number(styles, "nativeFooterTop").value_or(0);
    padding.footerBottom = number(styles, "nativeFooterBottom").value_or(0);
    padding.bodyTop = number(styles, "nativeBodyTop").value_or(number(styles, "top").value_or(48));
    padding.bodyBottom = number(styles, "nativeBodyBottom").value_or(number(styles, "bottom").value_or(48));
    return padding;
}

BookStyleMap NativeReaderPadding::toStyles() const
{
    const auto text = [](double value) { return QString::number(value, 'g', 10); };
    return {{QStringLiteral("nativeHeaderTop"), text(headerTop)},   {QStringLiteral("nativeHeaderBottom"), text(headerBottom)},
            {QStringLiteral("nativeFooterTop"), text(footerTop)},   {QStringLiteral("nativeFooterBottom"), text(footerBottom)},
            {QStringLiteral("nativeBodyTop"), text(bodyTop)},       {QStringLiteral("nativeBodyBottom"), text(bodyBottom)}};
}

NativeReaderPadding NativeReaderPadding::fitToHeight(const QMarginsF& safeInsets, bool scrolled, bool showFooter,
                                                     bool showHeader, double height, double minBodyHeight) const
{
    const QMarginsF insets = bodyInsets(safeInsets, scrolled, showFooter, showHeader);
    const double safe = safeInsets.top() + safeInsets.bottom();
    const double scalable = insets.top() + insets.bottom() - safe;
    const double room = height - safe - minBodyHeight;
    if (scalable <= 0 || height - insets.top() - insets.bottom() >= minBodyHeight) {
        return *this;
    }
    const double factor = std::clamp(room / scalable, 0.0, 1.0);
    NativeReaderPadding fitted = *this;
    fitted.bodyTop *= factor;
    fitted.bodyBottom *= factor;
    if (showHeader) {
        fitted.headerTop *= factor;
        fitted.headerBottom *= factor;
    }
    if (showFooter) {
        fitted.footerTop *= factor;
        fitted.footerBottom *= factor;
    }
    return fitted;
}

QMarginsF NativeReaderPadding::bodyInsets(const QMarginsF& safeInsets, bool scrolled, bool showFooter,
                                          bool showHeader) const
{
    Q_UNUSED(scrolled);
    const double top = safeInsets.top() + bodyTop + (showHeader ? headerExtent() : 0);
    const double bottom = safeInsets.bottom() + bodyBottom + (showFooter ? footerExtent() : 0);
    return QMarginsF(0, top, 0, bottom);
}

/*
 * Turns a CSS colour string into a QColor, trying keywords, the short name table, hex digits and
 * then the rgb()/rgba() form. The helpers report malformed input as nullopt, and parseReaderColor
 * turns that into the caller's fallback, which may itself be empty.
 */
#include "reader_core/src/layout/reader/reader_color.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace {

// Fractions round before the cast, so 50% of 255, 127.5, becomes 128; values outside 0 to 255 are
// clamped.
int channel(double value)
{
    // std::round rounds halves away from zero.
    return int(std::clamp(std::round(value), 0.0, 255.0));
}

std::optional<QColor> parseHex(QStringView digits)
{
    if (digits.size() != 3 && digits.size() != 4 && digits.size() != 6 && digits.size() != 8)
        return std::nullopt;
    QString wide;
    if (digits.size() <= 4) {
        // Short forms double each digit: "f80" becomes "ff8800", and "f80c" becomes "ff8800cc".
        for (QChar c : digits)
            wide.append(c).append(c);
    } else {
        wide = digits.toString();
    }
    for (QChar c : std::as_const(wide)) {
        // toUInt alone would accept surrounding whitespace, so each character is checked first.
        // Non-ASCII characters are passed as 0, which is no hex digit and keeps the argument
        // within the range isxdigit allows.
        if (!std::isxdigit(c.unicode() < 128 ? int(c.unicode()) : 0))
            return std::nullopt;
    }
    bool ok = false;
    const quint32 n = wide.toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    if (wide.size() == 6)
        return QColor(int((n >> 16) & 0xff), int((n >> 8) & 0xff), int(n & 0xff), 255);
    // CSS puts alpha in the last byte, while QRgb has it in the first, so the channels are
    // unpacked by hand.
    return QColor(int((n >> 24) & 0xff), int((n >> 16) & 0xff), int((n >> 8) & 0xff), int(n & 0xff));
}

std::optional<QColor> parseRgb(const QString& inside)
{
    // Commas, slashes and spaces all separate, so "1,2,3,0.5" and "1 2 3 / 50%" both give four
    // pieces. Pieces after the fourth are ignored.
    static const QRegularExpression separators(QStringLiteral("[,/\\s]+"));
    const QStringList pieces = inside.split(separators, Qt::SkipEmptyParts);
    if (pieces.size() < 3)
        return std::nullopt;
    double rgb[3];
    for (int i = 0; i < 3; ++i) {
        const QString& piece = pieces[i];
        bool ok = false;
        if (piece.endsWith(u'%')) {
            const double percent = piece.chopped(1).toDouble(&ok);
            rgb[i] = ok ? percent / 100.0 * 255.0 : 0;
        } else {
            rgb[i] = piece.toDouble(&ok);
            if (!ok)
                return std::nullopt;
        }
    }
    double alpha = 1;
    if (pieces.size() > 3) {
        const QString& piece = pieces[3];
        bool ok = false;
        if (piece.endsWith(u'%')) {
            const double percent = piece.chopped(1).toDouble(&ok);
            alpha = ok ? percent / 100.0 : 0;
        } else {
            alpha = piece.toDouble(&ok);
            if (!ok)
                return std::nullopt;
        }
    }
    if (!std::isfinite(rgb[0]) || !std::isfinite(rgb[1]) || !std::isfinite(rgb[2]) || !std::isfinite(alpha))
        return std::nullopt;
    return QColor(channel(rgb[0]), channel(rgb[1]), channel(rgb[2]), channel(alpha * 255.0));
}

}  // namespace

std::optional<QColor> parseReaderColor(std::optional<QStringView> value, std::optional<QColor> fallback)
{
    // This also catches an absent value. Other spellings of the keyword match nothing below and
    // reach the same fallback at the end.
    if (!value || *value == u"currentColor")
        return fallback;
    const QString v = value->trimmed().toString().toLower();
    if (v == u"transparent")
        return QColor(0, 0, 0, 0);
    struct Named {
        const char16_t* name;
        QRgb rgb;
    };
    static constexpr Named named[] = {
        {u"black", 0x000000}, {u"white", 0xFFFFFF}, {u"red", 0xFF0000},    {u"green", 0x008000},
        {u"blue", 0x0000FF},  {u"gray", 0x808080},  {u"grey", 0x808080},   {u"purple", 0x800080},
        {u"orange", 0xFFA500},
    };
    for (const Named& n : named) {
        if (v == QStringView(n.name))
            return QColor::fromRgb(n.rgb | 0xff000000u);
    }
    if (v.startsWith(u'#')) {
        const auto hex = parseHex(QStringView(v).mid(1));
        return hex ? hex : fallback;
    }
    static const QRegularExpression functional(QStringLiteral("^rgba?\\((.*)\\)$"),
                                               QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = functional.match(v);
    if (match.hasMatch()) {
        const auto rgb = parseRgb(match.captured(1));
        return rgb ? rgb : fallback;
    }
    return fallback;
}

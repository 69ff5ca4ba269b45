/*
 * Converts PDF reader settings between stored text and typed values. Each enum defined for this
 * reader has one table of value and name pairs, which byName searches by text and nameOf by value,
 * so both directions stay in step. Enhancement methods are passed on to their own functions, and
 * numbers go through parseClamped.
 */
#include "app/model/pdf_reader_settings.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

// The match is exact, including case; an unlisted or empty name gives the fallback.
template <typename E, size_t N>
E byName(const std::array<std::pair<E, const char*>, N>& names, const QString& name, E fallback)
{
    for (const auto& [value, text] : names) {
        if (name == QLatin1String(text)) {
            return value;
        }
    }
    return fallback;
}

// A value absent from the table gives an empty text, which byName would read back as its fallback.
template <typename E, size_t N>
QString nameOf(const std::array<std::pair<E, const char*>, N>& names, E value)
{
    for (const auto& [candidate, text] : names) {
        if (candidate == value) {
            return QString::fromLatin1(text);
        }
    }
    return QString();
}

// A new mode needs an entry here and a larger array size, or it can be neither stored nor read.
constexpr std::array<std::pair<PdfReadMode, const char*>, 5> readModes{{{PdfReadMode::autoMode, "auto"},
                                                                        {PdfReadMode::singlePage, "singlePage"},
                                                                        {PdfReadMode::doublePage, "doublePage"},
                                                                        {PdfReadMode::verticalScroll, "verticalScroll"},
                                                                        {PdfReadMode::horizontalScroll, "horizontalScroll"}}};
constexpr std::array<std::pair<PdfPageTurnStyle, const char*>, 3> turnStyles{
    {{PdfPageTurnStyle::smooth, "smooth"}, {PdfPageTurnStyle::simulated, "simulated"}, {PdfPageTurnStyle::none, "none"}}};

} // namespace

PdfReadMode PdfReaderSettings::parseReadMode(const QString& name)
{
    return byName(readModes, name, PdfReadMode::autoMode);
}

QString PdfReaderSettings::readModeName(PdfReadMode mode)
{
    return nameOf(readModes, mode);
}

PdfPageTurnStyle PdfReaderSettings::parsePageTurnStyle(const QString& name)
{
    return byName(turnStyles, name, PdfPageTurnStyle::smooth);
}

QString PdfReaderSettings::pageTurnStyleName(PdfPageTurnStyle style)
{
    return nameOf(turnStyles, style);
}

ImageEnhancementMethod PdfReaderSettings::parseEnhancementMethod(const QString& name)
{
    return parseImageEnhancementMethod(name);
}

QString PdfReaderSettings::enhancementMethodName(ImageEnhancementMethod method)
{
    return imageEnhancementMethodName(method);
}

int PdfReaderSettings::parseClamped(const QString& text, int low, int high, int fallback)
{
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    // Clamping comes before the cast, so 5000000000 with a high of 10 gives 10 instead of being
    // cut to int. Text too large for 64 bits gives the fallback. low must not exceed high.
    return ok ? static_cast<int>(std::clamp<qlonglong>(value, low, high)) : fallback;
}

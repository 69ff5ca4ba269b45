// Layout settings from the styles, the theme and the viewport, and the stored pagination
// and direction under keys made from those settings.
#include "app/page_controller/native_read_page_controller.h"

#include "reader_core/src/layout/reader_session/native_reader_session.h"

#include "app/service/main_controller.h"
#include "app/page_controller/read_page_controller.h"
#include "app/service/native_text_rules_service.h"
#include "app/service/reader_theme_service.h"
#include "platform/preferences_store.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/layout/paragraph/font_registry.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <variant>

namespace {

// Decodes byte by byte as Latin-1, so the literals passed in must stay ASCII; UTF-8 text would
// come out garbled.
QString lit(const char* text)
{
    return QString::fromLatin1(text);
}

// Reads a style as a finite number. A missing key, text that is not wholly a number, or an
// infinite or NaN value gives the fallback: " 18 " gives 18, while "16px" gives the fallback. It
// does no range check, so callers clamp where a limit matters.
double number(const BookStyleMap& styles, const char* key, double fallback)
{
    const std::optional<QString> text = styles.value(lit(key));
    if (!text) {
        return fallback;
    }
    bool ok = false;
    const double value = text->trimmed().toDouble(&ok);
    // Qt parses "inf" and "nan" successfully, so `ok` alone would let them into the layout
    // arithmetic.
    return ok && std::isfinite(value) ? value : fallback;
}

// The fallback stands in for an absent key only; a stored empty string is returned as it is.
QString text(const BookStyleMap& styles, const char* key, const char* fallback)
{
    return styles.value(lit(key)).value_or(lit(fallback));
}

// An absent key counts as false, as does any text other than exactly "true". Styles that default
// to on are therefore compared with "false" through `text` instead.
bool isTrue(const BookStyleMap& styles, const char* key)
{
    return styles.value(lit(key)) == lit("true");
}

// A user font name from the styles (which sync brings from other devices) names a file
// of the font folder, never a path: anything else means no user font.
QString bareFontName(const QString& name)
{
    // The text "null" is the marker for no user font, which loadUserFont tests for.
    return NativeTextRuleFont::isSafeFileId(name) ? name : lit("null");
}

// The keys' JSON: reals always with a fraction ("16.0"), integers without, the shortest
// text that reads back as the same number.
using KeyValue = std::variant<std::monostate, bool, qint64, double, QString>;

// Writes the values as one JSON array by position, without names. Equal settings must give
// identical text, because the result is used as a lookup key; adding, removing or reordering
// values makes entries stored under the earlier keys unreachable.
QString keyJson(const std::vector<KeyValue>& values)
{
    QString out = lit("[");
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            out += u',';
        }
        const KeyValue& value = values[i];
        if (std::holds_alternative<std::monostate>(value)) {
            out += lit("null");
        } else if (const bool* flag = std::get_if<bool>(&value)) {
            out += *flag ? lit("true") : lit("false");
        } else if (const qint64* integer = std::get_if<qint64>(&value)) {
            out += QString::number(*integer);
        } else if (const double* real = std::get_if<double>(&value)) {
            // JSON has no infinity or NaN, so both are written as null.
            if (!std::isfinite(*real)) {
                out += lit("null");
                continue;
            }
            char buffer[64];
            // Unlike printf-style formatting, to_chars ignores the locale, so the decimal sign is
            // a point everywhere. The shortest form of a double fits well within the 64 bytes.
            const auto result = std::to_chars(buffer, buffer + sizeof buffer, *real);
            QString written = QString::fromLatin1(buffer, result.ptr - buffer);
            // 16 is written as "16" and becomes "16.0", 0.5 stays "0.5", and an exponent form such
            // as "1e+22" is left alone, since ".0" after the exponent would not be a number.
            if (!written.contains(u'.') && !written.contains(u'e')) {
                written += lit(".0");
            }
            out += written;
        } else {
            // QJsonDocument does the escaping, but takes only an array or object at the top level.
            // The text is wrapped in a one-element array and the outer brackets are cut off again,
            // leaving the quoted string.
            const QString quoted =
                QString::fromUtf8(QJsonDocument(QJsonArray{std::get<QString>(value)}).toJson(QJsonDocument::Compact));
            out += quoted.mid(1, quoted.size() - 2);
        }
    }
    return out + u']';
}

// An absent text becomes null in the key, which keeps it distinct from an empty text, written as
// "".
KeyValue optionalText(const std::optional<QString>& value)
{
    return value ? KeyValue(*value) : KeyValue();
}

} // namespace

// Gathers everything that needs waiting first (styles, font, theme, global data, text rules), then
// computes the settings without suspending. As side effects it updates the font, theme, background
// and padding members that the page reads. Throws StateError without a viewport or when the
// controller is destroyed during a wait.
QCoro::Task<ReaderLayoutSettings> NativeReadPageController::layoutSettings()
{
    // The controller can be deleted while this coroutine is suspended, so `self` is tested after
    // each wait before any member is touched again. Throwing is the way out, as there are no
    // settings to return.
    QPointer<NativeReadPageController> self(this);
    if (!viewportSize_) {
        throw StateError(lit("The reader has no viewport yet"));
    }
    const BookStyleMap styles = co_await main().snapshotCurrentStyles();
    if (!self) {
        throw StateError(lit("The reader controller is gone"));
    }
    backgroundFills_ = text(styles, "bgImageFillMode", "crop") == QLatin1String("stretch");
    // The font and the theme must be settled before the settings are filled in below, which take
    // fontFamily_ and themeValue_ from these two calls.
    co_await loadUserFont(styles);
    if (!self) {
        throw StateError(lit("The reader controller is gone"));
    }
    co_await resolveTheme(styles);
    if (!self) {
        throw StateError(lit("The reader controller is gone"));
    }
    const QString seamless = co_await main().getGlobalData(lit("novelSeamlessChapterSwitching"), lit("true"));
    if (!self) {
        throw StateError(lit("The reader controller is gone"));
    }
    // The global and book rules switched on for this book, their fonts registered.
    QList<ReaderTextRule> textRules;
    if (MainController::hasCachedPrefs()) {
        const NativeTextRulesService rules(main(), NativeTextRuleFonts(inputs_.documentsPath));
        textRules = co_await rules.active();
        if (!self) {
            throw StateError(lit("The reader controller is gone"));
        }
    }

    // The viewport and insets are read after the last wait, so a size stored meanwhile is the one
    // used. No suspension follows, so the reference to safeInsets_ cannot change midway.
    const double width = viewportSize_->width();
    const double height = viewportSize_->height();
    const QMarginsF& safe = safeInsets_;
    const double fontSize = number(styles, "fontSize", 16);
    const double lineSpacing = number(styles, "spacing", 1);
    // Clamping keeps the later column and margin arithmetic within sensible bounds whatever the
    // stored style says.
    const double inlineSize = std::clamp(number(styles, "inline", 720), 100.0, 10000.0);
    const double gap = std::clamp(number(styles, "nativeColumnGap", 32), 0.0, 200.0);
    // `left` and `right` are percentages of the viewport width, not pixels.
    const double left = number(styles, "left", 3);
    const double right = number(styles, "right", 3);
    const QString flowMode = text(styles, "flowMode", "paginated");
    const bool scrolled = flowMode == QLatin1String("scrolled");
    const bool singleLandscape = isTrue(styles, "nativeSingleColumnLandscape");

    bool landscapeRoom = false;
    // A landscape viewport too narrow for the 1.5 rule below may still hold two columns if each is
    // at least ten font sizes and at least 240 wide. With 800x400, font size 16, gap 32, 3% sides
    // and no insets, a column is (0.94 * 800 - 32) / 2 = 360, which is enough; at a width of 500
    // it is 219, which is not.
    if (width > height) {
        const double smallest = std::max(10 * fontSize, 240.0);
        const double column = ((1 - (left + right) / 100) * width - safe.left() - safe.right() - gap) / 2;
        landscapeRoom = column >= smallest;
    }
    // Scrolled flow and the single-column style rule out two columns before any width is
    // considered. With an inline size of 720, a width of 1080 or more gives two columns in any
    // orientation.
    const int columns = !scrolled && !singleLandscape && (width >= 1.5 * inlineSize || landscapeRoom) ? 2 : 1;
    // Centres the columns by splitting the unused width between both sides. A width of 1000 with
    // one 720 column leaves 140 on each side; when the columns need more than the width, the
    // result is held at 0. With the single-column style, the percentages alone set the side
    // padding.
    const double margin = singleLandscape ? 0 : std::max(0.0, (width - inlineSize * columns - gap * (columns - 1)) / 2);

    const bool showTop = text(styles, "showTopInfoBar", "true") != QLatin1String("false");
    const bool showBottom = text(styles, "showBottomInfoBar", "true") != QLatin1String("false");
    stylePadding_ = NativeReaderPadding::fromStyles(styles);
    // The body must keep room for two lines and at least 48: size 16 at spacing 1 gives 32, raised
    // to 48, while size 30 at spacing 1.5 gives 90.
    const double minBody = std::max(fontSize * lineSpacing * 2, 48.0);
    // stylePadding_ keeps what the styles ask for and fittedPadding_ what this height allows; the
    // body insets come from the fitted one.
    fittedPadding_ = stylePadding_.fitToHeight(safe, scrolled, showBottom, showTop, height, minBody);
    const QMarginsF body = fittedPadding_.bodyInsets(safe, scrolled, showBottom, showTop);

    ReaderLayoutSettings settings;
    settings.viewport = *viewportSize_;
    // The larger of the centring margin and the percentage wins, and the safe inset is added on
    // top. With a margin of 140, 3% of 1000 and an inset of 20, the left padding is max(140, 30) +
    // 20 = 160. The top and bottom values come from bodyInsets, which is given the safe insets
    // itself.
    settings.padding = QMarginsF(std::max(margin, left * width / 100) + safe.left(), body.top(),
                                 std::max(margin, right * width / 100) + safe.right(), body.bottom());
    settings.fontSize = fontSize;
    settings.lineHeight = lineSpacing;
    settings.paragraphSpacing = number(styles, "margin", 0.5);
    settings.letterSpacing = number(styles, "letterSpacing", 0);
    settings.textIndent = number(styles, "textIndent", 2);
    settings.fontFamily = fontFamily_;
    bool weightOk = false;
    const int weight = text(styles, "nativeFontWeight", "default").toInt(&weightOk);
    // "default", or any other text that is not an integer, leaves the weight unset.
    settings.fontWeight = weightOk ? std::optional<int>(weight) : std::nullopt;
    settings.textColor = ReaderThemeService::textColor(themeValue_);
    settings.customTextColor = ReaderThemeService::hasCustomTextColor(themeValue_);
    settings.backgroundColor = ReaderThemeService::backgroundColor(themeValue_);
    settings.coverStyle = isTrue(styles, "coverStyle");
    settings.coverFont = isTrue(styles, "coverFont");
    settings.isDark = ReaderThemeService::isDark(themeValue_);
    settings.writingMode = text(styles, "writingMode", "original");
    settings.readDirection = text(styles, "nativeReadDirection", "auto");
    settings.declaredDirection = false;
    settings.chineseConversion = text(styles, "chineseConversion", "original");
    settings.removeBlankLines = isTrue(styles, "nativeRemoveBlankLines");
    settings.reflowParagraphs = isTrue(styles, "nativeReflowParagraphs");
    const QString titleScale = text(styles, "nativeTxtTitleScale", "150");
    bool scaleOk = false;
    const double scale = titleScale.trimmed().toDouble(&scaleOk);
    // Unlike the styles read through `number`, an unreadable scale is an error that stops the
    // layout. A missing one is 150, stored as the factor 1.5.
    if (!scaleOk || !std::isfinite(scale)) {
        throw FormatError(lit("Invalid TXT chapter title scale: ") + titleScale);
    }
    settings.txtTitleScale = scale / 100;
    settings.txtTitleCentered = isTrue(styles, "nativeTxtTitleCentered");
    settings.txtTitleBold = text(styles, "nativeTxtTitleBold", "true") != QLatin1String("false");
    settings.globalUnderline = text(styles, "nativeGlobalUnderline", "none");
    settings.globalUnderlineOffset = std::clamp(number(styles, "nativeGlobalUnderlineOffset", 0), 0.0, 4.0);
    settings.bottomAlign = isTrue(styles, "nativeBottomAlign");
    settings.textRules = textRules;
    settings.flowMode = flowMode;
    settings.columns = columns;
    settings.columnGap = gap;
    settings.seamlessChapters = seamless == QLatin1String("true");
    settings.safeArea = safe;
    settings.singleImagePages = true;
    co_return settings;
}

// Brings fontFamily_ in line with the style and does nothing when that name is already in place. A
// font that cannot be loaded throws FormatError and leaves both font members as they were.
QCoro::Task<> NativeReadPageController::loadUserFont(const BookStyleMap& styles)
{
    QPointer<NativeReadPageController> self(this);
    const QString name = bareFontName(styles.value(lit("font")).value_or(lit("null")));
    // loadedFont_ is empty until the first success, so even "null" passes through once.
    if (loadedFont_ == name) {
        co_return;
    }
    if (name == QLatin1String("null")) {
        fontFamily_.reset();
    } else {
        // Registered once per process, shared with the text rules that name the same file.
        const NativeTextRuleFont font(name, name, inputs_.documentsPath + lit("/font/") + name);
        const bool loaded = co_await font.load();
        if (!loaded) {
            throw FormatError(lit("Cannot read the font file ") + name);
        }
        if (!self) {
            co_return;
        }
        fontFamily_ = NativeTextRuleFont::familyFor(name);
    }
    // Set only after success, so a failed font is tried again on the next call.
    loadedFont_ = name;
}

// Resolves the theme for the current brightness and copies it to this controller and to the page's
// controls. The values are collected in locals and stored after the last wait, so the page never
// sees a mix of two themes.
QCoro::Task<> NativeReadPageController::resolveTheme(const BookStyleMap& styles)
{
    Q_UNUSED(styles);
    QPointer<NativeReadPageController> self(this);
    MainController& main = this->main();
    const ReaderThemeResolution theme = co_await ReaderThemeService::resolveCurrentTheme(main, brightness_);
    const QString path = co_await ReaderThemeService::resolveBackgroundImagePath(main, theme.uniqueId);
    const double opacity = co_await ReaderThemeService::resolveBackgroundImageOpacity(main, theme.uniqueId);
    const ReaderPageTexture texture = co_await ReaderThemeService::resolvePageTexture(theme.uniqueId);
    // One test is enough here, because no member is touched between the first wait and this point.
    if (!self) {
        co_return;
    }
    backgroundImagePath_ = path;
    backgroundImageOpacity_ = opacity;
    pageTexture_ = texture;
    themeValue_ = theme.themeParam;
    controls_->themeUniqueId = theme.uniqueId;
    controls_->backgroundColor = ReaderThemeService::backgroundColor(theme.themeParam);
    controls_->fontColor = ReaderThemeService::infoBarColor(theme.themeParam);
    // Notifies last, when the theme id and both colours are already in place.
    controls_->notify();
}

// Makes the key under which page spans are stored. A change to any listed value leads to a
// different entry. Settings left out, such as the text colour and the underline, do not, so
// changing them finds the same stored spans.
QString NativeReadPageController::paginationKeyFor(const ReaderLayoutSettings& s) const
{
    // A streamed book's own hash is preferred when it has one; otherwise the book record's is
    // used. An empty hash becomes null, and the book path still goes into the key.
    const QString md5 =
        inputs_.streamBook && inputs_.streamBook->md5 && !inputs_.streamBook->md5->isEmpty() ? *inputs_.streamBook->md5
                                                                                        : inputs_.book.md5;
    const std::vector<KeyValue> values{
        md5.isEmpty() ? KeyValue() : KeyValue(md5),
        inputs_.bookPath,
        s.viewport.width(), s.viewport.height(),
        s.padding.left(), s.padding.top(), s.padding.right(), s.padding.bottom(),
        s.fontSize, s.lineHeight, s.letterSpacing, s.paragraphSpacing, s.textIndent,
        s.fontWeight ? KeyValue(qint64(*s.fontWeight)) : KeyValue(),
        optionalText(s.fontFamily),
        s.coverStyle, s.coverFont, s.isDark,
        s.writingMode, s.readDirection, s.chineseConversion, s.flowMode,
        s.removeBlankLines, s.reflowParagraphs,
        ReaderTextRule::effectSignature(s.textRules, true),
        s.txtTitleScale, s.txtTitleCentered, s.txtTitleBold,
        qint64(s.columns), s.columnGap, s.seamlessChapters,
        s.safeArea.left(), s.safeArea.top(), s.safeArea.right(), s.safeArea.bottom(),
        s.singleImagePages};
    // The version in the prefix is part of the key: raising it makes all earlier entries
    // unreachable.
    return lit("nativePagination_v21_") + keyJson(values);
}

// Uses fewer settings than the pagination key, so changing line spacing, margins or columns keeps
// the remembered direction, while a new viewport size or font size does not.
QString NativeReadPageController::directionKeyFor(const ReaderLayoutSettings& s) const
{
    const std::vector<KeyValue> values{optionalText(bookIdentity_), s.viewport.width(), s.viewport.height(),
                                       s.fontSize, s.isDark, s.writingMode, s.readDirection, s.coverStyle};
    return lit("nativeDirection_v1_") + keyJson(values);
}

// Reads the spans stored under paginationKey_, which must be set beforehand. The stored text is an
// object from section number to a list of integers: {"3":[0,2]} gives spans[3] = {0, 2}. Missing
// or unparsable text gives no value, whereas an empty object gives an empty map.
QCoro::Task<std::optional<ReaderPageSpanMap>> NativeReadPageController::loadPagination()
{
    std::optional<ReaderPageSpanMap> none;
    if (!paginationKey_ || !MainController::hasCachedPrefs()) {
        co_return none;
    }
    const std::optional<QString> stored = MainController::cachedPrefs().getString(*paginationKey_);
    if (!stored) {
        co_return none;
    }
    const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8());
    if (!document.isObject()) {
        co_return none;
    }
    ReaderPageSpanMap spans;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool ok = false;
        const int section = it.key().toInt(&ok);
        // An entry with a non-numeric key or a non-array value is skipped, and the others are
        // still used.
        if (!ok || !it.value().isArray()) {
            continue;
        }
        std::vector<int> pages;
        for (const QJsonValue& element : it.value().toArray()) {
            const double value = element.toDouble(std::nan(""));
            // One bad element discards the whole result, unlike a bad entry above. The 2e9 limit
            // lies below the largest 32-bit int (2147483647), so the cast below cannot overflow.
            if (!element.isDouble() || value != std::trunc(value) || std::abs(value) > 2e9) {
                co_return none;
            }
            pages.push_back(int(value));
        }
        spans[section] = std::move(pages);
    }
    co_return spans;
}

// Replaces the whole entry for the current key, so `spans` must hold every section worth keeping,
// not just the changed ones. Without a key or preferences it does nothing.
QCoro::Task<> NativeReadPageController::savePagination(ReaderPageSpanMap spans)
{
    if (!paginationKey_ || !MainController::hasCachedPrefs()) {
        co_return;
    }
    QJsonObject object;
    for (const auto& [section, pages] : spans) {
        QJsonArray array;
        for (int page : pages) {
            array.append(page);
        }
        object.insert(QString::number(section), array);
    }
    // Copied into the coroutine's frame, so the write keeps its key even if paginationKey_ changes
    // while it is pending.
    const QString key = *paginationKey_;
    co_await MainController::cachedPrefs().setString(
        key, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

// Works from the settings passed in and bookIdentity_, not from paginationKey_. Nothing stored and
// text that is not JSON both give no value; valid JSON of the wrong shape throws FormatError.
QCoro::Task<std::optional<ReaderDirectionEvidence>> NativeReadPageController::loadDirection(ReaderLayoutSettings settings)
{
    std::optional<ReaderDirectionEvidence> none;
    if (!MainController::hasCachedPrefs()) {
        co_return none;
    }
    const std::optional<QString> stored = MainController::cachedPrefs().getString(directionKeyFor(settings));
    if (!stored) {
        co_return none;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        co_return none;
    }
    const QJsonObject object = document.object();
    // Only `section` and `rtl` are required. A missing `path` or `source` reads as an empty
    // string.
    if (!document.isObject() || !object.value(lit("section")).isDouble() || !object.value(lit("rtl")).isBool()) {
        throw FormatError(lit("Stored reading direction is malformed"));
    }
    ReaderDirectionEvidence evidence{object.value(lit("section")).toInt(), object.value(lit("path")).toString(),
                                     object.value(lit("rtl")).toBool(), object.value(lit("source")).toString()};
    co_return evidence;
}

QCoro::Task<> NativeReadPageController::saveDirection(ReaderLayoutSettings settings, ReaderDirectionEvidence evidence)
{
    if (!MainController::hasCachedPrefs()) {
        co_return;
    }
    // The field names and types must match what loadDirection checks, or the next load throws.
    const QJsonObject object{{lit("section"), evidence.section},
                             {lit("path"), evidence.path},
                             {lit("rtl"), evidence.rtl},
                             {lit("source"), evidence.source}};
    const QString key = directionKeyFor(settings);
    co_await MainController::cachedPrefs().setString(
        key, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

/*
 * Keeps the list of known settings in one static table and turns their stored text into typed
 * values. A caller finds the row for a key with find(), which goes through a hash of row
 * positions, and passes that row with the stored text to read(). The row then decides the result
 * type, the fallback, the bounds and the unit. Nothing here loads or saves a setting.
 */
#include "app/page_controller/settings_table.h"

#include <QHash>

#include <cmath>

namespace SettingsTable {

// A row gives the key, kind, store, default text, group, low and high bounds, suffix, choices, and
// whether the value is held to those choices. Bounds of 0, 0 mean no range. Only readerTapZoneMode
// has the last field true; for the other rows read() does not enforce the listed choices. The
// table is built on the first call and never changed, so references and pointers into it stay
// valid until the program's statics are destroyed.
const QList<SettingSpec>& all()
{
    using enum SettingKind;
    using enum SettingStore;
    // Groups: 1 reading styles, 2 sync and services (full load only), 3 library, covers
    // and reader behaviour, 5 the rest of the reader, import and page-turn sound.
    static const QList<SettingSpec> table = {
        {"fontSize", text, styleAware, "16", 1, 0, 0, "", {}, false},
        {"readThemeAutoSwitch", flagOn, styleAware, "false", 1, 0, 0, "", {}, false},
        {"readThemeDay", text, styleAware, "", 1, 0, 0, "", {}, false},
        {"readThemeNight", text, styleAware, "", 1, 0, 0, "", {}, false},
        {"spacing", text, styleAware, "1.0", 1, 0, 0, "", {}, false},
        {"letterSpacing", text, styleAware, "0.0", 1, 0, 0, "", {}, false},
        {"margin", text, styleAware, "0.5", 1, 0, 0, "", {}, false},
        {"flowMode", text, styleAware, "paginated", 1, 0, 0, "", {}, false},
        {"bgImageFillMode", text, styleAware, "crop", 1, 0, 0, "", {}, false},
        {"bgImageScheme", text, styleAware, "global", 1, 0, 0, "", {}, false},
        {"bgImageTransparency", integer, styleAware, "0", 1, 0, 0, "", {}, false},
        {"left", text, styleAware, "3", 1, 0, 0, "%", {}, false},
        {"right", text, styleAware, "3", 1, 0, 0, "%", {}, false},
        {"inline", text, styleAware, "720", 1, 0, 0, "px", {}, false},
        {"textIndent", text, styleAware, "2", 1, 0, 0, "", {}, false},
        {"targetTime", text, styleAware, "1800", 1, 0, 0, "", {}, false},
        {"language", text, styleAware, "system", 1, 0, 0, "", {}, false},
        {"readerProgressBarType", text, preferences, "book", 1, 0, 0, "", {"book", "chapter"}, false},
        {"novelImageViewerTrigger", text, preferences, "tap", 1, 0, 0, "", {"tap", "longPress", "disabled"}, false},
        {"bookEntryPosition", text, preferences, "lastRead", 1, 0, 0, "", {"lastRead", "bookStart"}, false},
        {"disableDoubleTapZoomInPageTurnAreas", flagUnlessOff, preferences, "true", 1, 0, 0, "", {}, false},
        {"syncType", text, styleAware, "null", 2, 0, 0, "", {}, false},
        {"searchEngine", text, styleAware, "bing", 2, 0, 0, "", {"bing", "google", "baidu"}, false},
        {"translateEngine", text, styleAware, "baidu", 2, 0, 0, "", {"baidu", "bing", "google"}, false},
        {"syncState", flagOn, styleAware, "false", 2, 0, 0, "", {}, false},
        {"autoSyncState", flagOn, styleAware, "false", 2, 0, 0, "", {}, false},
        {"multiThreadSync", flagOn, styleAware, "false", 2, 0, 0, "", {}, false},
        {"syncConflictResolution", text, styleAware, "ask", 2, 0, 0, "", {"ask", "fromCloud", "fromLocal"}, false},
        {"syncThreadCount", integer, styleAware, "2", 2, 1, 5, "", {}, false},
        {"coverFont", flagOn, styleAware, "false", 3, 0, 0, "", {}, false},
        {"coverStyle", flagOn, styleAware, "false", 3, 0, 0, "", {}, false},
        {"reduceVisualEffects", flagOn, styleAware, "true", 3, 0, 0, "", {}, false},
        {"showTodayReadProgress", flagOn, styleAware, "true", 3, 0, 0, "", {}, false},
        {"enableBookRating", flagOn, styleAware, "false", 3, 0, 0, "", {}, false},
        {"showSeriesReadingTime", flagOn, styleAware, "false", 3, 0, 0, "", {}, false},
        {"showLabelNavigationButton", flagOn, styleAware, "true", 3, 0, 0, "", {}, false},
        {"showStatisticsNavigationButton", flagOn, styleAware, "true", 3, 0, 0, "", {}, false},
        {"coverDisplayStyle", text, styleAware, "modern", 3, 0, 0, "", {"modern", "realistic"}, false},
        {"showCoverReadProgress", flagOn, styleAware, "true", 3, 0, 0, "", {}, false},
        {"coverReadProgressStyle", text, styleAware, "circular", 3, 0, 0, "", {"circular", "bar"}, false},
        {"showSeriesCoverBookCount", flagOn, styleAware, "true", 3, 0, 0, "", {}, false},
        {"showBookCoverTitle", flagOn, styleAware, "true", 3, 0, 0, "", {}, false},
        {"showSeriesFolderCoverTitle", flagOn, styleAware, "true", 3, 0, 0, "", {}, false},
        {"showStreamBookCoverFileType", flagOn, styleAware, "true", 3, 0, 0, "", {}, false},
        {"coverImageCrop", text, styleAware, "center", 3, 0, 0, "", {"left", "center", "right"}, false},
        {"coverCropWideOnly", flagOn, styleAware, "true", 3, 0, 0, "", {}, false},
        {"coverAspectRatio", text, styleAware, "book", 3, 0, 0, "", {"book", "2:3", "3:4", "5:8", "1:sqrt2"}, false},
        {"readingCalendarDisplayStyle", text, styleAware, "books", 3, 0, 0, "", {"books", "time"}, false},
        {"pageAnimMode", text, styleAware, "cover", 3, 0, 0, "", {}, false},
        {"tapToTurnPage", flagOn, styleAware, "true", 3, 0, 0, "", {}, false},
        {"readerTapZoneMode", text, styleAware, "default", 3, 0, 0, "", {"default", "custom"}, true},
        {"keepScreenOn", flagOn, preferences, "true", 3, 0, 0, "", {}, false},
        {"autoCloseReadMenu", flagOn, preferences, "true", 3, 0, 0, "", {}, false},
        {"showScrollModeScrollbar", flagOn, preferences, "false", 3, 0, 0, "", {}, false},
        {"autoOpenLastReadOnLaunch", flagOn, preferences, "false", 3, 0, 0, "", {}, false},
        {"waifu2xPreloadEnabled", flagUnlessOff, styleAware, "true", 3, 0, 0, "", {}, false},
        {"waifu2xPreloadCount", integerText, styleAware, "2", 3, 1, 5, "", {}, false},
        {"streamPreloadCount", integerText, styleAware, "5", 3, 0, 20, "", {}, false},
        {"streamImageFolderComicEnabled", flagOn, styleAware, "true", 3, 0, 0, "", {}, false},
        {"streamImageFolderComicThreshold", integerText, styleAware, "10", 3, 1, 50, "", {}, false},
        {"autoCheckUpdate", flagOn, styleAware, "true", 3, 0, 0, "", {}, false},
        {"themeColor", text, styleAware, "blue", 3, 0, 0, "", {}, false},
        {"splashDelaySeconds", integer, styleAware, "0", 3, 0, 10, "", {}, false},
        {"writingMode", text, styleAware, "original", 5, 0, 0, "", {}, false},
        {"nativeReadDirection", text, styleAware, "auto", 5, 0, 0, "", {}, false},
        {"chineseConversion", text, styleAware, "original", 5, 0, 0, "", {}, false},
        {"nativeColumnGap", text, styleAware, "32", 5, 0, 0, "", {}, false},
        {"nativeFontWeight", text, styleAware, "default", 5, 0, 0, "", {}, false},
        {"nativeGlobalUnderline", text, styleAware, "none", 5, 0, 0, "", {}, false},
        {"nativeGlobalUnderlineOffset", number, styleAware, "0.0", 5, 0, 4, "", {}, false},
        {"nativeBottomAlign", flagOn, styleAware, "false", 5, 0, 0, "", {}, false},
        {"nativeRemoveBlankLines", flagOn, styleAware, "false", 5, 0, 0, "", {}, false},
        {"nativeReflowParagraphs", flagOn, styleAware, "false", 5, 0, 0, "", {}, false},
        {"nativeTxtTitleCentered", flagOn, styleAware, "false", 5, 0, 0, "", {}, false},
        {"nativeSingleColumnLandscape", flagOn, styleAware, "false", 5, 0, 0, "", {}, false},
        {"nativeTxtTitleBold", flagOn, styleAware, "true", 5, 0, 0, "", {}, false},
        {"nativeTxtTitleScale", text, styleAware, "150", 5, 0, 0, "", {}, false},
        {"showTopInfoBar", text, styleAware, "true", 5, 0, 0, "", {}, false},
        {"showBottomInfoBar", text, styleAware, "true", 5, 0, 0, "", {}, false},
        {"comicImageInfoOverlay", flagOn, preferences, "true", 5, 0, 0, "", {}, false},
        {"pdfComicDoubleTapZoom", flagOn, styleAware, "true", 5, 0, 0, "", {}, false},
        {"novelSeamlessChapterSwitching", flagOn, styleAware, "true", 5, 0, 0, "", {}, false},
        {"pdfComicImportMethod", text, styleAware, "direct", 5, 0, 0, "", {"direct", "extract"}, false},
        {"readMetadataTagsOnImport", flagOn, styleAware, "false", 5, 0, 0, "", {}, false},
        {"readMetadataSeriesOnImport", flagOn, styleAware, "false", 5, 0, 0, "", {}, false},
        {"readMetadataSeriesOrderOnImport", flagOn, preferences, "false", 5, 0, 0, "", {}, false},
        {"useFilenameAsBookTitle", flagOn, styleAware, "false", 5, 0, 0, "", {}, false},
        {"coverWidth", text, styleAware, "130", 5, 0, 0, "", {}, false},
        {"singleClickDirectRead", flagOn, styleAware, "false", 5, 0, 0, "", {}, false},
        {"usePasswordLibraryForScan", flagOn, styleAware, "false", 5, 0, 0, "", {}, false},
        {"pageTurnSoundFilePath", text, preferences, "", 5, 0, 0, "", {}, false},
        {"pageTurnSoundFileName", text, preferences, "", 5, 0, 0, "", {}, false},
        {"pageTurnSoundEnabled", flagOn, preferences, "false", 5, 0, 0, "", {}, false},
    };
    return table;
}

// Returns a pointer into the static table, which the caller must not delete, or null for an
// unknown key. The match is exact and case-sensitive: "fontSize" finds the first row, "FontSize"
// finds nothing.
const SettingSpec* find(const QString& key)
{
    // Built once, on the first lookup, which is enough because the table is constant. It stores
    // positions, so each hit is turned back into a row through all().
    static const QHash<QString, qsizetype> index = [] {
        QHash<QString, qsizetype> map;
        for (qsizetype i = 0; i < all().size(); ++i) {
            // QHash::insert replaces an existing entry, so if two rows shared a key the later one
            // would be found. Keys therefore need to be unique in the table.
            map.insert(all()[i].key, i);
        }
        return map;
    }();
    const auto it = index.constFind(key);
    return it == index.constEnd() ? nullptr : &all()[*it];
}

// Only the numeric kinds and texts held to their choices fall back to the default here. The others
// take `stored` as it comes, so an empty string for keepScreenOn reads as false although its
// default is "true"; a caller that wants the default for an absent value has to pass the default
// text.
QVariant read(const SettingSpec& spec, const QString& stored)
{
    // The test keeps rows with 0, 0 from being clamped to zero: bgImageTransparency stored as "40"
    // stays 40, whereas syncThreadCount, with 1 and 5, is bounded.
    const bool ranged = spec.low < spec.high;
    switch (spec.kind) {
    case SettingKind::text:
        // An unknown readerTapZoneMode such as "swipe" becomes "default". A coverDisplayStyle
        // outside its list passes through unchanged, because that row does not hold its value to
        // the choices.
        if (spec.heldInSet && !spec.choices.contains(stored)) {
            return spec.defaultText + spec.suffix;
        }
        // The unit is added on reading, so `left` stored as "3" gives "3%" and `inline` stored as
        // "720" gives "720px". The stored text must be without it, or it would appear twice.
        return stored + spec.suffix;
    case SettingKind::flagOn:
        // Only the exact text "true" switches the flag on; "True", "1" and an empty string all
        // read as off.
        return stored == QLatin1String("true");
    case SettingKind::flagUnlessOff:
        // The opposite rule: anything but the exact text "false" is on, so waifu2xPreloadEnabled
        // stays on for an empty or unknown value.
        return stored != QLatin1String("false");
    case SettingKind::integer:
    case SettingKind::integerText: {
        bool ok = false;
        // Surrounding spaces are accepted, so " 4 " gives 4. Text such as "4.5" or a number too
        // large for int fails the conversion and takes the default.
        int value = stored.trimmed().toInt(&ok);
        if (!ok) {
            value = spec.defaultText.toInt();
        }
        if (ranged) {
            // Applied to the default as well as to a parsed value. For syncThreadCount, "9" gives
            // 5, "-1" gives 1, and "abc" first becomes the default 2, which is within the range.
            value = qBound(spec.low, value, spec.high);
        }
        // Both kinds are parsed and bounded alike and differ only in the type returned. For
        // integerText the text is rebuilt from the number, so streamPreloadCount stored as "007"
        // reads as the string "7", and "50" as "20".
        return spec.kind == SettingKind::integer ? QVariant(value) : QVariant(QString::number(value));
    }
    case SettingKind::number: {
        bool ok = false;
        double value = stored.trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(value)) {
            value = spec.defaultText.toDouble();
        }
        if (ranged) {
            // The bounds are integers in the row and are converted because qBound needs to compare
            // values of one type here. A stored "5.5" with bounds 0 and 4 gives 4.0.
            value = qBound(double(spec.low), value, double(spec.high));
        }
        return value;
    }
    }
    // Reached only if the kind matches no case above, and gives an invalid QVariant. A new
    // SettingKind needs its own case, or its settings would read as invalid.
    return {};
}

} // namespace SettingsTable

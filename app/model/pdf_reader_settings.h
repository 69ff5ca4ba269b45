/*
 * Gathers the PDF reader's options in one plain struct whose initial values serve as the defaults,
 * next to static helpers that convert single options from and to text. The helpers touch no
 * instance: a caller parses a text and assigns the result to the field itself.
 */
#pragma once

#include "app/model/page_trim_bounds.h"
#include "app/model/reader_image_effects.h"
#include "app/model/image_enhancement_method.h"
#include "app/model/resample_algorithm.h"

#include <QString>

#include <optional>

// Stored by name, with autoMode written as "auto", which C++ reserves as a keyword.
enum class PdfReadMode { autoMode, singlePage, doublePage, verticalScroll, horizontalScroll };
// The order differs from PageTurnStyle, where none comes first, so the two must not be converted
// through their numbers.
enum class PdfPageTurnStyle { smooth, simulated, none };

// The PDF reader's settings as typed values, read from their stored texts. Unknown names
// and unreadable numbers fall back to the defaults; reading never fails.
struct PdfReaderSettings {
    bool largeScreenScrollOptimization = false;
    int scrollOptimizationWidth = 1000;
    ReaderImageEffects imageEffects;
    bool rtl = false;
    // Same value as the fallback in parseReadMode; change both together, or an unset and an
    // unknown mode will differ.
    PdfReadMode readMode = PdfReadMode::autoMode;
    // Tied in the same way to the fallback in parsePageTurnStyle.
    PdfPageTurnStyle pageTurnStyle = PdfPageTurnStyle::smooth;
    bool tapToTurnPage = true;
    bool firstPageSolo = false;
    bool splitPage = false;
    bool longImageSegment = false;
    bool smartSplit = true;
    bool smoothFilter = false;
    ResampleAlgorithm smoothFilterAlgorithm = ResampleAlgorithm::bilinear;
    bool smoothFilterGamma = false;
    bool enhancementEnabled = false;
    bool edgeTrim = false;
    EdgeTrimColor edgeTrimColor = EdgeTrimColor::white;
    bool edgeTrimAggressive = false;
    bool showPageNumber = true;
    // Nothing in the struct limits its numbers; a range holds only if the caller passes it to
    // parseClamped.
    int streamPreloadCount = 5;
    bool waifu2xPreloadEnabled = true;
    int waifu2xPreloadCount = 2;
    ImageEnhancementMethod enhancementMethod = ImageEnhancementMethod::sharpen;
    bool bubbleZoomEnabled = false;
    bool fillEntirePage = false;
    // Kept as plain text, so unlike the enum options an unknown mode is not replaced here.
    QString pageFillMode = QStringLiteral("stretch");
    int resampleCacheSizeMb = 128;

    static PdfReadMode parseReadMode(const QString& name);
    static QString readModeName(PdfReadMode mode);
    static PdfPageTurnStyle parsePageTurnStyle(const QString& name);
    static QString pageTurnStyleName(PdfPageTurnStyle style);
    static ImageEnhancementMethod parseEnhancementMethod(const QString& name);
    static QString enhancementMethodName(ImageEnhancementMethod method);
    // An integer clamped to its range; the fallback when the text is no integer.
    static int parseClamped(const QString& text, int low, int high, int fallback);
};

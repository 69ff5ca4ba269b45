#pragma once

#include <QVariantMap>
#include "app/model/color_scheme.h"
#include "reader_core/src/layout/reader_page_texture/reader_page_texture.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class MainController;

// The theme a reader shows: the chosen `Themes` row and its theme parameter, a built-in
// theme's id ("orange", "grey", "white") or fontColor||bgColor||fontOpacity of a custom row.
struct ReaderThemeResolution {
    QString uniqueId;
    QString themeParam;
    bool operator==(const ReaderThemeResolution&) const = default;
};

// The four style keys that hold one reader's theme choice.
struct ReaderThemeKeys {
    QString theme;
    QString autoSwitch;
    QString day;
    QString night;

    static ReaderThemeKeys text();
    static ReaderThemeKeys comic();
    static ReaderThemeKeys pdf();
};

class ReaderThemeService {
public:
    ReaderThemeService() = delete;

    using ReadValue = std::function<QCoro::Task<QString>(const QString& key, const QString& defaultValue)>;
    using WriteValue = std::function<QCoro::Task<>(const QString& key, const QString& value)>;

    // The theme in force through the main controller's style store, for the reader whose keys are given.
    // `keys` must outlive the returned task; without keys, the text reader's.
    static QCoro::Task<ReaderThemeResolution> resolveCurrentTheme(MainController& main, Brightness brightness,
                                                                  const ReaderThemeKeys& keys);
    static QCoro::Task<ReaderThemeResolution> resolveCurrentTheme(MainController& main, Brightness brightness);
    // Follows the day and night switch; a choice naming no row is repaired to the first
    // row and written back. StateError "Reader theme library is empty" with no rows.
    // The arguments must outlive the returned task.
    static QCoro::Task<ReaderThemeResolution> resolveTheme(const ReaderThemeKeys& keys, Brightness brightness,
                                                           const ReadValue& readValue, const WriteValue& writeValue);
    static QCoro::Task<ReaderThemeResolution> fallbackTheme();
    static QCoro::Task<std::optional<QString>> resolveThemeParam(QString uniqueId);
    static QString themeParamForData(const QVariantMap& row);

    // FormatError "Invalid custom read theme: " unless it splits into two or three parts.
    static QStringList splitCustomTheme(const QString& themeParam);
    static QColor backgroundColor(const QString& themeParam);
    static QColor textColor(const QString& themeParam);
    // Percent, 20..100.
    static int textOpacity(const QString& themeParam);
    static QString textOpacityValue(const QString& themeParam);
    // FormatError "Invalid reader text color: " for anything but "light", "dark" or RRGGBB.
    static QColor parseTextColor(const QString& marker);
    static bool isCustomTextColor(const QString& fontColor);
    static bool hasCustomTextColor(const QString& themeParam);
    static QColor infoBarColor(const QString& themeParam);
    static bool isDark(const QString& themeParam);
    // WCAG 2.0 relative luminance, 0 for black to 1 for white.
    static double relativeLuminance(const QColor& colour);

    static QCoro::Task<ReaderPageTexture> resolvePageTexture(QString uniqueId);
    // With "bgImageScheme" "global" the file the global "bgImagePath" names, with "theme"
    // the row's image, decoded once into "backgrounds/theme_" + MD5 of its Base64 text.
    // StateError "Invalid background image scheme: " + scheme for any other scheme.
    static QCoro::Task<QString> resolveBackgroundImagePath(MainController& main, QString uniqueId);
    // 1 - transparency / 100, within 0..1.
    static QCoro::Task<double> resolveBackgroundImageOpacity(MainController& main, QString uniqueId);
    static QCoro::Task<bool> isAutoSwitchTheme(MainController& main, QString uniqueId);
};

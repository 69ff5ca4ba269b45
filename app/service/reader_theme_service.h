#pragma once

#include "app/ui/color_scheme.h"
#include "reader_core/src/layout/reader_page_texture/reader_page_texture.h"

#include <QColor>
#include <QString>

#include <qcoro/qcorotask.h>

class MainController;

// The text reader's theme as a row of `Themes` and the reader settings give it. A theme
// value is a default theme's id ("orange", "grey", "white") or "RRGGBB,font" from the
// theme row, where font is "light", "dark" or a custom RRGGBB text colour.
class ReaderThemeService {
public:
    ReaderThemeService() = delete;

    struct Choice {
        QString uniqueId;
        QString value;
    };

    // "readTheme", or with "readThemeAutoSwitch" on the day or night theme for the brightness.
    static QCoro::Task<Choice> resolveCurrentTheme(MainController& main, Brightness brightness);
    // With "bgImageScheme" "global" the file the global "bgImagePath" names, with "theme"
    // the row's image.
    // FormatError "Invalid background image scheme: " + scheme for any other scheme.
    static QCoro::Task<QString> resolveBackgroundImagePath(MainController& main, QString uniqueId);
    static QCoro::Task<double> resolveBackgroundImageOpacity(MainController& main, QString uniqueId);
    static QCoro::Task<ReaderPageTexture> resolvePageTexture(QString uniqueId);

    static QColor backgroundColor(const QString& value);
    static QColor textColor(const QString& value);
    static QColor infoBarColor(const QString& value);
    static bool isDark(const QString& value);
    static bool hasCustomTextColor(const QString& value);
};

#pragma once

#include "platform/locale_code.h"

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

// The what's-new notice: after an update, and after the first installation, the
// installed version's release notes from the application's assets, once per version.
class UpdateInfoService {
public:
    static inline const QString lastVersionKey = QStringLiteral("lastVersion");

    static QString assetPathForLocale(const LocaleCode& locale);
    // The asset's text; FileSystemError when it is missing or unreadable.
    static QString loadAsset(const QString& assetPath);
    // Tests only: where assets are read from instead of the built-in resources; an empty
    // text goes back to them.
    static void setAssetDirectoryForTesting(QString directory);

    // Shows the notice when "lastVersion" differs from this version; stores the version
    // once the sheet is closed. A missing asset fails, and "lastVersion" stays as it was.
    static QCoro::Task<> showIfNeeded(QWidget* context);

    // The after-start sequence: the notice when needed, then the launch sync. A notice
    // that fails (a missing asset, say) is logged and skipped; the sync is still asked.
    static QCoro::Task<> showThenRequestLaunchSync(QWidget* context, std::function<void()> requestLaunchSync);
};

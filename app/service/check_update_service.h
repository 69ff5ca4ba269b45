#pragma once

#include "app/service/app_update_info.h"
#include "app/service/update_endpoint.h"

#include <QString>

#include <qcoro/qcorotask.h>

class QWidget;

// Asks the update service for a newer build and tells the user: already current (only
// when asked by hand), an optional update with its release notes, or a required update
// that blocks the application. Never fails: errors are logged, and shown only to a user
// who asked by hand.
class CheckUpdateService {
public:
    struct Environment {
        UpdateEndpoint endpoint;
        QString installedBuildNumber; // decimal text, as the package states it
        QString websiteAddress;       // the download address when the service names none for this platform
    };
    static Environment fromSettings();

    CheckUpdateService();
    explicit CheckUpdateService(Environment environment);

    // The returned task owns what it needs: the service object may go at once.
    QCoro::Task<> checkUpdate(bool manual, bool showOptionalUpdate = true) const;

    // The decision alone: what the service answers and what it means for this build.
    struct Decision {
        AppUpdateInfo info;
        AppUpdateAvailability availability = AppUpdateAvailability::none;
    };
    static QCoro::Task<Decision> decide(Environment environment, QString language);

    // Completes when the dialog closes; a required one never closes by itself.
    static QCoro::Task<> showUpdateDialog(QWidget* context, AppUpdateInfo info, QString downloadUrl, bool required);

private:
    static QCoro::Task<> run(Environment environment, bool manual, bool showOptionalUpdate);

    Environment environment_;
};

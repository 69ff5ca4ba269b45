#pragma once

#include "platform/locale_code.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

// The one way the application opens an address outside itself: in the system browser or
// mail client, and only for http, https and mailto. What cannot be opened goes to the
// clipboard with a hint.
class ExternalLinkService {
public:
    static bool isAllowedLink(const QUrl& url);

    static QCoro::Task<> openExternalLink(QString address);

    // The legal documents on the web site, "?lang=zh" for Chinese, else "?lang=en".
    static QString privacyPolicyUrl(const std::optional<LocaleCode>& locale);
    static QString userAgreementUrl(const std::optional<LocaleCode>& locale);
};

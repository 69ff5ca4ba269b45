#pragma once

#include "platform/tarvo_error.h"

// The remote file of a download is gone (as opposed to a transfer that failed).
class DownloadNotFound : public TarvoError {
public:
    DownloadNotFound() : TarvoError(QStringLiteral("DownloadNotFound")) {}
    QString toString() const override { return QStringLiteral("DownloadNotFound"); }
};

#pragma once

#include "platform/tarvo_error.h"

// A connector found nothing at the path itself (a listing without the name), as opposed
// to a transport that said so: kind notFound, like every other missing file. Callers test
// the kind, not this class.
class DownloadNotFound : public TarvoError {
public:
    DownloadNotFound() : TarvoError(QStringLiteral("DownloadNotFound"), CloudErrorKind::notFound) {}
    QString toString() const override { return QStringLiteral("DownloadNotFound"); }
};

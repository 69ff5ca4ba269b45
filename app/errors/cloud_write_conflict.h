#pragma once

#include "platform/tarvo_error.h"

// A conditional write the store refused (kind conflict): the file on the server is no
// longer the one the caller read (an ETag, a revision, or a file that was to be absent).
class CloudWriteConflict : public TarvoError {
public:
    CloudWriteConflict()
        : TarvoError(QStringLiteral("The file on the server changed since it was read"), CloudErrorKind::conflict) {}
    QString toString() const override { return message(); }
};

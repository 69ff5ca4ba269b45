#pragma once

#include "platform/tarvo_error.h"

// A file could not be opened, read or written. A store on the disk (the local folder
// mount) says what it means for the caller through the kind: notFound, isFolder.
class FileSystemError : public TarvoError {
public:
    FileSystemError(QString message, QString path, QString osError = {}, CloudErrorKind kind = CloudErrorKind::other)
        : TarvoError(std::move(message), kind), path_(std::move(path)), osError_(std::move(osError)) {}

    const QString& path() const noexcept { return path_; }
    const QString& osError() const noexcept { return osError_; }
    QString toString() const override;

private:
    QString path_;
    QString osError_;
};

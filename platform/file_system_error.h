#pragma once

#include "platform/tarvo_error.h"

// A file could not be opened, read or written.
class FileSystemError : public TarvoError {
public:
    FileSystemError(QString message, QString path, QString osError = {})
        : TarvoError(std::move(message)), path_(std::move(path)), osError_(std::move(osError)) {}

    const QString& path() const noexcept { return path_; }
    const QString& osError() const noexcept { return osError_; }
    QString toString() const override;

private:
    QString path_;
    QString osError_;
};

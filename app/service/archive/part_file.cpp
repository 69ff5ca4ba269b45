/*
 * Writes an extracted file under a temporary name and moves it into place at the end. The order is
 * open, any number of writes, then commit; write and commit use the file that open created.
 * Anything not committed is removed by discard, which the destructor also calls.
 */
#include "app/service/archive/part_file.h"

#include "platform/file_system_error.h"

#include <cstdio>

PartFile::PartFile(QString path) : path_(std::move(path)), partPath_(path_ + QStringLiteral(".tarvo-part")) {}

PartFile::~PartFile()
{
    discard();
}

void PartFile::open()
{
    file_.reset();
    file_ = std::make_unique<QFile>(partPath_);
    if (!file_->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw FileSystemError(QStringLiteral("Cannot create file"), path_, file_->errorString());
    }
}

void PartFile::write(const char* data, qsizetype size)
{
    if (file_->write(data, size) != size) {
        throw FileSystemError(QStringLiteral("Cannot write file"), path_, file_->errorString());
    }
}

void PartFile::commit()
{
    // Buffered bytes may fail only here, for instance on a full disk. The file is still held then,
    // so discard can remove the part.
    if (!file_->flush()) {
        throw FileSystemError(QStringLiteral("Cannot write file"), path_, file_->errorString());
    }
    file_->close();
    // From here discard does nothing, so a failed rename has to remove the part itself.
    file_.reset();
    // The C function replaces an existing target in one step, whereas QFile::rename refuses when
    // the target exists.
    if (::rename(QFile::encodeName(partPath_).constData(), QFile::encodeName(path_).constData()) != 0) {
        QFile::remove(partPath_);
        throw FileSystemError(QStringLiteral("Cannot write file"), path_);
    }
}

void PartFile::discard()
{
    if (file_) {
        file_->close();
        file_.reset();
        QFile::remove(partPath_);
    }
}

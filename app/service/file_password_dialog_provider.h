#pragma once

#include "app/service/pdf/pdf_password_provider.h"

#include <QStringList>

// The password source of one PDF opening: the book's saved password once, then the
// library's passwords (without the saved one), then the user, until the document opens
// or the user cancels. The reader stores `lastPassword` once the document is open.
class FilePasswordDialogProvider : public PdfPasswordProvider {
public:
    FilePasswordDialogProvider(QString fileName, QString savedPassword)
        : fileName_(std::move(fileName)), savedPassword_(std::move(savedPassword))
    {
    }

    QCoro::Task<std::optional<QString>> nextPassword() override;
    std::optional<QString> lastPassword() const override { return lastPassword_; }

private:
    QString fileName_;
    QString savedPassword_;
    bool savedPasswordUsed_ = false;
    std::optional<QStringList> libraryPasswords_;
    int libraryIndex_ = 0;
    // Asked again after a typed password: that one was wrong, and the prompt says so.
    bool typedOnce_ = false;
    std::optional<QString> lastPassword_;
};

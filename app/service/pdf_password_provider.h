#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// Answers the next password to try each time the PDF engine refused the last one (the
// engine first tries without); none gives up. Remembers the last password handed out.
class PdfPasswordProvider {
public:
    virtual ~PdfPasswordProvider() = default;
    virtual QCoro::Task<std::optional<QString>> nextPassword() = 0;
    virtual std::optional<QString> lastPassword() const = 0;
};

// The saved password of the file first (once, when not empty), then each password of the
// library that differs from it, then the prompt (none when there is no prompt or the user
// cancels).
class SavedPdfPasswordProvider : public PdfPasswordProvider {
public:
    using LoadLibrary = std::function<QCoro::Task<QStringList>()>;
    using Prompt = std::function<QCoro::Task<std::optional<QString>>(QString displayName)>;

    SavedPdfPasswordProvider(QString displayName, std::optional<QString> savedPassword, LoadLibrary loadLibrary = nullptr,
                             Prompt prompt = nullptr);

    QCoro::Task<std::optional<QString>> nextPassword() override;
    std::optional<QString> lastPassword() const override { return last_; }

    // The passwords of the library table, in its order.
    static QCoro::Task<QStringList> libraryPasswords();

private:
    QString displayName_;
    std::optional<QString> saved_;
    LoadLibrary loadLibrary_;
    Prompt prompt_;
    bool savedTried_ = false;
    std::optional<QStringList> library_;
    int libraryIndex_ = 0;
    std::optional<QString> last_;
};

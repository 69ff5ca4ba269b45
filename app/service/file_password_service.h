#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// The password step before an encrypted file is imported: a known password first (the
// password library, oldest first), the user only when none opens the file. Answers ""
// for a file that needs none, a password proved to open it, or none (cancelled or wrong).
class FilePasswordService {
public:
    // ".7z" by extension, RAR by signature, anything else as ZIP.
    static QCoro::Task<std::optional<QString>> prepareArchivePasswordForImport(QString path);
    static QCoro::Task<std::optional<QString>> prepareZipPasswordForImport(QString path);
    static QCoro::Task<std::optional<QString>> prepareRarPasswordForImport(QString path);
    // `initialPassword` (say, the one stored with a remote book) is tried first and then
    // left out of the library pass; the prompt shows `fileName` (else the file's name).
    static QCoro::Task<std::optional<QString>> prepareSevenZipPasswordForImport(QString path,
                                                                               std::optional<QString> fileName = {},
                                                                               QString initialPassword = {});
    static QCoro::Task<std::optional<QString>> preparePdfPasswordForImport(QString path);
    // Whether the PDF opens with exactly this password. Both run on the PDF engine's
    // worker, the page tree checked first.
    static QCoro::Task<bool> validatePdfPassword(QString path, QString password);
    // True when the PDF refuses to open without a password; the engine's error (or the
    // damaged page tree's) for a file that cannot be opened for another reason.
    static QCoro::Task<bool> pdfNeedsPassword(QString path);

    // The secure-store key of a local PDF's password, and keeping one there. Where no
    // keychain runs the password is not kept at all (the reader asks again), never
    // written anywhere in the clear.
    static QString pdfPasswordKey(qint64 bookId);
    static QCoro::Task<> rememberPdfPassword(qint64 bookId, QString password);

    // The modal "Enter Password" dialog on the main page, naming the file and, after a
    // wrong try, saying so; none when cancelled or when there is no main page to show it on.
    static QCoro::Task<std::optional<QString>> promptPassword(QString fileName, QString error = {});

    using Prompt = std::function<std::optional<QString>(const QString& fileName, const QString& error)>;
    // Tests: answers the prompt instead of the dialog; an empty function restores it.
    static void setPromptForTesting(Prompt prompt);
};

// Books nested in a comic archive: each EPUB, MOBI, PDF or further archive is replaced by a
// sub-folder of its pages at the same place.
#include "app/service/convert_archive_to_comic.h"

#include "app/service/archive/comic_archive_format.h"
#include "app/service/archive/local_rar_extractor.h"
#include "app/service/archive/local_seven_zip_extractor.h"
#include "app/service/archive/local_zip_extractor.h"
#include "app/service/archive/rar_archive_exception.h"
#include "app/service/convert_epub_to_comic.h"
#include "app/service/convert_mobi_to_comic.h"
#include "app/service/convert_pdf_to_comic.h"
#include "app/service/file_password_service.h"
#include "app/database_controller/library_import_steps.h"
#include "platform/file_system_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <exception>

namespace Files = ComicConversionFiles;

namespace {

const QStringList kBookExtensions = {u".epub"_qs, u".mobi"_qs, u".azw3"_qs, u".azw4"_qs, u".pdf"_qs,
                                     u".cbz"_qs,  u".zip"_qs,  u".7z"_qs,   u".cb7"_qs,  u".rar"_qs,
                                     u".cbr"_qs};
const QStringList kRarCandidates = {u".zip"_qs, u".cbz"_qs, u".rar"_qs, u".cbr"_qs};

// The file's folder + its name without extension, or with "_1", "_2", ... when taken.
QString targetFolderFor(const QString& book)
{
    const QString parent = QFileInfo(book).absolutePath();
    const QString name = Files::nameWithoutExtension(book);
    QString target = parent + u'/' + name;
    for (int n = 1; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n) {
        target = parent + u'/' + name + u'_' + QString::number(n);
    }
    return target;
}

} // namespace

QCoro::Task<> ArchiveToComicConverter::processNestedComicFiles(QString folder, int depth)
{
    if (!QFileInfo(folder).isDir()) {
        co_return;
    }
    QStringList books;
    for (const QString& file : Files::listFilesRecursively(folder)) {
        const QString extension = Files::extensionOf(file).toLower();
        if (!kBookExtensions.contains(extension)) {
            continue;
        }
        books.append(file);
        if (kRarCandidates.contains(extension)) {
            bool rar = false;
            try {
                rar = co_await ComicArchiveFormat::isRarFile(file);
            } catch (const std::exception&) {
            }
            hasNestedRar_ = hasNestedRar_ || rar;
        }
    }
    if (books.isEmpty()) {
        co_return;
    }
    if (depth >= kNestedDepthLimit) {
        if (isRar_ || hasNestedRar_) {
            throw RarArchiveException(RarError::unsupported, QStringLiteral("Nested archive depth limit"));
        }
        co_return;
    }
    std::stable_sort(books.begin(), books.end(), [](const QString& a, const QString& b) {
        return QDir::cleanPath(a).count(u'/') > QDir::cleanPath(b).count(u'/');
    });
    for (const QString& book : books) {
        // A conversion before this one may have taken the file with it.
        if (!QFileInfo(book).isFile()) {
            continue;
        }
        const QString target = targetFolderFor(book);
        std::exception_ptr failure;
        bool fatal = false;
        try {
            co_await convertBookToSubFolder(book, target, depth);
        } catch (const RarArchiveException&) {
            failure = std::current_exception();
            fatal = true;
        } catch (const Files::RefusedArchive&) {
            failure = std::current_exception();
            fatal = true; // a bomb anywhere inside refuses the whole comic
        } catch (const ZipBudgetExceeded&) {
            failure = std::current_exception();
            fatal = true;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            QFile::remove(book);
            continue;
        }
        if (isRar_ || hasNestedRar_ || hasSevenZip_ || fatal) {
            std::rethrow_exception(failure);
        }
        // Only ZIP archives involved: the book stays where it was and the rest goes on; a
        // comic left without pages fails with the first such reason.
        if (!firstNestedFailure_) {
            firstNestedFailure_ = failure;
        }
    }
}

QCoro::Task<> ArchiveToComicConverter::convertBookToSubFolder(QString book, QString target, int depth)
{
    const QString extension = Files::extensionOf(book).toLower();
    if (extension == QLatin1String(".epub")) {
        EpubToComicConverter epub;
        co_await epub.convert(book, {}, budget_);
        if (!QDir().rename(epub.outputDir(), target)) {
            throw FileSystemError(QStringLiteral("Cannot move the pages of a nested book"), target);
        }
        co_await epub.cleanUp();
        Files::spendFolder(target, budget_);
    } else if (extension == QLatin1String(".mobi") || extension == QLatin1String(".azw3") ||
               extension == QLatin1String(".azw4")) {
        MobiToComicConverter mobi;
        co_await mobi.convert(book);
        Files::copyPagesNumbered(mobi.comicBook().imagePaths, target);
        co_await mobi.cleanUp();
        Files::spendFolder(target, budget_);
    } else if (extension == QLatin1String(".pdf")) {
        // Asked for as a PDF on its own is: the library, then the user.
        const std::optional<QString> password = co_await FilePasswordService::preparePdfPasswordForImport(book);
        if (!password) {
            throw LibraryImportSteps::FilePasswordCancelledException();
        }
        PdfToComicConverter pdf;
        co_await pdf.convert(book, {}, *password);
        Files::copyPagesNumbered(pdf.comicBook().imagePaths, target);
        co_await pdf.cleanUp();
        Files::spendFolder(target, budget_);
    } else {
        co_await convertArchiveToSubFolder(book, target, depth);
    }
}

QCoro::Task<> ArchiveToComicConverter::convertArchiveToSubFolder(QString book, QString target, int depth)
{
    // The extractors keep every entry inside target; what they write comes out of the one
    // budget of the outer archive, so nesting multiplies nothing. The kind is read from the
    // signature: a 7z archive named ".cb7" (or ".cbz") is still a 7z archive.
    const ComicArchiveFormat::Kind kind = co_await ComicArchiveFormat::kindOfFile(book);
    if (kind == ComicArchiveFormat::Kind::rar) {
        hasNestedRar_ = true;
        co_await LocalRarExtractor::extractToDirectoryWithProgress(book, target, filePassword_);
        Files::spendFolder(target, budget_);
    } else if (kind == ComicArchiveFormat::Kind::sevenZip) {
        hasSevenZip_ = true;
        co_await LocalSevenZipExtractor::extractToDirectory(book, target, filePassword_, budget_, kMaxPageEntryBytes);
        Files::spendFolder(target, budget_);
    } else {
        Files::spendExtraction(co_await LocalZipExtractor::extractToDirectory(book, target, filePassword_,
                                                                               ZipExtractionLimits::comicPages(budget_)),
                               budget_);
    }
    co_await processNestedComicFiles(target, depth + 1);
}

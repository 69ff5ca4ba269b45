/*
 * Decides a book's format from its first bytes and, where these do not settle it, from its name,
 * then hands the path to the publication class for that format. The order of the checks matters,
 * because the first match wins.
 */
#include "reader_core/src/publication/publication_loader.h"

#include "reader_core/src/markdown/markdown_publication.h"
#include "reader_core/src/mobi/mobi_publication.h"

#include "platform/random_access_file.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/epub/epub_publication.h"
#include "reader_core/src/txt/txt_publication.h"

ReaderBookFormat PublicationLoader::identifyFile(const QString& path)
{
    QByteArray header;
    {
        RandomAccessFile file = RandomAccessFile::open(path);
        header = file.read(0, 80);
    } // closed here on every path, also when the read throws
    // Lowered once so that "BOOK.TXT" matches too.
    const QString name = path.toLower();
    // A header too short to hold the expected bytes counts as no match, so tiny files fall through
    // to the name checks.
    auto at = [&](qsizetype offset, const char* text) {
        const QByteArray expected(text);
        return header.size() >= offset + expected.size() && header.mid(offset, expected.size()) == expected;
    };
    if (at(0, "PK\x03\x04")) {
        return ReaderBookFormat::epub;
    }
    // This signature alone is not enough: the mimetype entry must follow at 30. Its name and
    // content take 8 + 20 = 28 bytes, so the next entry has to begin at 58.
    if (at(0, "PK\x03\x06") && header.size() >= 62 && at(30, "mimetypeapplication/epub+zip") && at(58, "PK\x03\x04")) {
        return ReaderBookFormat::epub;
    }
    if (header.size() >= 68 && (at(60, "BOOKMOBI") || at(60, "TEXtREAd"))) {
        return ReaderBookFormat::mobi;
    }
    // Stands before the PDF check, so a .txt file that begins with "%PDF" is still opened as text.
    if (name.endsWith(QLatin1String(".txt"))) {
        return ReaderBookFormat::txt;
    }
    if (at(0, "%PDF")) {
        throw UnsupportedError(QStringLiteral("PDF content requires the PDF reader"));
    }
    if (name.endsWith(QLatin1String(".md")) || name.endsWith(QLatin1String(".markdown"))) {
        return ReaderBookFormat::markdown;
    }
    // Reached only when the content matched nothing above; an .azw2 file with a MOBI header is
    // opened as MOBI.
    if (name.endsWith(QLatin1String(".azw2"))) {
        throw UnsupportedError(QStringLiteral("Kindle Active Content is an application, not a readable novel"));
    }
    throw UnsupportedError(QStringLiteral("Unsupported or damaged book container"));
}

QCoro::Task<ReaderBookFormat> PublicationLoader::identify(QString path)
{
    // Nothing is awaited here, so the file is read on the calling thread.
    co_return identifyFile(path);
}

QCoro::Task<std::shared_ptr<ReaderPublication>> PublicationLoader::open(QString path, bool countWords,
                                                                         std::vector<TxtRecognitionRule> recognitionRules)
{
    const ReaderBookFormat format = co_await identify(path);
    switch (format) {
    case ReaderBookFormat::epub:
        co_return co_await EpubPublication::open(path);
    case ReaderBookFormat::txt:
        co_return co_await TxtPublication::open(std::move(path), std::move(recognitionRules), countWords);
    case ReaderBookFormat::mobi:
        co_return co_await MobiPublication::open(path);
    case ReaderBookFormat::markdown:
        co_return co_await MarkdownPublication::open(path);
    }
    throw UnsupportedError(QStringLiteral("Unsupported or damaged book container"));
}

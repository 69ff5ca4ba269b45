/*
 * Builds an EPUB 3 file from a plain-text book. convertTxtToEpub reads the file, decodes it on a
 * pool thread, loads the recognition rules and hands everything to convertOnWorker, which finds
 * title, author and chapters and calls writeEpub. writeEpub lays the package out in a temporary
 * folder, and pack then zips that folder into the output path. The text builders return complete
 * XML strings: book title and author reach them already escaped, while chapter titles and contents
 * are escaped where they are inserted.
 */
#include "app/service/convert_txt_to_epub.h"

#include "app/service/archive/pool_task.h"
#include "app/service/recognition_regex_service.h"
#include "platform/file_system_error.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/charset/chardet.h"
#include "reader_core/src/txt/txt_recognition_rules.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <zip.h>

#include <memory>

namespace {

const char* const kXhtmlNs = "http://www.w3.org/1999/xhtml";
const char* const kOpsNs = "http://www.idpf.org/2007/ops";
const char* const kOpfNs = "http://www.idpf.org/2007/opf";
const char* const kDcNs = "http://purl.org/dc/elements/1.1/";
const char* const kNcxNs = "http://www.daisy.org/z3986/2005/ncx/";

// A real UUID, one for the package and the NCX: checkers refuse a "urn:uuid:" that is
// not one, and two that differ.
QString newUid()
{
    return QStringLiteral("urn:uuid:") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString htmlHead()
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n<html xmlns=\"%1\" xmlns:epub=\"%2\">\n<head>\n")
        .arg(QLatin1String(kXhtmlNs), QLatin1String(kOpsNs));
}

// An untitled chapter is numbered by its place in the whole list, not among the untitled ones: at
// index 2 it reads 第3章. The result is already escaped, so callers insert it as it is.
QString label(const TxtChapter& chapter, int i)
{
    return chapter.title ? txt_to_epub::escapeXml(*chapter.title) : QStringLiteral("第%1章").arg(i + 1);
}

// The one source of chapter file names. The manifest, both tables of contents and the files on
// disk all use it, so a change here keeps the links intact.
QString href(int i)
{
    return QStringLiteral("chapter_%1.xhtml").arg(i);
}

// Each line that holds text becomes one paragraph. Blank lines vanish and leading indentation is
// trimmed, so spacing from the text file does not reach the page.
QString formatContentAsHtml(const QString& content)
{
    QString out;
    for (const QString& line : RecognitionRegexService::splitLines(content)) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) {
            out += QStringLiteral("  <p>") + txt_to_epub::escapeXml(trimmed) + QStringLiteral("</p>\n");
        }
    }
    return out;
}

QString contentOpf(const QString& uid, const QString& title, const QString& author, int chapters)
{
    QString out = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<package version=\"3.0\" xmlns=\"%1\" unique-identifier=\"pub-id\">\n"
                                 "  <metadata xmlns:dc=\"%2\">\n")
                      .arg(QLatin1String(kOpfNs), QLatin1String(kDcNs));
    out += QStringLiteral("    <dc:identifier id=\"pub-id\">%1</dc:identifier>\n").arg(uid);
    out += QStringLiteral("    <dc:title>%1</dc:title>\n").arg(title);
    // EPUB 3 refuses an empty creator: a book without author names none.
    if (!author.isEmpty()) {
        out += QStringLiteral("    <dc:creator>%1</dc:creator>\n").arg(author);
    }
    out += QStringLiteral("    <dc:language>zh-CN</dc:language>\n");
    // EPUB 3 wants this stamp in UTC, to the second, with a closing Z. The Z is a quoted literal
    // and converts nothing, so the time has to come from the UTC clock.
    out += QStringLiteral("    <meta property=\"dcterms:modified\">%1</meta>\n")
               .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")));
    // The NCX serves older EPUB 2 readers and is found through the spine's toc attribute, which
    // names its id; the nav item is the EPUB 3 table of contents, found by its "nav" property.
    out += QStringLiteral("  </metadata>\n  <manifest>\n"
                          "    <item id=\"toc\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n"
                          "    <item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n");
    for (int i = 0; i < chapters; ++i) {
        out += QStringLiteral("    <item id=\"chapter_%1\" href=\"%2\" media-type=\"application/xhtml+xml\"/>\n")
                   .arg(i)
                   .arg(href(i));
    }
    out += QStringLiteral("\n  </manifest>\n  <spine toc=\"toc\">\n");
    // The order of the spine is the reading order, and each idref must repeat an id of the
    // manifest above.
    for (int i = 0; i < chapters; ++i) {
        out += QStringLiteral("    <itemref idref=\"chapter_%1\"/>\n").arg(i);
    }
    out += QStringLiteral("\n  </spine>\n</package>\n");
    return out;
}

QString tocNcx(const QString& uid, const QString& title, const QList<TxtChapter>& chapters)
{
    // No document type: EPUB 3 forbids external identifiers in one.
    QString out = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<ncx xmlns=\"%1\" version=\"2005-1\">\n  <head>\n")
                      .arg(QLatin1String(kNcxNs));
    out += QStringLiteral("    <meta name=\"dtb:uid\" content=\"%1\"/>\n  </head>\n  <docTitle>\n").arg(uid);
    out += QStringLiteral("    <text>%1</text>\n  </docTitle>\n  <navMap>\n").arg(title);
    for (int i = 0; i < chapters.size(); ++i) {
        out += QStringLiteral("    <navPoint id=\"chapter_%1\" playOrder=\"%2\">\n").arg(i).arg(i + 1);
        out += QStringLiteral("      <navLabel><text>%1</text></navLabel>\n").arg(label(chapters[i], i));
        out += QStringLiteral("      <content src=\"%1\"/>\n    </navPoint>\n").arg(href(i));
    }
    out += QStringLiteral("\n  </navMap>\n</ncx>\n");
    return out;
}

QString navXhtml(const QString& title, const QList<TxtChapter>& chapters)
{
    QString out = htmlHead();
    out += QStringLiteral("  <title>%1</title>\n  <meta charset=\"utf-8\"/>\n</head>\n<body>\n"
                          "  <nav epub:type=\"toc\" id=\"toc\">\n    <h1>目录</h1>\n    <ol>\n")
               .arg(title);
    for (int i = 0; i < chapters.size(); ++i) {
        // One arg call fills both places in a single pass, so a percent sign followed by a digit
        // in a chapter title is left alone.
        out += QStringLiteral("      <li><a href=\"%1\">%2</a></li>\n").arg(href(i), label(chapters[i], i));
    }
    out += QStringLiteral("\n    </ol>\n  </nav>\n</body>\n</html>\n");
    return out;
}

QString chapterXhtml(const QString& bookTitle, const TxtChapter& chapter)
{
    // Unlike in the tables of contents, an untitled chapter takes the book's title for its head
    // and gets no heading in the body. bookTitle arrives escaped; the chapter's own title does
    // not.
    const QString title = chapter.title ? txt_to_epub::escapeXml(*chapter.title) : bookTitle;
    QString out = htmlHead();
    out += QStringLiteral("  <title>%1</title>\n  <meta charset=\"utf-8\"/>\n</head>\n<body>\n").arg(title);
    out += chapter.title ? QStringLiteral("  <h1>%1</h1>\n").arg(title) : QStringLiteral("  \n");
    out += QStringLiteral("  ") + formatContentAsHtml(chapter.content) + u'\n';
    out += QStringLiteral("</body>\n</html>\n");
    return out;
}

void writeText(const QString& path, const QString& text)
{
    // Creating the parent folders here lets writeEpub write its files in any order, without
    // setting up META-INF or OEBPS first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    const QByteArray bytes = text.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        throw FileSystemError(QStringLiteral("Cannot write the EPUB folder"), path, file.errorString());
    }
}

// Takes effect only when pack leaves before release(): zip_discard frees the archive and drops its
// pending changes.
struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

// Ownership of the buffer moves in steps: it is held here until zip_source_buffer succeeds, then
// by the source (the final 1 makes libzip free it), and by the archive once zip_file_add succeeds.
// Each failure branch frees just what is still held here. At least one byte is allocated because
// malloc(0) may return null, which would make an empty file look like a failed allocation.
void addEntry(zip_t* archive, const QString& name, const QByteArray& bytes, bool store, const QString& output)
{
    // libzip copies nothing until the archive is closed, so the buffer is its own copy.
    void* copy = std::malloc(static_cast<size_t>(std::max<qsizetype>(bytes.size(), 1)));
    if (!copy) {
        throw FileSystemError(QStringLiteral("Cannot write the EPUB file"), output);
    }
    std::memcpy(copy, bytes.constData(), static_cast<size_t>(bytes.size()));
    zip_source_t* source = zip_source_buffer(archive, copy, static_cast<zip_uint64_t>(bytes.size()), 1);
    if (!source) {
        std::free(copy);
        throw FileSystemError(QStringLiteral("Cannot write the EPUB file"), output);
    }
    const QByteArray entryName = name.toUtf8();
    const zip_int64_t index = zip_file_add(archive, entryName.constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
        zip_source_free(source);
        throw FileSystemError(QStringLiteral("Cannot write the EPUB file"), output);
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    // The upper 16 bits hold the Unix mode: a regular file, readable by all and writable by its
    // owner (0644).
    zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, (0100644u) << 16);
    zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), time(nullptr), 0);
}

void pack(const QString& folder, const QString& output)
{
    QFile::remove(output);
    int error = 0;
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open(output.toLocal8Bit().constData(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!archive) {
        throw FileSystemError(QStringLiteral("Cannot write the EPUB file"), output);
    }
    // The EPUB container format wants mimetype as the first entry and uncompressed, so it is added
    // from a literal before the folder is walked, and the folder's own copy is skipped below.
    addEntry(archive.get(), QStringLiteral("mimetype"), QByteArrayLiteral("application/epub+zip"), true, output);
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext()) {
        files.append(it.next());
    }
    // A directory walk promises no order, so sorting makes the entry order repeatable. It puts
    // chapter_10 before chapter_2, which does no harm because reading order comes from the spine.
    files.sort();
    const QDir base(folder);
    for (const QString& file : files) {
        const QString name = base.relativeFilePath(file);
        if (name == QLatin1String("mimetype")) {
            continue;
        }
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly)) {
            throw FileSystemError(QStringLiteral("Cannot read the EPUB folder"), file);
        }
        // Entry buffers stay in memory until zip_close, so packing needs room for the contents of
        // the whole book at once.
        addEntry(archive.get(), name, in.readAll(), false, output);
    }
    // The archive is written out here. If that fails, libzip keeps the handle alive and the
    // unique_ptr still discards it; if it succeeds, the handle is already freed, and release()
    // prevents a second free.
    if (zip_close(archive.get()) != 0) {
        throw FileSystemError(QStringLiteral("Cannot write the EPUB file"), output);
    }
    archive.release();
}

// Bundles the inputs of the second pool step. convertOnWorker takes it by value, so it works on
// its own copy and not on the coroutine's locals.
struct Conversion {
    QString text;
    std::vector<TxtRecognitionRule> rules;
    QString txtPath;
    QString outputDir;
};

QString convertOnWorker(Conversion conversion)
{
    const TxtRecognitionRules rules(conversion.rules);
    const TxtBookMetadata metadata = RecognitionRegexService::metadataFor(rules, conversion.text, conversion.txtPath);
    QList<TxtChapter> chapters = RecognitionRegexService::chaptersOf(rules, conversion.text);
    if (chapters.isEmpty()) {
        // A text of nothing but headings: an EPUB needs one document in its spine.
        chapters.append(TxtChapter{std::nullopt, QString()});
    }
    const QString output =
        QDir(conversion.outputDir).filePath(txt_to_epub::sanitizeFileName(metadata.title) + QStringLiteral(".epub"));
    // A missing author becomes an empty string, for which contentOpf leaves out dc:creator.
    txt_to_epub::writeEpub(output, metadata.title, metadata.author.value_or(QString()), chapters);
    return output;
}

} // namespace

namespace txt_to_epub {

// The ampersand must go first: replaced later, it would escape the other replacements again,
// turning "<" into "&amp;lt;". "a<b & c" gives "a&lt;b &amp; c".
QString escapeXml(const QString& text)
{
    QString out = text;
    out.replace(u'&', QStringLiteral("&amp;"));
    out.replace(u'<', QStringLiteral("&lt;"));
    out.replace(u'>', QStringLiteral("&gt;"));
    out.replace(u'"', QStringLiteral("&quot;"));
    out.replace(u'\'', QStringLiteral("&apos;"));
    return out;
}

QString sanitizeFileName(const QString& title)
{
    static const QRegularExpression slashes(QStringLiteral("[\\\\/]+"));
    static const QRegularExpression reserved(QStringLiteral("[<>:\"|?*]+"));
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QString name = title;
    name.replace(slashes, QStringLiteral("_"));
    name.replace(reserved, QStringLiteral("_"));
    name.replace(space, QStringLiteral(" "));
    name = name.trimmed();
    return name.isEmpty() ? QStringLiteral("untitled") : name;
}

void writeEpub(const QString& outputPath, const QString& title, const QString& author, const QList<TxtChapter>& chapters)
{
    // The temporary folder is deleted with this object, also when a write or pack throws, so the
    // output path is the only place where the book remains.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/epub_generate_XXXXXX"));
    if (!folder.isValid()) {
        throw FileSystemError(QStringLiteral("Cannot make the EPUB folder"), QDir::tempPath());
    }
    const QString escapedTitle = escapeXml(title);
    const QString escapedAuthor = escapeXml(author);
    const QString uid = newUid();
    writeText(folder.filePath(QStringLiteral("mimetype")), QStringLiteral("application/epub+zip"));
    // The full-path must name the package file written next; the hrefs inside that file are
    // relative to its folder, OEBPS.
    writeText(folder.filePath(QStringLiteral("META-INF/container.xml")),
              QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
                             "  <rootfiles>\n"
                             "    <rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>\n"
                             "  </rootfiles>\n"
                             "</container>\n"));
    writeText(folder.filePath(QStringLiteral("OEBPS/content.opf")),
              contentOpf(uid, escapedTitle, escapedAuthor, static_cast<int>(chapters.size())));
    writeText(folder.filePath(QStringLiteral("OEBPS/toc.ncx")), tocNcx(uid, escapedTitle, chapters));
    writeText(folder.filePath(QStringLiteral("OEBPS/nav.xhtml")), navXhtml(escapedTitle, chapters));
    for (int i = 0; i < chapters.size(); ++i) {
        writeText(folder.filePath(QStringLiteral("OEBPS/") + href(i)), chapterXhtml(escapedTitle, chapters[i]));
    }
    pack(folder.path(), outputPath);
}

} // namespace txt_to_epub

QCoro::Task<QString> convertTxtToEpub(QString txtPath, QString outputDir)
{
    QFile file(txtPath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Cannot open the file"), txtPath, file.errorString());
    }
    const QByteArray bytes = file.readAll();
    file.close();
    Conversion conversion;
    conversion.text = co_await runOnPool(
        +[](QByteArray input) {
            QString text = Chardet::autoDecode(input).text;
            // A byte order mark left in place would become part of the first line, where trimming
            // does not remove it and a heading or title rule could miss its match.
            if (text.startsWith(QChar(0xFEFF))) {
                text.remove(0, 1);
            }
            return text;
        },
        bytes);
    const RecognitionRegexService recognition;
    conversion.rules = co_await recognition.loadNativeRules();
    conversion.txtPath = txtPath;
    conversion.outputDir = outputDir;
    // Recognition, writing and packing run together in this second pool step, so the calling
    // thread is not held up by them.
    co_return co_await runOnPool(&convertOnWorker, conversion);
}

#pragma once

// Large books made by real tools (Info-ZIP's zip) at run time, for the remote metadata
// tests and benchmark: an EPUB whose chapters dwarf its package and cover, and a CBZ of
// thirty pages with a ComicInfo.xml. Each returns the file's path, empty when zip failed.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

namespace remote_books {

// Text that deflate cannot shrink much, so a chapter of it keeps its size in the archive.
inline QByteArray noiseText(qsizetype size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray text;
    text.reserve(size);
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    while (text.size() < size) {
        text.append(letters[generator.bounded(36)]);
    }
    return text;
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

// Runs Info-ZIP's zip in `folder`.
inline bool runZip(const QString& folder, const QStringList& arguments)
{
    QProcess zip;
    zip.setWorkingDirectory(folder);
    zip.start(QStringLiteral("zip"), arguments);
    return zip.waitForFinished(60000) && zip.exitStatus() == QProcess::NormalExit && zip.exitCode() == 0;
}

// An EPUB of two 1.5 MB chapters and a 40 KB cover, its package naming the cover as EPUB 3
// does (a "cover-image" item) or, for EPUB 2, through a cover page that shows the image.
inline QString makeLargeEpub(const QString& root, const QString& name, bool epub3)
{
    const QString folder = root + QLatin1Char('/') + name + QStringLiteral(".d");
    writeFile(folder + "/mimetype", "application/epub+zip");
    writeFile(folder + "/META-INF/container.xml",
              "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
              "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
              "</rootfiles></container>");
    const QByteArray coverItem = epub3 ? "<item id=\"cv\" href=\"images/cover.png\" media-type=\"image/png\" properties=\"cover-image\"/>"
                                       : "<item id=\"cv\" href=\"Text/cover.xhtml\" media-type=\"application/xhtml+xml\"/>"
                                         "<item id=\"img\" href=\"images/cover.png\" media-type=\"image/png\"/>";
    const QByteArray guide = epub3 ? "" : "<guide><reference type=\"cover\" href=\"Text/cover.xhtml\"/></guide>";
    writeFile(folder + "/OEBPS/content.opf",
              "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"" +
                  QByteArray(epub3 ? "3.0" : "2.0") +
                  "\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:opf=\"http://www.idpf.org/2007/opf\">"
                  "<dc:title>Far Lights</dc:title><dc:creator>Ann Writer</dc:creator>"
                  "<dc:description>Two long chapters.</dc:description><dc:subject>Sea</dc:subject>"
                  "<meta name=\"calibre:series\" content=\"Lights\"/><meta name=\"calibre:series_index\" content=\"2\"/>"
                  "</metadata><manifest>" +
                  coverItem +
                  "<item id=\"c1\" href=\"Text/c1.xhtml\" media-type=\"application/xhtml+xml\"/>"
                  "<item id=\"c2\" href=\"Text/c2.xhtml\" media-type=\"application/xhtml+xml\"/>"
                  "</manifest><spine><itemref idref=\"c1\"/><itemref idref=\"c2\"/></spine>" +
                  guide + "</package>");
    writeFile(folder + "/OEBPS/Text/cover.xhtml",
              "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><body>"
              "<img src=\"../images/cover.png\" alt=\"\"/></body></html>");
    for (int chapter = 1; chapter <= 2; ++chapter) {
        writeFile(folder + QStringLiteral("/OEBPS/Text/c%1.xhtml").arg(chapter),
                  "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>" + noiseText(1500000, quint32(chapter)) +
                      "</p></body></html>");
    }
    QImage cover(200, 300, QImage::Format_RGB32);
    QRandomGenerator generator(7);
    for (int y = 0; y < cover.height(); ++y) {
        for (int x = 0; x < cover.width(); ++x) {
            cover.setPixel(x, y, generator.generate());
        }
    }
    QDir().mkpath(folder + "/OEBPS/images");
    cover.save(folder + "/OEBPS/images/cover.png", "PNG");
    const QString epub = root + QLatin1Char('/') + name;
    if (!runZip(folder, {"-X", "-0", "-q", epub, "mimetype"}) ||
        !runZip(folder, {"-X", "-9", "-q", "-r", epub, "META-INF", "OEBPS"})) {
        return {};
    }
    return epub;
}

// A CBZ of thirty 60 KB pages, its ComicInfo.xml naming page 2 as the front cover.
inline QString makeLargeCbz(const QString& root)
{
    const QString folder = root + QStringLiteral("/cbz.d");
    QDir().mkpath(folder);
    QStringList names;
    for (int i = 1; i <= 30; ++i) {
        QImage page(160, 120, QImage::Format_RGB32);
        QRandomGenerator generator(quint32(100 + i));
        for (int y = 0; y < page.height(); ++y) {
            for (int x = 0; x < page.width(); ++x) {
                page.setPixel(x, y, generator.generate());
            }
        }
        names.append(QStringLiteral("p%1.png").arg(i));
        page.save(folder + QLatin1Char('/') + names.last(), "PNG");
    }
    writeFile(folder + "/ComicInfo.xml",
              "<?xml version=\"1.0\"?><ComicInfo><Title>Harbour</Title><Series>Night Boats</Series><Number>3</Number>"
              "<Writer>Bo Inker</Writer><Summary>Boats at night.</Summary><Tags>Sea, Night</Tags>"
              "<Pages><Page Image=\"1\" Type=\"FrontCover\"/></Pages></ComicInfo>");
    names.append(QStringLiteral("ComicInfo.xml"));
    const QString cbz = root + QStringLiteral("/harbour.cbz");
    return runZip(folder, QStringList{"-X", "-0", "-q", cbz} + names) ? cbz : QString();
}

} // namespace remote_books

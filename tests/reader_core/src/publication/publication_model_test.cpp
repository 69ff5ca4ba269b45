#include "platform/file_system_error.h"
#include "platform/tarvo_error.h"
#include "platform/temp_directory.h"
#include "reader_core/src/publication/publication_link.h"
#include "reader_core/src/publication/publication_loader.h"
#include "reader_core/src/publication/publication_section.h"
#include "reader_core/src/publication/publication_text.h"
#include "reader_core/src/publication/publication_toc_item.h"
#include "tests/support/async_test.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

class IdentifyTest : public ::testing::Test {
protected:
    TempDirectory folder = TempDirectory::create(QStringLiteral("tarvo_identify_test_"));

    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
};

QByteArray mobiHeader(const char* type)
{
    QByteArray header(78, '\0');
    header.replace(60, 8, type);
    return header;
}

QString unsupportedMessage(const QString& path)
{
    try {
        PublicationLoader::identifyFile(path);
    } catch (const UnsupportedError& error) {
        return error.message();
    }
    return QStringLiteral("(identified)");
}

} // namespace

TEST_F(IdentifyTest, content_wins_over_the_name)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        ReaderBookFormat format;
    };
    const QByteArray storedMimetype = QByteArray("PK\x03\x06", 4) + QByteArray(26, '\0') + "mimetypeapplication/epub+zip"
                                      + QByteArray("PK\x03\x04", 4) + QByteArray(10, '\0');
    const Case cases[] = {
        {"book.txt", QByteArray("PK\x03\x04rest", 8), ReaderBookFormat::epub},
        {"book.bin", storedMimetype, ReaderBookFormat::epub},
        {"book.azw2", mobiHeader("BOOKMOBI"), ReaderBookFormat::mobi},
        {"book.PRC", mobiHeader("TEXtREAd"), ReaderBookFormat::mobi},
        {"notes.TXT", QByteArray("%PDF-1.4"), ReaderBookFormat::txt},
        {"empty.txt", QByteArray(), ReaderBookFormat::txt},
        {"short.txt", mobiHeader("BOOKMOBI").left(67), ReaderBookFormat::txt},
        {"read.Markdown", QByteArray("# Title"), ReaderBookFormat::markdown},
        {"read.md", QByteArray("# Title"), ReaderBookFormat::markdown},
    };
    for (const Case& c : cases) {
        const QString path = write(QString::fromLatin1(c.name), c.bytes);
        EXPECT_EQ(runTask(PublicationLoader::identify(path)), c.format) << c.name;
    }
}

TEST_F(IdentifyTest, refuses_pdf_active_content_and_unknown_files)
{
    EXPECT_EQ(unsupportedMessage(write(QStringLiteral("a.pdf"), "%PDF-1.7")), QStringLiteral("PDF content requires the PDF reader"));
    EXPECT_EQ(unsupportedMessage(write(QStringLiteral("a.AZW2"), "data")),
              QStringLiteral("Kindle Active Content is an application, not a readable novel"));
    EXPECT_EQ(unsupportedMessage(write(QStringLiteral("empty"), {})), QStringLiteral("Unsupported or damaged book container"));
    EXPECT_EQ(unsupportedMessage(write(QStringLiteral("a.epub"), "PK\x05\x06")), QStringLiteral("Unsupported or damaged book container"));
    EXPECT_THROW(runTask(PublicationLoader::identify(folder.filePath(QStringLiteral("missing.epub")))), FileSystemError);
}

TEST(PublicationText, decodes_byte_order_marks_and_strict_utf8)
{
    EXPECT_EQ(decodePublicationText(QByteArray("\xFF\xFE\x41\x00", 4)), QStringLiteral("A"));
    EXPECT_EQ(decodePublicationText(QByteArray("\xFE\xFF\x00\x41", 4)), QStringLiteral("A"));
    EXPECT_EQ(decodePublicationText(QByteArray("\xEF\xBB\xBF\x41")), QStringLiteral("A"));
    EXPECT_EQ(decodePublicationText(QByteArray("\xFF\xFE\x00\xD8", 4)), QString(QChar(0xD800)));
    EXPECT_EQ(decodePublicationText(QByteArray("caf\xC3\xA9")), QStringLiteral("caf\u00e9"));
    for (const QByteArray& bad : {QByteArray("\xFF\xFE\x41", 3), QByteArray("\xFF"), QByteArray("ab\xC3")}) {
        EXPECT_THROW(decodePublicationText(bad), FormatError) << bad.toHex().constData();
    }
    try {
        decodePublicationText(QByteArray("\xFF\xFE\x41", 3));
    } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Truncated UTF-16 resource"));
    }
}

TEST(PublicationLink, resolves_hrefs_by_rfc_3986)
{
    struct Case {
        const char* base;
        const char* href;
        const char* path;
        const char* fragment;
        const char* text;
    };
    const Case cases[] = {
        {"OEBPS/Text/ch1.xhtml", "../Images/a%20b.png", "OEBPS/Images/a b.png", "", "OEBPS/Images/a%20b.png"},
        {"OEBPS/Text/ch1.xhtml", "#note%201", "OEBPS/Text/ch1.xhtml", "note 1", "OEBPS/Text/ch1.xhtml#note%201"},
        {"OEBPS/Text/ch1.xhtml", "./ch2.xhtml#s", "OEBPS/Text/ch2.xhtml", "s", "OEBPS/Text/ch2.xhtml#s"},
        {"OEBPS/Text/ch1.xhtml", "/top.xhtml", "top.xhtml", "", "top.xhtml"},
        {"OEBPS/content.opf", "../../../../etc/passwd", "etc/passwd", "", "etc/passwd"},
        {"", "OEBPS/ch1.xhtml#x", "OEBPS/ch1.xhtml", "x", "OEBPS/ch1.xhtml#x"},
    };
    for (const Case& c : cases) {
        const PublicationLink link = PublicationLink::resolve(QString::fromLatin1(c.base), QString::fromLatin1(c.href));
        EXPECT_FALSE(link.isExternal()) << c.href;
        EXPECT_EQ(link.path, QString::fromLatin1(c.path)) << c.href;
        EXPECT_EQ(link.fragment, QString::fromLatin1(c.fragment)) << c.href;
        EXPECT_EQ(link.toString(), QString::fromLatin1(c.text)) << c.href;
        EXPECT_EQ(PublicationLink::resolve(QString(), link.toString()), link) << "the text form resolves back";
    }
    const PublicationLink external = PublicationLink::resolve(QStringLiteral("OEBPS/ch1.xhtml"), QStringLiteral("https://example.org/a?b#c"));
    EXPECT_TRUE(external.isExternal());
    EXPECT_TRUE(external.path.isEmpty());
    EXPECT_EQ(external.toString(), QStringLiteral("https://example.org/a?b#c"));
    EXPECT_TRUE(PublicationLink::resolve(QStringLiteral("a.xhtml"), QStringLiteral("//host/x")).isExternal());
    EXPECT_EQ(PublicationLink::raw(QStringLiteral("kindle:pos:fid:0001:off:0")).toString(), QStringLiteral("kindle:pos:fid:0001:off:0"));
}

TEST(PublicationRecords, toc_descendants_and_section_start_locations)
{
    auto item = [](const char* label, QList<PublicationTocItem> children = {}) {
        return PublicationTocItem{std::nullopt, QString::fromLatin1(label), std::nullopt, std::move(children)};
    };
    const PublicationTocItem a = item("A", {item("B", {item("C")}), item("D")});
    QStringList labels;
    for (const PublicationTocItem* entry : a.descendants()) {
        labels << entry->label;
    }
    EXPECT_EQ(labels, (QStringList{QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")}));

    PublicationSection section;
    EXPECT_THROW(section.startLocation(), StateError);
    section.baseCfi = EpubCfi::parse(QStringLiteral("epubcfi(/6/4)"));
    EXPECT_EQ(section.startLocation(), QStringLiteral("epubcfi(/6/4)"));
    section.location = QStringLiteral("txtloc(1:0:0)");
    EXPECT_EQ(section.startLocation(), QStringLiteral("txtloc(1:0:0)"));
    EXPECT_EQ(toString(ReaderBookFormat::markdown), QStringLiteral("ReaderBookFormat.markdown"));
}

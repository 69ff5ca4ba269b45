#include "platform/tarvo_error.h"
#include "platform/temp_directory.h"
#include "reader_core/src/document/reader_node.h"
#include "reader_core/src/mobi/mobi_worker.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <QFile>

#include "tests/reader_core/src/mobi/mobi_test_support.h"

#include <gtest/gtest.h>

namespace {

using mobi_test::errorMessage;
using mobi_test::fixture;

using detail::MobiWorker;



const ReaderNode* findElement(const ReaderNode& node, const QString& name, const QString& attribute)
{
    if (node.isElement() && node.localName() == name && node.attribute(attribute))
        return &node;
    for (const ReaderNode* child : node.children())
        if (const ReaderNode* found = findElement(*child, name, attribute))
            return found;
    return nullptr;
}

TEST(MobiWorker, ServesALegacyBookAndRewritesKindleLinks)
{
    auto worker = runTask(MobiWorker::open(fixture("sample.mobi")));
    const QVariantMap manifest = runTask(worker->request(QStringLiteral("manifest"))).toMap();
    EXPECT_EQ(manifest.value("title").toString(), QStringLiteral("Tarvo Sample"));
    const auto document = runTask(worker->request(QStringLiteral("document"), 0)).value<ReaderDocumentPtr>();
    ASSERT_TRUE(document);
    EXPECT_EQ(document->path(), QStringLiteral("mobi/0"));
    // filepos attributes become filepos: links.
    const ReaderNode* link = findElement(document->root(), QStringLiteral("a"), QStringLiteral("href"));
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->attribute(u"href")->startsWith(QLatin1String("filepos:")));

    // The worker's error crosses as itself: its kind, and its message wrapped once.
    EXPECT_EQ(errorMessage<StateError>([&] { runTask(worker->request(QStringLiteral("dance"))); }),
              QStringLiteral("Unknown MOBI worker operation"));
    const QVariantMap target = runTask(worker->request(QStringLiteral("target"), QStringLiteral("filepos:0"))).toMap();
    EXPECT_EQ(target.value("section").toInt(), 0);
    runTask(worker->close());
    runTask(worker->close());
    EXPECT_EQ(errorMessage<StateError>([&] { runTask(worker->request(QStringLiteral("manifest"))); }),
              QStringLiteral("MOBI worker is closed"));
}

TEST(MobiWorker, Kf8DocumentsParseAsXhtmlAndRefusalsStayUnsupported)
{
    auto worker = runTask(MobiWorker::open(fixture("sample.azw3")));
    const auto document = runTask(worker->request(QStringLiteral("document"), 0)).value<ReaderDocumentPtr>();
    ASSERT_TRUE(document);
    EXPECT_EQ(document->root().namespaceUri(), QStringLiteral("http://www.w3.org/1999/xhtml"));
    runTask(worker->close());

    TempDirectory folder = TempDirectory::create(QStringLiteral("tarvo_mobi_worker_"));
    QFile source(fixture("sample.mobi"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    QByteArray bytes = source.readAll();
    const auto* p = reinterpret_cast<const quint8*>(bytes.constData() + 78);
    const qint64 record0 = (qint64(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    bytes[record0 + 13] = 1;
    const QString path = folder.filePath(QStringLiteral("drm.mobi"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();
    EXPECT_EQ(errorMessage<UnsupportedError>([&] { runTask(MobiWorker::open(path)); }),
              QStringLiteral("DRM-protected Kindle book"));
}

}

#include "platform/temp_directory.h"
#include "tests/support/mobi_test_book.h"

namespace {

TEST(MobiWorker, LegacyImageAndLinkAttributesTakeKindleForms)
{
    TempDirectory folder = TempDirectory::create(QStringLiteral("tarvo_mobi_attrs_"));
    const QString path = folder.filePath(QStringLiteral("attrs.mobi"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(mobi_test::legacyBook("<html><body><p><img recindex=\"00012\"/><video mediarecindex=\"33\"></video>"
                                     "<a filepos=0000000010>x</a></p></body></html>"));
    file.close();
    auto worker = runTask(MobiWorker::open(path));
    const auto document = runTask(worker->request(QStringLiteral("document"), 0)).value<ReaderDocumentPtr>();
    ASSERT_TRUE(document);
    const ReaderNode* img = findElement(document->root(), QStringLiteral("img"), QStringLiteral("src"));
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->attribute(u"src"), QStringLiteral("kindle:embed:c"));
    const ReaderNode* video = findElement(document->root(), QStringLiteral("video"), QStringLiteral("src"));
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->attribute(u"src"), QStringLiteral("kindle:embed:11"));
    const ReaderNode* link = findElement(document->root(), QStringLiteral("a"), QStringLiteral("href"));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->attribute(u"href"), QStringLiteral("filepos:0000000010"));
    // The anchor that filepos links reach is in the document too.
    EXPECT_NE(document->getElementById(QStringLiteral("filepos0000000010")), nullptr);
    runTask(worker->close());
}

}

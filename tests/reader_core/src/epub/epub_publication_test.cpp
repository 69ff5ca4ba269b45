/*
 * Exercises EPUB books from opening to closing: metadata, spine sections, contents, links and
 * CFIs, the section cache, encrypted resources, and refusal of malformed or oversized input. Books
 * come either from fixture archives or from small in-memory stores whose files are written out in
 * the test, which lets one detail vary at a time. Results are asynchronous, so runTask waits for a
 * value and failureOf waits for a failure and returns its text. That text is often compared in
 * full, so the wording of messages is part of what is fixed here.
 */
#include "platform/tarvo_error.h"
#include "reader_core/src/document/markup_bounds.h"
#include "reader_core/src/epub/epub_publication.h"
#include "reader_core/src/location/document_cfi.h"
#include "reader_core/src/publication/memory_publication_resources.h"
#include "reader_core/src/publication/publication_loader.h"
#include "reader_core/src/zip/zip_archive.h"
#include "reader_core/src/zip/zip_inflater.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <QCryptographicHash>
#include <QFile>

#include <gtest/gtest.h>

namespace {

QString epub(const char* name)
{
    return fixturePath(QStringLiteral("epub/") + QString::fromLatin1(name));
}

// Flattens one level of contents into strings such as "Opening=EPUB/text/ch001.xhtml#opening".
// Children are not visited, so a nested level needs its own call, and an item without a target
// ends at the equals sign.
QStringList labels(const QList<PublicationTocItem>& items)
{
    QStringList out;
    for (const PublicationTocItem& item : items) {
        out << item.label + QLatin1Char('=') + (item.href ? item.href->toString() : QString());
    }
    return out;
}

// Goes straight to EpubPublication by path; the pandoc EPUB 3 test goes through PublicationLoader
// instead, so that route is covered too.
std::shared_ptr<EpubPublication> openEpub(const char* name)
{
    return runTask(EpubPublication::open(epub(name)));
}

} // namespace

TEST(EpubPublication, opens_a_pandoc_epub3_with_its_navigation_document)
{
    auto book = runTask(PublicationLoader::open(epub("pandoc-epub3.epub")));
    EXPECT_EQ(book->metadata().title, QStringLiteral("The Tarvo Sample"));
    EXPECT_EQ(book->metadata().authors, (QStringList{QStringLiteral("Ann Writer"), QStringLiteral("Ben Second")}));
    EXPECT_EQ(book->metadata().identifier, QStringLiteral("urn:uuid:12345678-1234-1234-1234-1234567890ab"));
    const auto sections = book->sections();
    ASSERT_EQ(sections.size(), 3);
    EXPECT_EQ(sections[1].resource.path, QStringLiteral("EPUB/text/ch001.xhtml"));
    // CFI steps count child elements in twos: /6 is the third child of the package, its spine, and
    // /4 is the second spine item, which is section index 1.
    EXPECT_EQ(sections[1].startLocation(), QStringLiteral("epubcfi(/6/4)"));
    const auto toc = book->toc();
    ASSERT_EQ(toc.size(), 2);
    EXPECT_EQ(toc[0].id, QStringLiteral("toc-li-1"));
    EXPECT_EQ(labels(toc), (QStringList{QStringLiteral("Opening=EPUB/text/ch001.xhtml#opening"),
                                        QStringLiteral("Closing=EPUB/text/ch002.xhtml#closing")}));
    EXPECT_EQ(labels(toc[0].children), QStringList{QStringLiteral("A subsection=EPUB/text/ch001.xhtml#a-subsection")});

    // A contents link resolves to its heading; its CFI comes back to the same place.
    const PublicationPosition position = runTask(book->resolve(toc[1].href->toString()));
    // Sections count from 0, so ch002.xhtml is index 2 here: one section comes before ch001.xhtml.
    EXPECT_EQ(position.start.section, 2);
    EXPECT_EQ(position.start.point.node()->attribute(u"id"), QStringLiteral("closing"));
    const QString cfi = book->locationFor(2, position.range());
    // Section 2 is the third spine item, hence /6/6. The exclamation mark steps from the package
    // into the chapter, where /4 is the second child of the root element, the body.
    EXPECT_TRUE(cfi.startsWith(QStringLiteral("epubcfi(/6/6!/4"))) << cfi.toStdString();
    const PublicationPosition back = runTask(book->resolve(cfi));
    EXPECT_EQ(back.start.section, 2);
    EXPECT_EQ(back.start.point, position.start.point);
    // The pair holds the first and last section touched, both inclusive, so a place within one
    // chapter gives the same number twice. A CFI and a plain link are both accepted.
    EXPECT_EQ(runTask(book->sectionRange(cfi)), (std::pair<int, int>{2, 2}));
    EXPECT_EQ(runTask(book->sectionRange(toc[0].href->toString())), (std::pair<int, int>{1, 1}));

    // The footnote and its reference sit in the parsed chapter; the font reads as stored.
    ReaderDocumentPtr chapter = runTask(book->loadSection(1));
    EXPECT_TRUE(chapter->root().textContent().contains(QStringLiteral("The footnote text.")));
    const QByteArray font = runTask(book->readResource(QStringLiteral("EPUB/fonts/NotoSansOgham-Regular.ttf")));
    // The byte comparison runs only on machines that have this system font; elsewhere the test
    // still requires that the resource can be read.
    QFile original(QStringLiteral("/usr/share/fonts/truetype/noto/NotoSansOgham-Regular.ttf"));
    if (original.open(QIODevice::ReadOnly)) {
        EXPECT_EQ(font, original.readAll());
    }
    // A second close must complete quietly, so callers need not track whether the book is already
    // closed.
    runTask(book->close());
    runTask(book->close());
    EXPECT_EQ(failureOf(book->loadSection(0)), QStringLiteral("Bad state: Publication is closed"));
    EXPECT_EQ(failureOf(book->readResource(QStringLiteral("EPUB/nav.xhtml"))), QStringLiteral("Bad state: Publication is closed"));
    EXPECT_EQ(runTask(book->sectionRange(cfi)), (std::pair<int, int>{2, 2})) << "answered from memory after close";
}

TEST(EpubPublication, opens_a_pandoc_epub2_from_its_ncx)
{
    auto book = openEpub("pandoc-epub2.epub");
    const auto toc = book->toc();
    // The NCX lists the book title as an entry of its own, so there are three top-level items
    // where the navigation document of the EPUB 3 book gives two.
    ASSERT_EQ(toc.size(), 3);
    EXPECT_EQ(toc[0].id, QStringLiteral("navPoint-0"));
    EXPECT_EQ(toc[0].label, QStringLiteral("The Tarvo Sample"));
    EXPECT_EQ(toc[1].label, QStringLiteral("Opening"));
    EXPECT_EQ(toc[1].children.size(), 1);
    EXPECT_EQ(toc[1].href->path, QStringLiteral("EPUB/text/ch001.xhtml"));
    // Links taken from nested NCX entries must resolve just like top-level ones, down to the
    // element that carries the fragment as its id.
    const PublicationPosition position = runTask(book->resolve(toc[1].children[0].href->toString()));
    EXPECT_EQ(position.start.section, 1);
    EXPECT_EQ(position.start.point.node()->attribute(u"id"), QStringLiteral("a-subsection"));
    runTask(book->close());
}

TEST(EpubPublication, reads_a_hand_made_package_with_its_quirks)
{
    auto book = openEpub("handmade-epub2.epub");
    EXPECT_EQ(book->metadata().title, QStringLiteral("Hand Made"));
    EXPECT_EQ(book->metadata().description, QStringLiteral("Blurb"));
    EXPECT_EQ(book->metadata().declaredDirection, QStringLiteral("rtl"));
    EXPECT_EQ(book->coverPath(), QStringLiteral("OPS/img/cover.png"));
    EXPECT_TRUE(book->manifest().contains(QStringLiteral("c3"))) << "misplaced inside metadata";
    EXPECT_FALSE(book->manifest().contains(QStringLiteral("web"))) << "external items are skipped";
    QStringList idrefs;
    // A star marks a section that is not linear. Such a section keeps its place in the list, so
    // indices still follow the spine: c2 is section 2 although it is outside the linear reading
    // order.
    for (const PublicationSection& section : book->sections()) {
        idrefs << section.idref + (section.linear ? QString() : QStringLiteral("*"));
    }
    EXPECT_EQ(idrefs, (QStringList{QStringLiteral("contents"), QStringLiteral("c1"), QStringLiteral("c2*"), QStringLiteral("c3")}));
    // The flat NCX names one chapter; the guide's contents page names three and includes it.
    EXPECT_EQ(labels(book->toc()), (QStringList{QStringLiteral("One=OPS/c1.xhtml"), QStringLiteral("Two=OPS/c2.xhtml#two"),
                                                QStringLiteral("Three=OPS/c3.xhtml")}));
    EXPECT_EQ(book->toc()[0].id, QStringLiteral("n1")) << "the NCX entry is kept";
    // An entry taken from the guide's contents page gets an id built from "guide-" and its full
    // target, while the entry from the NCX keeps the id it had there.
    EXPECT_EQ(book->toc()[1].id, QStringLiteral("guide-OPS/c2.xhtml#two"));

    QFile plain(epub("src/font-plain.bin"));
    ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
    // Reading the font must give exactly the bytes of the plain fixture. The resource after it is
    // encrypted with a method the reader does not support, and that fails only when it is read:
    // the book itself has already opened.
    EXPECT_EQ(runTask(book->readResource(QStringLiteral("OPS/font.otf"))), plain.readAll());
    EXPECT_EQ(failureOf(book->readResource(QStringLiteral("OPS/secret.xhtml"))),
              QStringLiteral("Unsupported operation: Protected EPUB resource: OPS/secret.xhtml "
                             "(http://www.w3.org/2001/04/xmlenc#aes256-cbc)"));

    // Old-style anchors, HTML entities and fragments the document lacks.
    const PublicationPosition anchor = runTask(book->resolve(QStringLiteral("OPS/c1.xhtml#old")));
    EXPECT_EQ(anchor.start.point.node()->name(), QStringLiteral("a"));
    EXPECT_TRUE(anchor.start.document->getElementById(QStringLiteral("p1"))->textContent().contains(QStringLiteral("First\u00a0text")));
    const PublicationPosition generated =
        runTask(book->resolve(QStringLiteral("OPS/c3.xhtml#sec-0123456789abcdef0123456789abcdef")));
    EXPECT_EQ(generated.start.point.node()->name(), QStringLiteral("h3"));
    // Format failures carry the offending link on a second line after the message, which lets the
    // reader of an error see which target was meant.
    EXPECT_EQ(failureOf(book->resolve(QStringLiteral("OPS/c3.xhtml#nowhere"))),
              QStringLiteral("FormatException: Missing EPUB fragment\nOPS/c3.xhtml#nowhere"));
    EXPECT_EQ(failureOf(book->resolve(QStringLiteral("OPS/gone.xhtml"))),
              QStringLiteral("FormatException: Link does not identify a spine section\nOPS/gone.xhtml"));
    EXPECT_EQ(failureOf(book->resolve(QStringLiteral("https://example.org/"))),
              QStringLiteral("Invalid argument(s): External link is not a book position"));
    // Step /40 would be the twentieth spine item and this book has four sections, so the step
    // finds no element. The next CFI is resolvable but stops at the spine itself, which names no
    // section.
    EXPECT_TRUE(failureOf(book->resolve(QStringLiteral("epubcfi(/6/40)"))).contains(QStringLiteral("Unresolvable CFI element")));
    EXPECT_TRUE(failureOf(book->resolve(QStringLiteral("epubcfi(/6)"))).contains(QStringLiteral("CFI does not identify a spine section")));

    // A package-level CFI opens at the start of the body.
    const PublicationPosition start = runTask(book->resolve(book->sections()[3].startLocation()));
    EXPECT_EQ(start.start.point.node(), start.start.document->body());

    // A range from section 1's document does not belong to section 3.
    try {
        book->locationFor(3, anchor.range());
        FAIL();
    } catch (const ArgumentError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Location does not belong to the requested EPUB section"));
    }
    runTask(book->close());
}

// The cache lists its sections from least to most recently used. Loading 0 to 3 pushes out 0 and
// leaves 1, 2, 3; asking for 1 again moves it to the end, giving 2, 3, 1, so 2 would be the next
// to go.
TEST(EpubPublication, keeps_the_three_most_recent_sections)
{
    auto book = openEpub("handmade-epub2.epub");
    for (int i = 0; i < 4; ++i) {
        runTask(book->loadSection(i));
    }
    EXPECT_EQ(book->cachedSections(), (QList<int>{1, 2, 3}));
    ReaderDocumentPtr again = runTask(book->loadSection(1));
    EXPECT_EQ(book->cachedSections(), (QList<int>{2, 3, 1}));
    // This compares pointers, not content: a cached section must come back as the same document
    // object.
    EXPECT_EQ(runTask(book->loadSection(1)), again);
    // The book has sections 0 to 3, so 4 is the first index past the end.
    EXPECT_THROW(runTask(book->loadSection(4)), RangeError);
    EXPECT_THROW(runTask(book->loadSection(-1)), RangeError);

    // Two requests for one section share one parse.
    auto first = book->loadSection(0);
    auto second = book->loadSection(0);
    EXPECT_EQ(runTask(std::move(first)), runTask(std::move(second)));
    runTask(book->close());
}

TEST(EpubPublication, close_during_a_load_fails_that_load)
{
    auto book = openEpub("handmade-epub2.epub");
    // The load must be requested before the close, and neither is awaited in between, or there
    // would be no load in progress to interrupt.
    auto pending = book->loadSection(2);
    auto closing = book->close();
    const QString failure = failureOf(std::move(pending));
    // Either message is accepted because the close can overtake the load at different stages:
    // while the publication is loading, or once its resources refuse to be read.
    EXPECT_TRUE(failure == QStringLiteral("Bad state: Publication closed while loading")
                || failure == QStringLiteral("Bad state: Publication resources are closed"))
        << failure.toStdString();
    // The close is awaited too, so that no work on the book outlives the test.
    runTask(std::move(closing));
}

TEST(EpubPublication, refuses_broken_books_with_their_messages)
{
    EXPECT_TRUE(failureOf(EpubPublication::open(epub("missing-container.epub"))).contains(QStringLiteral("Missing EPUB resource")));

    // Builds a package from a manifest and a spine fragment. Passing both to one arg call fills %1
    // and %2 in a single pass, so a percent sign inside the first fragment cannot be taken for a
    // placeholder.
    auto opf = [](const char* manifest, const char* spine) {
        return QStringLiteral("<package xmlns=\"http://www.idpf.org/2007/opf\"><metadata/>%1%2</package>")
            .arg(QString::fromLatin1(manifest), QString::fromLatin1(spine))
            .toUtf8();
    };
    const QByteArray container("<container><rootfiles><rootfile full-path=\"p.opf\" "
                               "media-type=\"application/oebps-package+xml\"/></rootfiles></container>");
    const QByteArray page("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>x</p></body></html>");
    struct Case {
        QByteArray container;
        QByteArray package;
        const char* message;
    };
    // The cases run in the order in which opening meets the files: container, package, manifest
    // and spine, then contents. The first two leave the package empty because they fail before it
    // matters. In the empty spine case one item points to a file that is not in the store and the
    // other to an id that is not in the manifest; both are dropped, and only having nothing left
    // is an error.
    const Case cases[] = {
        {QByteArray("<container/>"), {}, "EPUB container has no package"},
        {QByteArray("<container><rootfile media-type=\"application/oebps-package+xml\"/></container>"), {},
         "EPUB container has no package path"},
        {container, opf("<manifest/>", ""), "EPUB package has no manifest or spine"},
        {container, opf("<manifest><item href=\"a.xhtml\"/></manifest>", "<spine/>"), "Invalid EPUB manifest item"},
        {container, opf("<manifest><item id=\"a\" href=\"gone.xhtml\" media-type=\"application/xhtml+xml\"/></manifest>",
                        "<spine><itemref idref=\"a\"/><itemref idref=\"none\"/></spine>"),
         "EPUB spine is empty"},
        {container,
         opf("<manifest><item id=\"a\" href=\"a.xhtml\" media-type=\"application/xhtml+xml\"/>"
             "<item id=\"t\" href=\"t.ncx\" media-type=\"application/x-dtbncx+xml\"/></manifest>",
             "<spine toc=\"t\"><itemref idref=\"a\"/></spine>"),
         "NCX item has no target"},
    };
    for (const Case& c : cases) {
        // Only the container and package differ between cases. The page and the NCX are supplied
        // each time, and the NCX counts only where a manifest declares it; its one entry has a
        // label but no content element.
        auto store = std::make_shared<MemoryPublicationResources>(QMap<QString, QByteArray>{
            {QStringLiteral("META-INF/container.xml"), c.container},
            {QStringLiteral("p.opf"), c.package},
            {QStringLiteral("a.xhtml"), page},
            {QStringLiteral("t.ncx"), QByteArray("<ncx><navMap><navPoint id=\"x\"><navLabel>L</navLabel></navPoint></navMap></ncx>")}});
        const QString failure = failureOf(EpubPublication::fromResources(store));
        EXPECT_TRUE(failure.contains(QString::fromLatin1(c.message))) << c.message << " got " << failure.toStdString();
        // The test keeps its own pointer to the store so that it can look at it after the failed
        // open.
        EXPECT_THROW(runTask(store->read(QStringLiteral("p.opf"))), StateError) << "the store is closed on failure";
    }
}

TEST(EpubPublication, memory_book_with_nav_labels_spans_and_adobe_fonts)
{
    const QByteArray container("<container><rootfiles><rootfile full-path=\"OPS/p.opf\" "
                               "media-type=\"application/oebps-package+xml\"/></rootfiles></container>");
    // The unique-identifier attribute points to the dc:identifier whose value supplies the font
    // key, so changing that UUID means changing the key further down as well.
    const QByteArray package(
        "<package xmlns=\"http://www.idpf.org/2007/opf\" unique-identifier=\"id\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
        "<dc:identifier id=\"id\">urn:uuid:00112233-4455-6677-8899-AABBCCDDEEFF</dc:identifier>"
        "<meta property=\"rendition:layout\">pre-paginated</meta></metadata>"
        "<manifest><item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>"
        "<item id=\"a\" href=\"a.xhtml\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"f\" href=\"f.otf\" media-type=\"font/otf\"/></manifest>"
        "<spine><itemref idref=\"a\"/></spine></package>");
    // The landmarks list comes first on purpose: the contents must be picked by type, not by
    // position, or "Skip" would show up. The prefix is o rather than the usual epub, so the type
    // attribute has to be recognised by its namespace.
    const QByteArray nav(
        "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:o=\"http://www.idpf.org/2007/ops\"><body>"
        "<nav o:type=\"landmarks\"><ol><li><a href=\"a.xhtml\">Skip</a></li></ol></nav>"
        "<nav o:type=\"toc\"><ol><li><span>Part</span><ol><li><a href=\"a.xhtml#s\">Sub</a></li><li><a href=\"a.xhtml\">Two</a></li></ol></li>"
        "<li><span>Empty heading</span></li></ol></nav></body></html>");
    QByteArray font(2048, 'x');
    // These are the 32 hex digits of the identifier without hyphens, read as 16 bytes.
    const QByteArray key = QByteArray::fromHex("00112233445566778899AABBCCDDEEFF");
    QByteArray obfuscated = font;
    // XOR is its own inverse, so applying the key again restores the font. Byte 1 is 0x78 xor
    // 0x11, which is 0x69, and at byte 16 the key starts over. Bytes from 1024 on stay plain, so a
    // reader that went further would damage them.
    for (int i = 0; i < 1024; ++i) {
        obfuscated[i] = static_cast<char>(obfuscated[i] ^ key[i % 16]);
    }
    const QByteArray encryption(
        "<encryption xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\"><enc:EncryptedData>"
        "<enc:EncryptionMethod Algorithm=\"http://ns.adobe.com/pdf/enc#RC\"/><enc:CipherData>"
        "<enc:CipherReference URI=\"OPS/f.otf\"/></enc:CipherData></enc:EncryptedData></encryption>");
    auto store = std::make_shared<MemoryPublicationResources>(QMap<QString, QByteArray>{
        {QStringLiteral("META-INF/container.xml"), container},
        {QStringLiteral("META-INF/encryption.xml"), encryption},
        {QStringLiteral("OPS/p.opf"), package},
        {QStringLiteral("OPS/nav.xhtml"), nav},
        {QStringLiteral("OPS/a.xhtml"), QByteArray("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p id=\"s\">x</p></body></html>")},
        {QStringLiteral("OPS/f.otf"), obfuscated}});
    auto book = runTask(EpubPublication::fromResources(store));
    EXPECT_EQ(book->metadata().rendition.value(QStringLiteral("layout")), QStringLiteral("pre-paginated"));
    const auto toc = book->toc();
    ASSERT_EQ(toc.size(), 1) << "the heading without target or children is skipped";
    // List items without an id are named by their zero-based path, so the first entry is "0" and
    // its second child is "0.1".
    EXPECT_EQ(toc[0].id, QStringLiteral("0"));
    EXPECT_EQ(toc[0].href->toString(), QStringLiteral("OPS/a.xhtml#s")) << "a span takes its first child's link";
    EXPECT_EQ(toc[0].children[1].id, QStringLiteral("0.1"));
    EXPECT_EQ(runTask(book->readResource(QStringLiteral("OPS/f.otf"))), font);
    runTask(book->close());
}

TEST(EpubPublication, spine_items_of_one_document_open_it_once)
{
    // Three spine items name manual.xhtml (two by fragment), then extra.xhtml, then manual again.
    auto book = openEpub("split-spine.epub");
    QStringList paths;
    for (const PublicationSection& section : book->sections()) {
        paths << section.resource.path;
    }
    // Only neighbouring spine items for the same document are merged: the first three become
    // section 0, extra.xhtml is section 1, and the return to manual.xhtml opens a new section 2.
    EXPECT_EQ(paths, (QStringList{"OPS/manual.xhtml", "OPS/extra.xhtml", "OPS/manual.xhtml"}));
    EXPECT_EQ(labels(book->toc()), (QStringList{"One=OPS/manual.xhtml", "Two=OPS/manual.xhtml#o2",
                                                "Three=OPS/manual.xhtml#o3", "Extra=OPS/extra.xhtml"}));
    // A contents entry keeps its fragment into the one section.
    const PublicationPosition three = runTask(book->resolve(QStringLiteral("OPS/manual.xhtml#o3")));
    // The document appears as sections 0 and 2, and a link by path goes to the first of them.
    EXPECT_EQ(three.start.section, 0);
    EXPECT_EQ(three.start.point.node()->attribute(u"id"), QStringLiteral("o3"));
    runTask(book->close());
}

TEST(EpubPublication, contents_nested_past_the_limit_are_refused)
{
    // Each level sits inside the previous one, so both contents files are nested 1000 deep, and
    // the refusal must come as an ordinary format error rather than as exhausted call stack.
    constexpr int depth = 1000;
    const QByteArray container("<container><rootfiles><rootfile full-path=\"p.opf\" "
                               "media-type=\"application/oebps-package+xml\"/></rootfiles></container>");
    const QByteArray page("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>x</p></body></html>");
    const QByteArray item("<li><a href=\"a.xhtml\">x</a><ol>");
    const QByteArray nav = "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:o=\"http://www.idpf.org/2007/ops\"><body>"
                           "<nav o:type=\"toc\"><ol>"
                           + item.repeated(depth) + QByteArray("</ol></li>").repeated(depth) + "</ol></nav></body></html>";
    const QByteArray point("<navPoint id=\"p\"><navLabel><text>x</text></navLabel><content src=\"a.xhtml\"/>");
    const QByteArray ncx = "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\"><navMap>" + point.repeated(depth)
                           + QByteArray("</navPoint>").repeated(depth) + "</navMap></ncx>";
    // Both contents files are in the store, and the manifest line decides which one is read. In
    // the first case the spine's toc attribute names an id that the manifest lacks, which does not
    // get in the way of the navigation document.
    const struct {
        const char* manifest;
        const char* message;
    } cases[] = {
        {"<item id=\"n\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>",
         "FormatException: Navigation is nested too deeply\nnav.xhtml"},
        {"<item id=\"t\" href=\"t.ncx\" media-type=\"application/x-dtbncx+xml\"/>",
         "FormatException: NCX is nested too deeply\nt.ncx"},
    };
    for (const auto& c : cases) {
        const QByteArray package = QByteArray("<package xmlns=\"http://www.idpf.org/2007/opf\"><metadata/><manifest>") + c.manifest
                                   + "<item id=\"a\" href=\"a.xhtml\" media-type=\"application/xhtml+xml\"/></manifest>"
                                     "<spine toc=\"t\"><itemref idref=\"a\"/></spine></package>";
        auto store = std::make_shared<MemoryPublicationResources>(QMap<QString, QByteArray>{
            {QStringLiteral("META-INF/container.xml"), container},
            {QStringLiteral("p.opf"), package},
            {QStringLiteral("a.xhtml"), page},
            {QStringLiteral("nav.xhtml"), nav},
            {QStringLiteral("t.ncx"), ncx}});
        EXPECT_EQ(failureOf(EpubPublication::fromResources(store)), QString::fromLatin1(c.message));
    }
}

TEST(EpubPublication, landmarks_name_pages_by_path_and_stop_at_their_limit)
{
    // 20,001 landmarks before the contents: the first ones are kept by page (without the
    // fragment), the rest are not read, and the contents after them still are.
    const QByteArray container("<container><rootfiles><rootfile full-path=\"OPS/p.opf\" "
                               "media-type=\"application/oebps-package+xml\"/></rootfiles></container>");
    // This landmark has two types separated by a space and a link with a fragment; it must be
    // stored as a list of two types under the bare page path.
    QByteArray marks("<li><a o:type=\"toc other\" href=\"a.xhtml#top\">Contents</a></li>");
    for (int i = 0; i < 20000; ++i) {
        marks += "<li><a o:type=\"cover\" href=\"p" + QByteArray::number(i) + ".xhtml\">x</a></li>";
    }
    const QByteArray nav = "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:o=\"http://www.idpf.org/2007/ops\"><body>"
                           "<nav o:type=\"landmarks\"><ol>" + marks + "</ol></nav>"
                           "<nav o:type=\"toc\"><ol><li><a href=\"a.xhtml\">A</a></li></ol></nav></body></html>";
    const QByteArray package("<package xmlns=\"http://www.idpf.org/2007/opf\"><metadata/><manifest>"
                             "<item id=\"n\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>"
                             "<item id=\"a\" href=\"a.xhtml\" media-type=\"application/xhtml+xml\"/></manifest>"
                             "<spine><itemref idref=\"a\"/></spine></package>");
    auto store = std::make_shared<MemoryPublicationResources>(QMap<QString, QByteArray>{
        {QStringLiteral("META-INF/container.xml"), container},
        {QStringLiteral("OPS/p.opf"), package},
        {QStringLiteral("OPS/nav.xhtml"), nav},
        {QStringLiteral("OPS/a.xhtml"), QByteArray("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>x</p></body></html>")}});
    auto book = runTask(EpubPublication::fromResources(store));
    EXPECT_EQ(book->landmarks().value(QStringLiteral("OPS/a.xhtml")), (QStringList{"toc", "other"}));
    // The page p0.xhtml is in neither the manifest nor the store, so landmark targets are recorded
    // without checking that they exist.
    EXPECT_EQ(book->landmarks().value(QStringLiteral("OPS/p0.xhtml")), QStringList{"cover"});
    // The landmarks name 20,001 different pages, so no entries merge and the map size shows
    // exactly where reading stopped.
    EXPECT_EQ(book->landmarks().size(), EpubPublication::kMaxLandmarks);
    EXPECT_EQ(labels(book->toc()), QStringList{"A=OPS/a.xhtml"});
    runTask(book->close());
}

TEST(EpubPublication, a_section_is_inflated_once_whatever_markup_it_holds)
{
    // Tag soup falls back to the markup parser, read whole or (from 8 MiB) through the
    // picture rewrite first: either way the entry leaves the archive once.
    const struct {
        const char* book;
        int section;
        const char* entry;
        const char* text;
    } rows[] = {
        {"tag-soup.epub", 0, "OPS/small.xhtml", "Second soup"},
        {"tag-soup.epub", 1, "OPS/large.xhtml", "Large soup"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.entry);
        // If the entry name is not found, the size stays -1, which no inflated amount can equal,
        // so a wrong name in the table fails instead of passing unnoticed.
        qint64 size = -1;
        const ZipArchive archive = ZipArchive::open(epub(row.book));
        for (const ZipEntry& entry : archive.entries()) {
            if (entry.name == QLatin1String(row.entry)) {
                size = entry.uncompressedSize;
            }
        }
        auto book = openEpub(row.book);
        // The counter is shared by the whole process, so it is read after the book has opened;
        // otherwise the files inflated while opening would be counted too. Inflating the section
        // twice would give double its size, and an early stop would give less.
        const qint64 before = ZipInflater::totalInflated();
        const ReaderDocumentPtr section = runTask(book->loadSection(row.section));
        EXPECT_EQ(ZipInflater::totalInflated() - before, size);
        ASSERT_TRUE(section && section->body());
        EXPECT_TRUE(section->body()->textContent().contains(QLatin1String(row.text)));
        runTask(book->close());
    }
}

// A chapter of 64 MiB + 1 NUL bytes fails alone, before a byte of it is inflated: its place
// says why, and the book reads on. Chapters nested 100,000 deep open with their text, at
// the depth the reader keeps.
TEST(EpubPublication, hostile_sections_fail_or_flatten_alone)
{
    auto book = openEpub("hostile-sections.epub");
    const qint64 before = ZipInflater::totalInflated();
    // Loading an oversized section succeeds and returns a substitute document under the section's
    // own path, so the caller needs no special case to go on to its neighbours.
    const ReaderDocumentPtr bomb = runTask(book->loadSection(1));
    EXPECT_EQ(ZipInflater::totalInflated(), before);
    ASSERT_TRUE(bomb->body());
    EXPECT_EQ(bomb->path(), QStringLiteral("OPS/bomb.xhtml"));
    // The size is rounded up to whole units of 1,048,576 bytes: one byte over 64 of them is
    // reported as 65 MB.
    EXPECT_EQ(bomb->body()->textContent(),
              QStringLiteral("This chapter cannot be shown: The section is larger than the reader can open (65 MB)"));
    const struct {
        int section;
        const char* text;
    } rows[] = {{0, "Readable chapter"}, {2, "Deep divs"}, {3, "Deep spans"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const ReaderDocumentPtr section = runTask(book->loadSection(row.section));
        ASSERT_TRUE(section && section->body());
        EXPECT_EQ(section->body()->textContent().trimmed(), QString::fromLatin1(row.text));
        // Each nested level needs a node of its own, so a small node count also proves that the
        // tree is shallow. Had the 100,000 levels been kept, the count would be at least that
        // high.
        EXPECT_LE(section->nodes().size(), size_t(MarkupBounds::kMaxDepth + 16));
    }
    runTask(book->close());
}

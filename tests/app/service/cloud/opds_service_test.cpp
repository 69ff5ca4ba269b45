/*
 * Checks how catalogue documents turn into folders, books and search addresses, and how the
 * service behaves over HTTP towards servers that are slow, throttled, foreign or hostile. The
 * reader tests pass literal documents straight to the static functions and compare the results
 * with tables. The service tests share a fixture with two local servers: a catalogue that wants a
 * login, and a second host that must never see that login. Each test may install a script that
 * answers ahead of the catalogue's fixed routes. Most of them connect first and then read the
 * servers' recorded requests, so what is sent, and in which order, counts as much as what comes
 * back.
 */
#include "app/errors/cloud_http_error.h"
#include "app/service/cloud/opds_feed_reader.h"
#include "app/service/cloud/opds_service.h"
#include "platform/tarvo_error.h"
#include "tests/app/service/cloud/book_server_standins_test_support.h"
#include "tests/app/service/cloud/cloud_test_support.h"
#include "tests/support/async_test.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using standin::Reply;
using standin::Request;

// Both arguments are spliced in as raw markup, and feedLinks lands directly under the feed
// element, where a next or search link belongs to the whole page rather than to one entry.
QByteArray atomFeed(const QByteArray& entries, const QByteArray& feedLinks = {})
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<feed xmlns=\"http://www.w3.org/2005/Atom\" xmlns:opds=\"http://opds-spec.org/2010/catalog\">"
           "<title>Catalogue</title>" +
           feedLinks + entries + "</feed>";
}

// Nothing is escaped, so title and href must already be valid XML text. The fixed author, summary,
// date and length of 1234 are what the first reader test expects back in its record fields. Markup
// in extra goes inside the entry, after the acquisition link.
QByteArray bookEntry(const QByteArray& title, const QByteArray& href, const QByteArray& type = "application/epub+zip",
                     const QByteArray& extra = {})
{
    return "<entry><title>" + title + "</title><author><name>Frank Herbert</name></author>"
           "<summary>Sand.</summary><updated>2024-05-01T10:00:00Z</updated>"
           "<link rel=\"http://opds-spec.org/acquisition\" href=\"" + href + "\" type=\"" + type + "\" length=\"1234\"/>" +
           extra + "</entry>";
}

Reply feedReply(const QByteArray& body)
{
    return {200, {{"Content-Type", "application/atom+xml;profile=opds-catalog"}}, body, -1};
}

TEST(OpdsFeedReader, EntriesBecomeFoldersAndBooksByTheirLinks)
{
    // Twelve entries go in, and their order fixes the indexes used below. The second title already
    // ends in .epub and gains no second one, while "Dune.pdf" linked as EPUB becomes
    // "Dune.pdf.epub": only an ending that matches the link's format counts as an extension.
    const QByteArray document = atomFeed(
        bookEntry("Dune", "/get/1.epub") + bookEntry("Dune.epub", "/get/2") +
        bookEntry("Notes", "/get/notes.md", "text/plain") + bookEntry("Plain", "/get/plain.txt", "text/plain") +
        "<entry><title>By author</title><link rel=\"alternate subsection\" "
        "type=\"application/atom+xml;profile=opds-catalog;kind=navigation\" href=\"authors/\"/></entry>"
        "<entry><title>Only paging</title><link rel=\"next\" type=\"application/atom+xml\" href=\"p2\"/></entry>"
        "<entry><title>Open</title><link rel=\"http://opds-spec.org/acquisition/open-access\" href=\"/free/x\"/></entry>"
        "<entry><title>Covered</title>"
        "<link rel=\"http://opds-spec.org/image/thumbnail\" href=\"/t.jpg\"/>"
        "<link rel=\"http://opds-spec.org/image\" href=\"/c.jpg\"/>"
        "<link rel=\"http://opds-spec.org/acquisition\" href=\"/get/c.cbz\" type=\"application/x-cbz\"/></entry>" +
        // Titles with dots, as calibre's own catalogue lists them: the link says the format.
        bookEntry("Dr. No", "/get/epub/3") + bookEntry("1.5", "/get/pdf/4", "application/pdf") +
        bookEntry("a-manual.text-outline", "/get/epub/5") + bookEntry("Dune.pdf", "/get/epub/6"));
    const OpdsFeed feed = OpdsFeedReader::parseFeed(document, QStringLiteral("http://h:8/opds/root"));
    QList<CloudFileInfo> records;
    for (const OpdsEntry& entry : feed.entries) {
        // An entry that is neither a folder nor a book yields an empty optional and leaves no gap,
        // so later records move up by one.
        if (auto record = OpdsService::entryToCloudFileInfo(entry)) {
            records.append(*record);
        }
    }
    const struct {
        const char* name;
        const char* path;
        bool folder;
    } expected[] = {
        {"Dune.epub", "http://h:8/get/1.epub", false}, {"Dune.epub", "http://h:8/get/2", false},
        {"Notes.md", "http://h:8/get/notes.md", false}, {"Plain.txt", "http://h:8/get/plain.txt", false},
        {"By author", "http://h:8/opds/authors/", true}, {"Open.epub", "http://h:8/free/x", false},
        {"Covered.cbz", "http://h:8/get/c.cbz", false},
        {"Dr. No.epub", "http://h:8/get/epub/3", false}, {"1.5.pdf", "http://h:8/get/pdf/4", false},
        {"a-manual.text-outline.epub", "http://h:8/get/epub/5", false}, {"Dune.pdf.epub", "http://h:8/get/epub/6", false},
    };
    // An assertion that stops the test is needed here, because the loop and the fixed indexes
    // below would otherwise read past a list that is too short.
    ASSERT_EQ(records.size(), std::size(expected)); // the paging-only entry is skipped
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(records[i].name, QLatin1String(expected[i].name)) << i;
        EXPECT_EQ(records[i].path, QLatin1String(expected[i].path)) << i;
        EXPECT_EQ(records[i].isFolder, expected[i].folder) << i;
    }
    EXPECT_EQ(records[0].author, QStringLiteral("Frank Herbert"));
    EXPECT_EQ(records[0].summary, QStringLiteral("Sand."));
    // Taken from the length attribute of the acquisition link, not from any request.
    EXPECT_EQ(records[0].size, 1234);
    EXPECT_EQ(records[0].modifiedTime, QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));
    EXPECT_EQ(records[6].coverUrl, QStringLiteral("http://h:8/c.jpg")); // the image before the thumbnail
    // Index 4 is the "By author" folder, whose entry carries no author element.
    EXPECT_TRUE(records[4].author.isEmpty());
    // The title stays free of the extension that was added to the name, "Dr. No.epub".
    EXPECT_EQ(records[7].title, QStringLiteral("Dr. No")); // shown as written
}

// The rows show the precedence. A specific media type wins over the href, so a Mobipocket type
// with "/x.epub" gives mobi. The general types text/plain and application/octet-stream let the
// href decide, after its query or fragment is cut off and its case lowered, so "book.AZW3#frag"
// gives azw3. An ending that is empty or not a known book format gives no extension.
TEST(OpdsFeedReader, BookExtensionsComeFromTypesThenHrefs)
{
    const struct {
        const char* type;
        const char* href;
        const char* extension; // "" for none
    } cases[] = {
        {"application/epub+zip", "/x", "epub"},
        {"application/x-mobipocket-ebook", "/x.epub", "mobi"},
        {"Application/PDF; charset=binary", "/x", "pdf"},
        {"application/vnd.comicbook-rar", "/x", "cbr"},
        {"text/plain", "/x.md?token=1", "md"},
        {"text/plain", "/x.markdown", "markdown"},
        {"text/plain", "/x.txt", "txt"},
        {"application/octet-stream", "/dl/book.AZW3#frag", "azw3"},
        {"application/octet-stream", "/dl/book.", ""},
        {"", "/dl/book.exe", ""},
    };
    for (const auto& c : cases) {
        OpdsLink link;
        // An empty type in the table leaves the field at its default, which stands for a link
        // without a type attribute.
        if (*c.type) {
            link.type = QLatin1String(c.type);
        }
        link.href = QLatin1String(c.href);
        // An absent extension is folded into an empty string so that it can be compared with the
        // "" rows.
        EXPECT_EQ(link.bookExtension().value_or(QString()), QLatin1String(c.extension)) << c.type << " " << c.href;
    }
}

// The typed address always comes first, trimmed. A bare host is extended with /opds/ and /opds,
// with any query kept behind the new path; a path without a final slash is also tried with one. An
// address that already ends in a slash below the root, or text that is no URL, stands alone, and
// blank input gives nothing to try.
TEST(OpdsFeedReader, ConnectCandidatesTryTheUsualCataloguePaths)
{
    const struct {
        const char* typed;
        QStringList candidates;
    } cases[] = {
        {" http://h:9/catalog ", {"http://h:9/catalog", "http://h:9/catalog/"}},
        {"http://h:9", {"http://h:9", "http://h:9/opds/", "http://h:9/opds"}},
        {"http://h:9/?x=1", {"http://h:9/?x=1", "http://h:9/opds/?x=1", "http://h:9/opds?x=1"}},
        {"http://h:9/opds/", {"http://h:9/opds/"}},
        {"not a url", {"not a url"}},
        {"   ", {}},
    };
    for (const auto& c : cases) {
        // List equality also checks the order, which matters because it is the order in which a
        // connect tries them.
        EXPECT_EQ(OpdsService::buildConnectCandidates(QLatin1String(c.typed)), c.candidates) << c.typed;
    }
}

TEST(OpdsFeedReader, HrefsResolveAgainstTheDocumentAndKeepTemplateBraces)
{
    // "root.xml" is dropped when a relative href resolves, which is why the search link ends up
    // under /opds/.
    const QString base = QStringLiteral("http://h/opds/root.xml");
    // Braces must survive literally, since placeholders are recognised as {name}; percent-encoded
    // braces would leave nothing to fill in.
    EXPECT_EQ(OpdsFeedReader::resolveHref(QStringLiteral("search?q={searchTerms}"), base),
              QStringLiteral("http://h/opds/search?q={searchTerms}"));
    EXPECT_EQ(OpdsFeedReader::resolveHref(QStringLiteral("/top"), base), QStringLiteral("http://h/top"));
    EXPECT_EQ(OpdsFeedReader::resolveHref(QStringLiteral("https://other/x"), base), QStringLiteral("https://other/x"));
    // By the general URL rules an empty reference means the base document itself. Here it stays
    // empty, so a link without a target does not turn into a link to its own page.
    EXPECT_EQ(OpdsFeedReader::resolveHref(QString(), base), QString());
}

// Known names get fixed values: 50 for count, 1 for startPage and startIndex, UTF-8 for both
// encodings. Any other name, including one in the wrong case, is replaced by nothing, with or
// without the optional mark. The query is trimmed and encoded, so "Ā&b" becomes %C4%80%26b and its
// ampersand cannot begin a new parameter. The last row shows that braces typed by the user are
// encoded and not filled as a placeholder.
TEST(OpdsSearchTemplate, PlaceholdersAreFilledOrRemoved)
{
    const struct {
        const char* templ;
        const char* query;
        const char* url;
    } cases[] = {
        {"http://h/s?q={searchTerms}&n={count?}&p={startPage}", "  war and peace ", "http://h/s?q=war+and+peace&n=50&p=1"},
        {"http://h/s?q={searchTerms?}&i={startIndex}&l={language?}", "Ā&b", "http://h/s?q=%C4%80%26b&i=1&l="},
        {"http://h/s?q={searchTerms}&in={inputEncoding}&out={outputEncoding?}", "x", "http://h/s?q=x&in=UTF-8&out=UTF-8"},
        {"http://h/s?q={query}&a={atom:author?}", "x", "http://h/s?q=&a="},
        {"http://h/s?q={SearchTerms}", "x", "http://h/s?q="}, // case-sensitive
        {"http://h/s?q={searchTerms}", "{count}", "http://h/s?q=%7Bcount%7D"},
    };
    for (const auto& c : cases) {
        // Decoding as UTF-8 matters for the "Ā" row; reading the literal as Latin-1 would turn it
        // into two other characters.
        EXPECT_EQ(OpdsFeedReader::buildSearchUrl(QString::fromUtf8(c.templ), QString::fromUtf8(c.query)),
                  QString::fromUtf8(c.url))
            << c.templ;
    }
}

TEST(OpdsSearchTemplate, DescriptionsPreferAtomResultsAndSkipOtherFormats)
{
    const QString at = QStringLiteral("http://h/opds/search.xml");
    // Wraps the given Url elements in a description and maps "no usable template" to the text
    // "none", so that every case is a plain string comparison.
    const auto templateOf = [&at](const QByteArray& urls) {
        return OpdsFeedReader::openSearchTemplate(
                   "<OpenSearchDescription xmlns=\"http://a9.com/-/spec/opensearch/1.1/\">" + urls + "</OpenSearchDescription>",
                   at)
            .value_or(QStringLiteral("none"));
    };
    // The HTML template comes first yet is passed over, and the relative Atom one resolves against
    // the description's own address, /opds/search.xml, not against the host root.
    EXPECT_EQ(templateOf("<Url type=\"text/html\" template=\"/html?q={searchTerms}\"/>"
                         "<Url type=\"application/atom+xml;profile=opds-catalog\" template=\"atom?q={searchTerms}\"/>"),
              QStringLiteral("http://h/opds/atom?q={searchTerms}"));
    // A Url without a type is accepted, provided its rel does not mark it as something other than
    // results; suggestions in the next case are left out.
    EXPECT_EQ(templateOf("<Url rel=\"results\" template=\"/r?q={searchTerms}\"/>"), QStringLiteral("http://h/r?q={searchTerms}"));
    EXPECT_EQ(templateOf("<Url rel=\"suggestions\" template=\"/s?q={searchTerms}\"/>"), QStringLiteral("none"));
    EXPECT_EQ(templateOf("<Url type=\"application/rss+xml\" template=\"/rss?q={searchTerms}\"/>"
                         "<Url template=\"/plain?q={searchTerms}\"/>"),
              QStringLiteral("http://h/plain?q={searchTerms}"));
}

// Hostile documents: refused with a reason, and the work done bounded by the input.
TEST(OpdsFeedReader, HostileDocumentsAreRefusedWithinBoundedWork)
{
    // Each level multiplies by ten: a is 10 characters, b is 100 and c is 1000, so the title would
    // grow to 3000 characters from a document of under 300 bytes. The refusal has to come from the
    // DTD itself, before anything is expanded.
    const QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE feed [<!ENTITY a \"aaaaaaaaaa\">"
                              "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
                              "<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry><title>&c;&c;&c;</title></entry></feed>";
    const QByteArray external = "<?xml version=\"1.0\"?><!DOCTYPE feed [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                                "<feed><entry><title>&x;</title></entry></feed>";
    QByteArray deep = "<feed>";
    // The elements are never closed, so a reader without a depth limit would run to the end and
    // report a truncated document instead of the nesting message expected below.
    for (int i = 0; i < 100000; ++i) {
        deep += "<x>";
    }
    QByteArray many = "<feed>";
    // The inclusive bound writes maxEntries + 1 entries, one more than is allowed.
    for (int i = 0; i <= OpdsFeedReader::maxEntries; ++i) {
        many += "<entry/>";
    }
    many += "</feed>";
    const struct {
        const char* what;
        QByteArray document;
        const char* message;
    } cases[] = {
        {"entity expansion", laughs, "DTD"},
        {"external entity", external, "DTD"},
        {"undeclared entity", "<feed><entry><title>&x;</title></entry></feed>", "Unreadable OPDS document"},
        {"deep nesting", deep, "nests too deeply"},
        {"too many entries", many, "too many entries"},
        {"html page", "<html><body>Login</body></html>", "Unsupported OPDS document: html"},
        {"not xml", "\x89PNG\r\n", "Unreadable OPDS document"},
    };
    for (const auto& c : cases) {
        // Only FormatError is caught, so any other exception type fails the test, as does a normal
        // return.
        try {
            OpdsFeedReader::parseFeed(c.document, QStringLiteral("http://h/"));
            ADD_FAILURE() << c.what << " was read";
        } catch (const FormatError& error) {
            EXPECT_TRUE(error.message().contains(QLatin1String(c.message))) << c.what << ": " << error.message().toStdString();
        }
        // The counter belongs to the latest parse, so it must be read before the next document is
        // parsed. Tying it to the input size, with a small constant for very short documents,
        // shows that entities and nesting do not multiply the work.
        EXPECT_LE(OpdsFeedReader::lastSteps(), c.document.size() + 16) << c.what;
    }
    // Search descriptions come from the same servers as feeds, so their reader must refuse a DTD
    // as well.
    EXPECT_THROW(OpdsFeedReader::openSearchTemplate(external, QStringLiteral("http://h/")), FormatError);
}

// A catalogue stand-in speaking OPDS 1.2 on 127.0.0.1, with Basic authentication as
// calibre's --auth-mode basic asks for it (calibre's own answers: opds_calibre_replay_test).
class OpdsStandInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The handler calls answer() afresh for each request, so a test can change scripted, book
        // or rangesHonoured between two calls and the next request sees it.
        server.setHandler([this](const Request& request) { return answer(request); });
        // The same image comes back for any path, with or without a login, so a leaked header
        // would not alter the reply. Only the recorded requests can show it.
        foreign.setHandler([](const Request&) { return Reply{200, {{"Content-Type", "image/jpeg"}}, "foreign-jpeg", -1}; });
    }
    QByteArray basic() const { return "Basic " + QByteArray("reader:secret").toBase64(); }
    // Replies are chosen in a fixed order: the test's script, then the login check, then the
    // routes. A scripted reply therefore needs no login, and a script that returns nothing leaves
    // the request to the normal catalogue.
    Reply answer(const Request& request)
    {
        if (scripted) {
            if (std::optional<Reply> reply = scripted(request)) {
                return *reply;
            }
        }
        // The check comes before any route, so even an unknown path gives 401 rather than 404
        // until the right header is sent.
        if (request.header("authorization") != basic()) {
            return {401, {{"WWW-Authenticate", "Basic realm=\"calibre\""}}, {}, -1};
        }
        const QString path = standin::pathOf(request);
        if (path == QLatin1String("/opds")) {
            // These links are used by page one only. Page two carries its own next link, back to
            // the start, and repeats Dune, which gives a listing both a cycle and a duplicate to
            // deal with.
            const QByteArray links = "<link rel=\"search\" type=\"application/opensearchdescription+xml\" href=\"/opds/search.xml\"/>"
                                     "<link rel=\"next\" type=\"application/atom+xml\" href=\"/opds?page=2\"/>";
            const QString page = standin::queryValue(request, QStringLiteral("page"));
            if (page == QLatin1String("2")) {
                // the next link leads back to page one: the cycle ends here
                return feedReply(atomFeed(bookEntry("Emma", "/get/emma.epub") + bookEntry("Dune", "/get/dune.epub"),
                                          "<link rel=\"next\" href=\"/opds\"/>"));
            }
            // The third entry points to the other server for its book as well as its cover, with
            // absolute addresses. The credentials test depends on this entry and on its position.
            return feedReply(atomFeed(bookEntry("Dune", "/get/dune.epub") +
                                          "<entry><title>Authors</title><link rel=\"subsection\" "
                                          "type=\"application/atom+xml;profile=opds-catalog;kind=navigation\" "
                                          "href=\"/opds/authors\"/></entry>" +
                                          bookEntry("Foreign", foreign.baseAddress().toUtf8() + "/get/f.epub", "application/epub+zip",
                                                    "<link rel=\"http://opds-spec.org/image\" href=\"" +
                                                        foreign.baseAddress().toUtf8() + "/cover.jpg\"/>"),
                                      links));
        }
        if (path == QLatin1String("/opds/search.xml")) {
            return {200, {{"Content-Type", "application/opensearchdescription+xml"}},
                    "<OpenSearchDescription xmlns=\"http://a9.com/-/spec/opensearch/1.1/\">"
                    "<Url type=\"text/html\" template=\"/browse?q={searchTerms}\"/>"
                    "<Url type=\"application/atom+xml\" template=\"/opds/search/{searchTerms}?n={count?}\"/>"
                    "</OpenSearchDescription>",
                    -1};
        }
        if (path.startsWith(QLatin1String("/opds/search/"))) {
            // The prefix "/opds/search/" is 13 characters long, so the rest is the search text
            // just as it arrived in the path.
            return feedReply(atomFeed(bookEntry("Found " + path.mid(13).toUtf8(), "/get/found.epub")));
        }
        if (path == QLatin1String("/get/dune.epub")) {
            // The length is announced in a header while the body stays empty, so a probe can learn
            // the size without receiving the book.
            if (request.method == "HEAD") {
                return {200, {{"Content-Type", "application/epub+zip"}, {"Content-Length", QByteArray::number(book.size())}}, {}, -1};
            }
            const QByteArray range = request.header("range");
            if (range.startsWith("bytes=") && rangesHonoured) {
                const QList<QByteArray> ends = range.mid(6).split('-');
                const qint64 from = ends[0].toLongLong();
                // Both ends of an HTTP range are inclusive. For "bytes=0-99" the slice is 99 - 0 +
                // 1 = 100 bytes, and an end beyond the book is cut to its last byte.
                const qint64 to = std::min<qint64>(ends[1].toLongLong(), book.size() - 1);
                return {206,
                        {{"Content-Type", "application/epub+zip"},
                         {"Content-Range", "bytes " + QByteArray::number(from) + "-" + QByteArray::number(to) + "/" +
                                               QByteArray::number(book.size())}},
                        book.mid(from, to - from + 1), -1};
            }
            // Reached by a plain GET, and also by a range request once rangesHonoured is false:
            // the whole book with status 200, as a server without range support would answer.
            return {200, {{"Content-Type", "application/epub+zip"}}, book, -1};
        }
        // Also the answer for /opds/authors, although the root feed links to it; the throttling
        // test counts on that.
        return {404, {}, {}, -1};
    }
    bool connectReader()
    {
        return runTask(opds.connect(server.baseAddress(), QStringLiteral("reader"), QStringLiteral("secret")));
    }

    // Members are destroyed in reverse order, so opds, declared last, is gone before the servers
    // it talks to.
    ScriptedHttpServer server;
    ScriptedHttpServer foreign;
    // Some tests store lambdas here that refer to their own local variables. Those locals end
    // before the fixture does, so no request may be handled once the test body has returned.
    std::function<std::optional<Reply>(const Request&)> scripted;
    // The size is part of several tests: 1000 bytes is more than twice a 100-byte request, which
    // is what makes the service cut a full answer.
    QByteArray book = QByteArray(1000, 'b');
    bool rangesHonoured = true;
    OpdsService opds;
};

TEST_F(OpdsStandInTest, ABareHostFindsItsCatalogueAtOpdsAndPagesAreReadOnce)
{
    // Of the three candidates for a bare host, the first gets this 201, "/opds/" falls through to
    // a 404, and "/opds" answers with the feed, so the last one becomes the base address.
    scripted = [](const Request& request) -> std::optional<Reply> {
        if (standin::pathOf(request) == QLatin1String("/")) {
            return Reply{201, {}, atomFeed({}), -1}; // a 201 is no catalogue
        }
        return std::nullopt;
    };
    ASSERT_TRUE(connectReader());
    EXPECT_EQ(opds.baseUrl(), server.baseAddress() + QStringLiteral("/opds"));
    ASSERT_TRUE(opds.searchTemplate());
    EXPECT_EQ(*opds.searchTemplate(), server.baseAddress() + QStringLiteral("/opds/search/{searchTerms}?n={count?}"));

    // Drops the requests made while connecting, so that the count below covers the listing alone.
    server.clearRequests();
    const QList<CloudFileInfo> root = runTask(opds.listFiles(QStringLiteral("/")));
    QStringList names;
    for (const CloudFileInfo& record : root) {
        names.append(record.name);
    }
    // Dune twice over two pages is one record; the link back to page one ends the walk.
    EXPECT_EQ(names, (QStringList{"Dune.epub", "Authors", "Foreign.epub", "Emma.epub"}));
    // One request for each page. A third would mean that the link back to page one had been
    // followed.
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_TRUE(root[1].isFolder);
    EXPECT_EQ(root[1].path, server.baseAddress() + QStringLiteral("/opds/authors"));
    EXPECT_EQ(runTask(opds.getFileNameList(QStringLiteral("/nothing-here"))), QStringList());
}

TEST_F(OpdsStandInTest, CredentialsReachOnlyTheCatalogueTheUserConnected)
{
    ASSERT_TRUE(connectReader());
    const QList<CloudFileInfo> root = runTask(opds.listFiles(QStringLiteral("/")));
    const CloudFileInfo foreignBook = root[2];
    ASSERT_TRUE(foreignBook.coverUrl.startsWith(foreign.baseAddress()));
    EXPECT_EQ(runTask(opds.fetchCoverBytes(foreignBook.coverUrl, {})).value_or(QByteArray()), QByteArray("foreign-jpeg"));
    // The returned bytes do not matter; the call is made so that a book download from the other
    // host is recorded next to the cover request.
    runTask(opds.readFileRange(foreignBook.path, 0, 3));
    // Without this count the loop below would pass on an empty list and prove nothing.
    ASSERT_EQ(foreign.requests().size(), 2);
    for (const Request& request : foreign.requests()) {
        EXPECT_FALSE(request.hasHeader("authorization")) << request.target.toStdString();
    }
    // On plain http the first request goes unsigned and learns the scheme from the 401.
    ASSERT_GE(server.requests().size(), 2);
    EXPECT_FALSE(server.requests().first().hasHeader("authorization"));
    for (const Request& request : server.requests().mid(1)) {
        EXPECT_EQ(request.header("authorization"), basic()) << request.target.toStdString();
    }
    // A refused login is reported as false, not thrown.
    EXPECT_FALSE(runTask(opds.connect(server.baseAddress(), QStringLiteral("reader"), QStringLiteral("wrong"))));
}

TEST_F(OpdsStandInTest, RangeReadsSliceWholeAnswersAndRefuseCataloguePages)
{
    ASSERT_TRUE(connectReader());
    const QString dune = server.baseAddress() + QStringLiteral("/get/dune.epub");
    // The end offset is inclusive, so 0 to 99 asks for 100 bytes.
    EXPECT_EQ(runTask(opds.readFileRange(dune, 0, 99)).size(), 100); // 206
    rangesHonoured = false;
    EXPECT_EQ(runTask(opds.readFileRange(dune, 0, 99)), book.left(100)); // 200 with 1000 bytes is sliced
    book = QByteArray(150, 'c');
    // The answer is 150 bytes for 100 wanted, within the limit of 200, so the caller can receive
    // more than it asked for and must not rely on an exact length.
    EXPECT_EQ(runTask(opds.readFileRange(dune, 0, 99)), book); // at most twice as long: used as it is
    book = QByteArray(1000, 'd');
    try {
        // Ranges are still switched off, so the full 1000 bytes arrive with status 200 and offset
        // 5000 lies beyond them. An error is raised rather than an empty slice returned.
        runTask(opds.readFileRange(dune, 5000, 5009));
        ADD_FAILURE() << "a range past the end was read";
    } catch (const CloudHttpError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("OPDS server returned 200 but range exceeds file size"));
    }

    // Counts the tries for both scripted paths, to tell an answer that is final from one that is
    // asked for again.
    int asked = 0;
    scripted = [&asked](const Request& request) -> std::optional<Reply> {
        const QString path = standin::pathOf(request);
        if (path == QLatin1String("/login-page.epub")) {
            ++asked;
            return Reply{200, {{"Content-Type", "text/html; charset=utf-8"}}, "<html>Sign in</html>", -1};
        }
        if (path == QLatin1String("/empty.epub")) {
            ++asked;
            return Reply{206, {}, {}, -1};
        }
        return std::nullopt;
    };
    try {
        runTask(opds.readFileRange(QStringLiteral("/login-page.epub"), 0, 9));
        ADD_FAILURE() << "a catalogue page was read as a book";
    } catch (const CloudHttpError& error) {
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("OPDS server returned catalog XML instead of file bytes. URL=")));
    }
    // A web page in place of a book will not change on a second try, so the service gives up at
    // once.
    EXPECT_EQ(asked, 1);
    asked = 0;
    EXPECT_THROW(runTask(opds.readFileRange(QStringLiteral("/empty.epub"), 0, 9)), CloudHttpError);
    // An empty 206 is treated as a passing fault: it is tried three times in all before the error
    // reaches the caller.
    EXPECT_EQ(asked, 3);
}

TEST_F(OpdsStandInTest, ProbesTellSizesAndAGoneBookFromAnUnreachableServer)
{
    ASSERT_TRUE(connectReader());
    const QString dune = server.baseAddress() + QStringLiteral("/get/dune.epub");
    const std::optional<CloudFileInfo> info = runTask(opds.getFileInfo(dune));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->size, 1000);
    // The name is the last segment of the address, in lower case, because a probe sees no feed
    // title; the listing calls the same book "Dune.epub".
    EXPECT_EQ(info->name, QStringLiteral("dune.epub"));
    EXPECT_TRUE(runTask(opds.checkFileExist(dune)));
    // Only a reply that says the book is missing counts as absence. The 500 below still means
    // present, and no connection at all is an error.
    EXPECT_FALSE(runTask(opds.checkFileExist(QStringLiteral("/get/gone.epub"))));
    scripted = [](const Request&) -> std::optional<Reply> { return Reply{500, {}, {}, -1}; };
    EXPECT_TRUE(runTask(opds.checkFileExist(dune))); // the server answered: the book is still there
    // Removes the script that answers everything with 500, which would also break the connect and
    // the download below.
    scripted = {};

    OpdsService vanished;
    // The temporary server closes when the lambda returns, which leaves a port number with nothing
    // listening behind it.
    const quint16 port = [] {
        ScriptedHttpServer closed;
        return closed.port();
    }();
    ASSERT_TRUE(runTask(vanished.connect(server.baseAddress(), QStringLiteral("reader"), QStringLiteral("secret"))));
    // Throwing keeps an unreachable server apart from a deleted book; a plain false could make a
    // caller treat the book as gone.
    EXPECT_THROW(runTask(vanished.checkFileExist(QStringLiteral("http://127.0.0.1:%1/get/dune.epub").arg(port))),
                 CloudHttpError);

    QTemporaryDir folder;
    // The "in" folder is never created by the test, so the download has to make the missing parent
    // folder itself.
    const QString local = folder.filePath(QStringLiteral("in/dune.epub"));
    runTask(opds.downloadFile(dune, local, {}));
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), book);
}

// A server that takes the connection and never answers: the other catalogue paths of the
// same host are not tried one wait after another, and the reason names the wait.
TEST(OpdsSilentServer, OneWaitEndsTheConnectWithItsReason)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    int accepted = 0;
    QList<QTcpSocket*> held;
    QObject::connect(&silent, &QTcpServer::newConnection, [&]() {
        // One signal may stand for several waiting connections, so the queue is emptied each time;
        // otherwise the count could come out too low.
        while (QTcpSocket* socket = silent.nextPendingConnection()) {
            ++accepted;
            held.append(socket);
        }
    });
    // The second argument shortens the wait to one second, which keeps the test brief although the
    // server never replies.
    OpdsService opds(std::nullopt, std::chrono::seconds(1));
    const QString address = QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort());
    EXPECT_FALSE(runTask(opds.connect(address, {}, {})));
    EXPECT_EQ(accepted, 1) << "one try of four candidates";
    // Connect only returns false, so the cause of the failure has to be read from the service
    // afterwards.
    EXPECT_FALSE(opds.lastConnectError().isEmpty());
    qDeleteAll(held);
}

TEST_F(OpdsStandInTest, SearchFillsTheDescribedTemplate)
{
    ASSERT_TRUE(connectReader());
    // The surrounding spaces are trimmed and the inner ones become plus signs. With count filled
    // as 50, the template "/opds/search/{searchTerms}?n={count?}" gives the target checked below.
    const QList<CloudFileInfo> found = runTask(opds.searchFiles(QStringLiteral(" war and peace ")));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].name, QStringLiteral("Found war+and+peace.epub"));
    const Request& asked = server.requests().last();
    EXPECT_EQ(asked.target, QByteArray("/opds/search/war+and+peace?n=50"));
    // A query of spaces alone finds nothing instead of listing the whole catalogue.
    EXPECT_TRUE(runTask(opds.searchFiles(QStringLiteral("   "))).isEmpty());
}

TEST_F(OpdsStandInTest, WithoutATemplateEachSearchLooksAtTheRootAgain)
{
    // This feed has no search link, so connecting succeeds but leaves no template. The script
    // answers before the login check, which lets the test connect without an account.
    scripted = [](const Request& request) -> std::optional<Reply> {
        if (standin::pathOf(request) == QLatin1String("/plain")) {
            return feedReply(atomFeed(bookEntry("A", "/a.epub")));
        }
        return std::nullopt;
    };
    ASSERT_TRUE(runTask(opds.connect(server.baseAddress() + QStringLiteral("/plain"), QString(), QString())));
    server.clearRequests();
    EXPECT_TRUE(runTask(opds.searchFiles(QStringLiteral("x"))).isEmpty());
    EXPECT_TRUE(runTask(opds.searchFiles(QStringLiteral("x"))).isEmpty());
    // One request for each search: a missing template is not remembered, so a catalogue that gains
    // a search link later can be searched without connecting again.
    EXPECT_EQ(server.requests().size(), 2);
    for (const Request& request : server.requests()) {
        EXPECT_FALSE(request.hasHeader("authorization")); // no account, no header
    }
}

TEST_F(OpdsStandInTest, HostileCataloguesEndWithAnError)
{
    int pages = 0;
    scripted = [&pages](const Request& request) -> std::optional<Reply> {
        const QString path = standin::pathOf(request);
        if (path == QLatin1String("/endless")) {
            ++pages;
            // Every page has a new address and a new book, so neither the check for repeated pages
            // nor the one for repeated records can end the walk. Only the page limit can.
            const QByteArray next = "/endless?page=" + QByteArray::number(pages + 1);
            return feedReply(atomFeed(bookEntry("B" + QByteArray::number(pages), "/b" + QByteArray::number(pages) + ".epub"),
                                      "<link rel=\"next\" href=\"" + next + "\"/>"));
        }
        if (path == QLatin1String("/entity")) {
            return feedReply("<?xml version=\"1.0\"?><!DOCTYPE feed [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                             "<feed><entry><title>&x;</title></entry></feed>");
        }
        if (path == QLatin1String("/huge")) {
            // One byte over the limit. Blanks alone would also fail to parse, so the
            // CloudHttpError expected below shows that the size is refused before the reader sees
            // the body.
            return feedReply(QByteArray(OpdsService::maxFeedBytes + 1, ' '));
        }
        return std::nullopt;
    };
    ASSERT_TRUE(connectReader());
    try {
        runTask(opds.listFiles(QStringLiteral("/endless")));
        ADD_FAILURE() << "an endless catalogue ended";
    } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("OPDS catalogue has too many pages"));
    }
    // The walk stops after exactly maxPages requests; the next link on the last page is not
    // fetched.
    EXPECT_EQ(pages, OpdsService::maxPages);
    EXPECT_THROW(runTask(opds.listFiles(QStringLiteral("/entity"))), FormatError);
    EXPECT_THROW(runTask(opds.listFiles(QStringLiteral("/huge"))), CloudHttpError);
    // An address with another scheme is refused as an HTTP error and does not open a local file.
    EXPECT_THROW(runTask(opds.listFiles(QStringLiteral("file:///etc/passwd"))), CloudHttpError);
}

TEST_F(OpdsStandInTest, ThrottledFeedsAndRangesWaitTheirRetryAfter)
{
    ASSERT_TRUE(connectReader());
    // A catalogue behind a rate limit: each route answers 429 once, with Retry-After.
    QSet<QString> throttled;
    scripted = [&throttled](const Request& request) -> std::optional<Reply> {
        const QString path = standin::pathOf(request);
        // Each path is noted when it is first refused, so its second request falls through to the
        // normal route.
        if ((path == QLatin1String("/opds/authors") || path == QLatin1String("/get/dune.epub")) && !throttled.contains(path)) {
            throttled.insert(path);
            return Reply{429, {{"Retry-After", "3"}}, "slow down", -1};
        }
        return std::nullopt;
    };
    // Must exist before the calls below so that it records their waits.
    RecordedWaits waits;
    EXPECT_EQ(failureKindOf(opds.listFiles(server.baseAddress() + QStringLiteral("/opds/authors"))), CloudErrorKind::notFound)
        << "throttled first, then the stand-in's own 404";
    EXPECT_EQ(runTask(opds.readFileRange(server.baseAddress() + QStringLiteral("/get/dune.epub"), 0, 9)), book.left(10));
    // Retry-After counts in seconds, so "3" becomes 3000 milliseconds, once for the feed and once
    // for the range read.
    EXPECT_EQ(waits.milliseconds, (QList<qint64>{3000, 3000}));
}

TEST_F(OpdsStandInTest, WritesAreRefused)
{
    ASSERT_TRUE(connectReader());
    standin::expectWritesRefused(opds, QStringLiteral("OPDS"), server);
    try {
        // Publishing is checked apart from the shared helper because its refusal carries the
        // message about renaming.
        runTask(opds.publishUploadedFile(QStringLiteral("/t"), QStringLiteral("/x"), QStringLiteral("/tmp/x"), {}));
        ADD_FAILURE() << "a publication went through";
    } catch (const UnsupportedError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("OPDS does not support file renaming"));
    }
}

} // namespace

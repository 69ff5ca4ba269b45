/*
 * Checks what WebdavMultistatusReader::read makes of a WebDAV listing, from bodies put together in
 * memory and one fixture file. Two small builders wrap hrefs, properties and a status into XML,
 * and the table tests cut or extend their output to reach one refusal at a time. A result carries
 * either entries or an invalidReason, with brokenOff telling a listing that stopped short from a
 * wrong answer. The last test looks at the step counter as well, since a reason alone does not
 * show how much was read.
 */
#include "app/service/cloud/webdav_multistatus_reader.h"
#include "tests/support/test_paths.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// Uses the prefix d without declaring it, so the piece is well-formed only inside multistatus(),
// which binds it. Nothing is escaped here: hrefs have to arrive percent-encoded and free of XML
// markup.
QByteArray response(const QByteArray& href, const QByteArray& props, const QByteArray& status = "HTTP/1.1 200 OK")
{
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props + "</d:prop><d:status>" + status +
           "</d:status></d:propstat></d:response>";
}

QByteArray multistatus(const QByteArray& responses)
{
    // The XML declaration is exactly 38 characters long. The DTD cases cut it off with mid(38),
    // because a declaration may stand only at the very start of a document; a change to its text
    // has to change that number too.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:multistatus xmlns:d=\"DAV:\">" + responses + "</d:multistatus>";
}

TEST(WebdavMultistatusReader, ReadsEntriesWithTheirFolderFlagSizeDateAndTag)
{
    // Four responses give four entries, the listed folder itself included: the reader does not
    // drop it, that is left to whoever asked.
    const QByteArray body = multistatus(
        response("/dav/", "<d:resourcetype><d:collection/></d:resourcetype>") +
        response("/dav/Books/", "<d:resourcetype><d:collection/></d:resourcetype>") +
        response("http://host/dav/a%20b.cbz",
                 "<d:resourcetype/><d:getcontentlength>1234</d:getcontentlength>"
                 "<d:getlastmodified>Tue, 15 Dec 2026 10:20:30 GMT</d:getlastmodified><d:getetag>\"9e1\"</d:getetag>") +
        // A property the server lacks comes in a propstat of its own, which does not count.
        "<d:response><d:href>/dav/c.epub</d:href><d:propstat><d:prop><d:resourcetype/></d:prop>"
        "<d:status>HTTP/1.1 200 OK</d:status></d:propstat><d:propstat><d:prop><d:getcontentlength>99</d:getcontentlength>"
        "</d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response>");
    const WebdavMultistatusReader::Result result = WebdavMultistatusReader::read(body);
    ASSERT_TRUE(result.invalidReason.isEmpty()) << result.invalidReason.toStdString();
    ASSERT_EQ(result.entries.size(), 4);
    EXPECT_TRUE(result.entries[1].isFolder);
    EXPECT_EQ(result.entries[1].hrefPath, QStringLiteral("/dav/Books/"));
    const WebdavEntry& file = result.entries[2];
    EXPECT_EQ(file.hrefPath, QStringLiteral("/dav/a b.cbz"));
    EXPECT_FALSE(file.isFolder);
    EXPECT_EQ(file.size, 1234);
    EXPECT_EQ(file.modifiedTime, QDateTime(QDate(2026, 12, 15), QTime(10, 20, 30), Qt::UTC));
    EXPECT_EQ(file.etag, QStringLiteral("\"9e1\""));
    // The 99 stands in the propstat with status 404, so it is passed over and the size stays at 0.
    EXPECT_EQ(result.entries[3].size, 0);
}

TEST(WebdavMultistatusReader, AnswersThatAreNoMultistatusGiveTheirReasonAndNoEntries)
{
    // The least a response needs to be accepted. Cases that use it fail for the one thing their
    // name says, not for lack of a resourcetype.
    const QByteArray typed = "<d:resourcetype/>";
    // The reasons show the order of the checks. The login page is no well-formed XML, yet it is
    // refused for its root, html, before the parser gets to the unclosed tags. The last row guards
    // against matching a status by its first digits, as 2000 also begins with 200.
    const struct {
        const char* name;
        QByteArray body;
        const char* reason;
    } cases[] = {
        {"blank", "  \n", "expected a WebDAV XML response"},
        {"broken XML", "<d:multistatus xmlns:d=\"DAV:\"><d:response>", "invalid WebDAV XML"},
        {"an HTML login page", "<!DOCTYPE html><html><head><meta charset=utf-8><title>Sign in</title></head><body><br></body></html>",
         "expected DAV:multistatus"},
        {"not markup at all", "Service Unavailable", "invalid WebDAV XML"},
        {"a DAV answer with a DTD", "<!DOCTYPE d:multistatus []>" + multistatus(response("/a", typed)).mid(38), "invalid WebDAV XML"},
        {"multistatus of another namespace", "<multistatus><response/></multistatus>", "expected DAV:multistatus"},
        {"no responses", multistatus(""), "missing DAV:response entries"},
        {"two hrefs", multistatus("<d:response><d:href>/a</d:href><d:href>/b</d:href></d:response>"), "missing or invalid DAV:href"},
        {"blank href", multistatus(response(" ", typed)), "missing or invalid DAV:href"},
        {"failed response status",
         multistatus("<d:response><d:href>/a</d:href><d:status>HTTP/1.1 403 Forbidden</d:status></d:response>"),
         "unsuccessful DAV:response status"},
        {"propstat without status",
         multistatus("<d:response><d:href>/a</d:href><d:propstat><d:prop>" + typed + "</d:prop></d:propstat></d:response>"),
         "missing or invalid DAV:propstat status"},
        {"only a 404 propstat", multistatus(response("/a", typed, "HTTP/1.1 404 Not Found")),
         "missing successful DAV:resourcetype properties"},
        {"no resourcetype", multistatus(response("/a", "<d:getcontentlength>3</d:getcontentlength>")),
         "missing successful DAV:resourcetype properties"},
        {"status 2000 is no 200", multistatus(response("/a", typed, "HTTP/1.1 2000 OK")),
         "missing successful DAV:resourcetype properties"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WebdavMultistatusReader::Result result = WebdavMultistatusReader::read(c.body);
        EXPECT_EQ(result.invalidReason, QLatin1String(c.reason));
        EXPECT_TRUE(result.entries.isEmpty());
    }
}

// A server that fails while it walks a folder sends a 207 that stops short, or closes the
// multistatus early and runs on with its error text (rclone, captured in the fixture). That
// is told apart from an answer that is wrong from the start, which asking again never mends.
TEST(WebdavMultistatusReader, AListingTheServerBrokeOffIsToldApartFromAWrongAnswer)
{
    QFile captured(fixturePath(QStringLiteral("webdav/rclone_propfind_broken_off.xml")));
    ASSERT_TRUE(captured.open(QIODevice::ReadOnly));
    const QByteArray typed = "<d:resourcetype/>";
    const QByteArray whole = multistatus(response("/a", typed));
    // brokenOff needs a DAV:multistatus root that was opened and then either ran out of input or
    // was followed by something more than whitespace. A malformed tag within the root does not
    // count. chopped(16) removes precisely the closing tag of the root.
    const struct {
        const char* name;
        QByteArray body;
        bool brokenOff;
        const char* reason;
    } cases[] = {
        {"rclone's answer to a folder changing under it", captured.readAll(), true, "invalid WebDAV XML"},
        {"error text after the root", whole + "Internal Server Error", true, "invalid WebDAV XML"},
        {"an element after the root", whole + "<d:response/>", true, "invalid WebDAV XML"},
        {"stopped inside a response", whole.left(whole.indexOf("</d:propstat>")), true, "invalid WebDAV XML"},
        {"stopped inside the root", whole.chopped(16), true, "invalid WebDAV XML"},
        {"whitespace after the root", whole + "\r\n  \n", false, ""},
        {"not markup at all", "Internal Server Error", false, "invalid WebDAV XML"},
        {"an unclosed login page", "<html><body>Sign in", false, "expected DAV:multistatus"},
        {"a DAV answer with a DTD", "<!DOCTYPE d:multistatus []>" + whole.mid(38), false, "invalid WebDAV XML"},
        {"a tag broken inside the root", "<d:multistatus xmlns:d=\"DAV:\"><d:response><</d:multistatus>", false,
         "invalid WebDAV XML"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WebdavMultistatusReader::Result result = WebdavMultistatusReader::read(c.body);
        EXPECT_EQ(result.brokenOff, c.brokenOff);
        EXPECT_EQ(result.invalidReason, QLatin1String(c.reason));
        // Entries read before the break are thrown away too: a half listing must not pass for a
        // whole one.
        EXPECT_EQ(result.entries.isEmpty(), !result.invalidReason.isEmpty());
    }
}

TEST(WebdavMultistatusReader, HostileAnswersAreRefusedWithinBoundedWork)
{
    // Nesting far deeper than any listing: refused at the depth limit, not walked down.
    const int depth = 200'000;
    // None of these elements is closed, so the text would be invalid at its end as well. The step
    // count below is what shows that reading stopped at the depth limit.
    QByteArray nested = "<d:multistatus xmlns:d=\"DAV:\">";
    for (int i = 0; i < depth; ++i) {
        nested += "<x>";
    }
    const WebdavMultistatusReader::Result deep = WebdavMultistatusReader::read(nested);
    EXPECT_EQ(deep.invalidReason, QStringLiteral("invalid WebDAV XML"));
    EXPECT_LE(deep.steps, WebdavMultistatusReader::maxDepth + 4);

    // Entities declared in a DTD are never expanded: a DAV root after a DTD is refused.
    QByteArray bomb = "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\">";
    // Each entity is ten references to the one before: a is 10 letters, b 100, and j, the ninth
    // made here, would be 10 to the power of 10.
    for (int i = 1; i < 10; ++i) {
        bomb += "<!ENTITY " + QByteArray(1, char('a' + i)) + " \"" + QByteArray(10, ' ').replace(" ", "&" + QByteArray(1, char('a' + i - 1)) + ";") + "\">";
    }
    bomb += "]><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>&j;</d:href></d:response></d:multistatus>";
    const WebdavMultistatusReader::Result expanded = WebdavMultistatusReader::read(bomb);
    EXPECT_EQ(expanded.invalidReason, QStringLiteral("invalid WebDAV XML"));
    EXPECT_LE(expanded.steps, 4);
}

} // namespace

#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// One DAV:response of a PROPFIND answer, with the properties of its successful propstats.
struct WebdavEntry {
    QString hrefPath; // the href's path, percent-decoded (see WebdavMultistatusReader::decodePath)
    bool isFolder = false;
    qint64 size = 0;
    QDateTime modifiedTime;
    QString etag;
    QString contentType;
};

// Reads and checks a PROPFIND answer in one pass over QXmlStreamReader: no DTD, no
// recursion, elements at most `maxDepth` deep. A body that is not a usable multistatus
// gives a reason ("expected DAV:multistatus"...) instead of entries, so a login page or a
// proxy's error page never reads as an empty folder. Such a page is told by its root
// element, before the rest (often no XML at all) is read.
class WebdavMultistatusReader {
public:
    static constexpr int maxDepth = 64;

    struct Result {
        QString invalidReason; // empty when the body is a valid multistatus
        QList<WebdavEntry> entries;
        // The answer stopped inside its root, or text followed the closed root: a server
        // that failed part-way through its listing. golang.org/x/net/webdav (rclone) does
        // the latter when a file goes away while it walks the folder: it closes the
        // multistatus early and appends its error text under the 207 it already sent.
        // Entries may be missing; asking again usually gets the whole listing.
        bool brokenOff = false;
        qint64 steps = 0; // tokens read, for the hostile-input test
    };

    static Result read(const QByteArray& body);
    // A server's path (percent-encoded, as an href or a URL gives it) as text, and back.
    // Names that are not UTF-8 (an old server's Latin-1 or GBK) keep their bytes: each byte
    // of such a segment becomes U+F700 + byte, so the request for it names the same bytes.
    // A UTF-8 segment holding those code points is kept that way too, so every path maps back.
    static QString decodePath(const QByteArray& percentEncoded);
    static QByteArray encodeSegment(const QString& segment);
    // "HTTP/1.1 200 OK" and the like.
    static bool isSuccessStatusLine(const QString& line);
};

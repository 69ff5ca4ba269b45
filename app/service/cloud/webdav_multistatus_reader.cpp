/*
 * Checks a PROPFIND answer and turns it into entries, and maps server paths to text and back. read
 * walks the tokens with a stack of Node values: classify gives each element its meaning from its
 * parent's, and its text lands in the latest ResponseData or PropstatData. After the walk the
 * collected responses are checked in order and become entries, or one invalidReason with no
 * entries. decodePath and encodeSegment share the code points that isEscapedByte tells apart.
 */
#include "app/service/cloud/webdav_multistatus_reader.h"

#include <QStringDecoder>
#include <QStringList>

#include <algorithm>

#include <QRegularExpression>
#include <QUrl>
#include <QXmlStreamReader>

namespace {

const QString dav = QStringLiteral("DAV:");

struct PropstatData {
    int statusCount = 0;
    QString status;
    int propCount = 0;
    int resourceTypeCount = 0; // inside its first prop
    bool collection = false;
    QString length;
    QString modified;
    QString etag;
    QString contentType;
};

struct ResponseData {
    int hrefCount = 0;
    QString href;
    QList<QString> statuses;
    QList<PropstatData> propstats;
};

// The element being read, by what it means to the walk.
enum class Node { Other, Multistatus, Response, Href, Status, Propstat, PropstatStatus, Prop, ResourceType,
                  Collection, Length, Modified, Etag, ContentType };

// An element's meaning hangs on its parent's, so whatever sits under Other is Other too, as depth
// 1 belongs to the root alone. A DAV:response wrapped in an unknown element is thus passed over,
// while one directly under the root is collected.
Node classify(const QXmlStreamReader& xml, Node parent, int depth)
{
    // The namespace is compared, not the prefix: d:href and D:href read alike when both prefixes
    // are bound to DAV:.
    if (xml.namespaceUri() != dav) {
        return Node::Other;
    }
    const QStringView name = xml.name();
    switch (parent) {
    case Node::Other:
        return depth == 1 && name == QLatin1String("multistatus") ? Node::Multistatus : Node::Other;
    case Node::Multistatus:
        return name == QLatin1String("response") ? Node::Response : Node::Other;
    case Node::Response:
        if (name == QLatin1String("href")) return Node::Href;
        if (name == QLatin1String("status")) return Node::Status;
        if (name == QLatin1String("propstat")) return Node::Propstat;
        return Node::Other;
    case Node::Propstat:
        if (name == QLatin1String("status")) return Node::PropstatStatus;
        if (name == QLatin1String("prop")) return Node::Prop;
        return Node::Other;
    case Node::Prop:
        if (name == QLatin1String("resourcetype")) return Node::ResourceType;
        if (name == QLatin1String("getcontentlength")) return Node::Length;
        if (name == QLatin1String("getlastmodified")) return Node::Modified;
        if (name == QLatin1String("getetag")) return Node::Etag;
        if (name == QLatin1String("getcontenttype")) return Node::ContentType;
        return Node::Other;
    case Node::ResourceType:
        return name == QLatin1String("collection") ? Node::Collection : Node::Other;
    default:
        return Node::Other;
    }
}

// HTTP dates ("Tue, 15 Dec 2026 10:20:30 GMT"): Qt's RFC 2822 reader takes only numeric zones.
QDateTime httpDate(QString text)
{
    text = text.trimmed();
    // The example above becomes "Tue, 15 Dec 2026 10:20:30 +0000". Text with another zone is
    // passed on unchanged, and what Qt cannot read yields an invalid QDateTime.
    for (const QLatin1String zone : {QLatin1String(" GMT"), QLatin1String(" UTC"), QLatin1String(" UT")}) {
        if (text.endsWith(zone, Qt::CaseInsensitive)) {
            text.chop(zone.size());
            text += QStringLiteral(" +0000");
            break;
        }
    }
    return QDateTime::fromString(text, Qt::RFC2822Date);
}

// The nodes whose characters are gathered. Each has its own branch at the end tag in read, so a
// new one needs a branch there as well as a case in classify.
bool isText(Node node)
{
    return node == Node::Href || node == Node::Status || node == Node::PropstatStatus || node == Node::Length ||
           node == Node::Modified || node == Node::Etag || node == Node::ContentType;
}

} // namespace

bool WebdavMultistatusReader::isSuccessStatusLine(const QString& line)
{
    // The code must end at a space or at the line's end: "HTTP/1.1 200" passes, "HTTP/1.1 2000"
    // and "HTTP/1.1 207 Multi-Status" do not.
    static const QRegularExpression success(QStringLiteral("^HTTP/\\S+\\s+200(?:\\s|$)"));
    return success.match(line.trimmed()).hasMatch();
}

WebdavMultistatusReader::Result WebdavMultistatusReader::read(const QByteArray& body)
{
    Result result;
    if (body.trimmed().isEmpty()) {
        result.invalidReason = QStringLiteral("expected a WebDAV XML response");
        return result;
    }
    QXmlStreamReader xml(body);
    QList<Node> stack;
    QList<ResponseData> responses;
    bool sawDtd = false;
    bool sawRoot = false;
    bool rootClosed = false;
    QString text;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        ++result.steps;
        if (token == QXmlStreamReader::DTD) {
            sawDtd = true; // its entities are never used: the answer ends at its root
            continue;
        }
        if (token == QXmlStreamReader::EntityReference) {
            result.invalidReason = QStringLiteral("invalid WebDAV XML");
            return result;
        }
        if (token == QXmlStreamReader::StartElement) {
            // With 64 elements open the 65th is refused, which bounds the stack whatever the
            // body's size.
            if (stack.size() >= maxDepth) {
                result.invalidReason = QStringLiteral("invalid WebDAV XML");
                return result;
            }
            const Node parent = stack.isEmpty() ? Node::Other : stack.last();
            const Node node = classify(xml, parent, int(stack.size()) + 1);
            if (stack.isEmpty()) {
                // A login or error page is told by its root alone, however it goes on.
                if (node != Node::Multistatus) {
                    result.invalidReason = QStringLiteral("expected DAV:multistatus");
                    return result;
                }
                // Asked after the root's name, so an HTML page with a doctype is still reported as
                // no multistatus.
                if (sawDtd) {
                    result.invalidReason = QStringLiteral("invalid WebDAV XML");
                    return result;
                }
                sawRoot = true;
            }
            stack.append(node);
            text.clear();
            switch (node) {
            case Node::Response:
                responses.append(ResponseData());
                break;
            case Node::Href:
                ++responses.last().hrefCount;
                break;
            case Node::Propstat:
                responses.last().propstats.append(PropstatData());
                break;
            case Node::PropstatStatus:
                ++responses.last().propstats.last().statusCount;
                break;
            case Node::Prop:
                ++responses.last().propstats.last().propCount;
                break;
            case Node::ResourceType:
                // Counted in the first prop alone: a second prop can neither supply a missing
                // resourcetype nor spoil the one found.
                if (responses.last().propstats.last().propCount == 1) {
                    ++responses.last().propstats.last().resourceTypeCount;
                }
                break;
            case Node::Collection:
                responses.last().propstats.last().collection = true;
                break;
            default:
                break;
            }
        } else if (token == QXmlStreamReader::Characters) {
            if (!stack.isEmpty() && isText(stack.last())) {
                text += xml.text();
            }
        } else if (token == QXmlStreamReader::EndElement) {
            const Node node = stack.takeLast();
            // Once this is true, a later error means text behind the closed root, which brokenOff
            // reports.
            rootClosed = stack.isEmpty();
            if (node == Node::Href) {
                responses.last().href = text;
            } else if (node == Node::Status) {
                responses.last().statuses.append(text);
            } else if (node == Node::PropstatStatus) {
                responses.last().propstats.last().status = text;
            } else if (node == Node::Length) {
                responses.last().propstats.last().length = text;
            } else if (node == Node::Modified) {
                responses.last().propstats.last().modified = text;
            } else if (node == Node::Etag) {
                responses.last().propstats.last().etag = text;
            } else if (node == Node::ContentType) {
                responses.last().propstats.last().contentType = text;
            }
            // Cleared at each start and end tag, so text from before a child element does not
            // survive it: "a", a child, then "b" inside an href leaves "b".
            text.clear();
        }
    }
    // atEnd also turns true on an error, so the loop's end alone proves nothing. Bad markup in the
    // middle of an open root is invalid but not broken off, so propfind does not ask again for it.
    if (xml.hasError() || !sawRoot) {
        result.brokenOff = sawRoot && (rootClosed || xml.error() == QXmlStreamReader::PrematureEndOfDocumentError);
        result.invalidReason = QStringLiteral("invalid WebDAV XML");
        return result;
    }
    if (responses.isEmpty()) {
        result.invalidReason = QStringLiteral("missing DAV:response entries");
        return result;
    }
    result.entries.reserve(responses.size());
    // One bad response voids the whole answer: the entries gathered so far are dropped below, as a
    // listing with a gap would look like missing files.
    for (const ResponseData& response : responses) {
        if (response.hrefCount != 1 || response.href.trimmed().isEmpty()) {
            result.invalidReason = QStringLiteral("missing or invalid DAV:href");
            break;
        }
        if (std::any_of(response.statuses.begin(), response.statuses.end(),
                        [](const QString& status) { return !isSuccessStatusLine(status); })) {
            result.invalidReason = QStringLiteral("unsuccessful DAV:response status");
            break;
        }
        if (std::any_of(response.propstats.begin(), response.propstats.end(),
                        [](const PropstatData& propstat) { return propstat.statusCount != 1; })) {
            result.invalidReason = QStringLiteral("missing or invalid DAV:propstat status");
            break;
        }
        WebdavEntry entry;
        // An href may be a whole URL or just a path; scheme and host are dropped, so "/dav/a%20b"
        // gives "/dav/a b" either way.
        entry.hrefPath = decodePath(QUrl::fromEncoded(response.href.trimmed().toUtf8()).path(QUrl::FullyEncoded).toLatin1());
        bool typed = false;
        for (const PropstatData& propstat : response.propstats) {
            // A server puts the properties it lacks in a propstat of their own, usually with 404;
            // those are skipped and the fields keep their defaults.
            if (!isSuccessStatusLine(propstat.status)) {
                continue;
            }
            if (propstat.propCount >= 1 && propstat.resourceTypeCount == 1) {
                typed = true;
            }
            entry.isFolder = entry.isFolder || propstat.collection;
            if (!propstat.length.trimmed().isEmpty()) {
                // toLongLong gives 0 for text that is no number, and a negative length is raised
                // to 0.
                entry.size = std::max<qint64>(0, propstat.length.trimmed().toLongLong());
            }
            if (!propstat.modified.trimmed().isEmpty()) {
                entry.modifiedTime = httpDate(propstat.modified);
            }
            if (!propstat.etag.isEmpty()) {
                entry.etag = propstat.etag.trimmed();
            }
            if (!propstat.contentType.isEmpty()) {
                entry.contentType = propstat.contentType.trimmed();
            }
        }
        // An empty resourcetype marks a plain file and counts as typed; without the element a
        // folder could pass for a file.
        if (!typed) {
            result.invalidReason = QStringLiteral("missing successful DAV:resourcetype properties");
            break;
        }
        result.entries.append(std::move(entry));
    }
    if (!result.invalidReason.isEmpty()) {
        result.entries.clear();
    }
    return result;
}

namespace {

constexpr char16_t escapedByteBase = 0xF700;

// ASCII bytes stand for themselves, so the range runs from U+F780 to U+F7FF.
bool isEscapedByte(QChar c)
{
    return c.unicode() >= escapedByteBase + 0x80 && c.unicode() <= escapedByteBase + 0xFF;
}

QString decodeSegment(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    // Real UTF-8 that already holds such a code point is escaped as well: U+F7E9 arrives as EF 9F
    // A9 and becomes U+F7EF U+F79F U+F7A9, which encodeSegment turns back into the same three
    // bytes. The Latin-1 bytes E9 74 75 64 65 become U+F7E9 followed by "tude".
    if (!utf8.hasError() && std::none_of(text.begin(), text.end(), isEscapedByte)) {
        return text;
    }
    QString escaped;
    escaped.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto value = static_cast<uchar>(byte);
        escaped.append(value < 0x80 ? QChar(value) : QChar(char16_t(escapedByteBase + value)));
    }
    return escaped;
}

} // namespace

QString WebdavMultistatusReader::decodePath(const QByteArray& percentEncoded)
{
    QStringList segments;
    // Split before decoding, so each segment picks its own form and a Latin-1 folder leaves its
    // UTF-8 children readable. Outer slashes survive as empty segments.
    for (const QByteArray& segment : percentEncoded.split('/')) {
        segments.append(decodeSegment(QByteArray::fromPercentEncoding(segment)));
    }
    return segments.join(QLatin1Char('/'));
}

QByteArray WebdavMultistatusReader::encodeSegment(const QString& segment)
{
    if (std::none_of(segment.begin(), segment.end(), isEscapedByte)) {
        return segment.toUtf8();
    }
    QByteArray bytes;
    bytes.reserve(segment.size());
    for (const QChar c : segment) {
        // Beside escaped bytes decodeSegment produces only ASCII, which the mask leaves unchanged.
        bytes.append(isEscapedByte(c) ? char(c.unicode() - escapedByteBase) : char(c.unicode() & 0x7F));
    }
    return bytes;
}

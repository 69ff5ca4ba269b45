/*
 * Serves a Komga server's libraries, series and books as CloudFileInfo records over its REST API.
 * connect must run first: it stores the address and credentials and creates two HTTP clients, one
 * for JSON calls and one with longer timeouts for books and images. Catalogue methods go through
 * sendJson, and their answers become records whose paths ("/libraries/ID", "/series/ID",
 * "/books/ID/file.EXT") are parsed again when a caller hands them back. Byte ranges of a book are
 * cut from a temporary copy of the whole file, shared between readers and kept for a few recent
 * books. The helpers at the top read loosely typed JSON and build the nested search conditions.
 */
#include "app/service/cloud/komga_service.h"

#include "app/service/cloud/book_server_answer.h"

#include "app/service/cloud/connect_failure_text.h"

#include "app/errors/cloud_http_error.h"
#include "app/errors/download_not_found.h"
#include "app/service/cloud/cloud_transfer.h"
#include "platform/file_system_error.h"
#include "platform/tarvo_error.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

// Komga's answers are read leniently: a missing or odd value is a default, never an error.
QString komgaString(const QJsonValue& v)
{
    if (v.isNull() || v.isUndefined()) {
        return {};
    }
    if (v.isString()) {
        return v.toString();
    }
    if (v.isBool()) {
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    }
    // Numeric ids must come out as plain digits: QString::number(double) keeps six significant
    // digits, so 1234567 would turn into "1.23457e+06". Whole numbers therefore go through qint64.
    // The 9.0e15 bound lies just under 2^53, up to which a double holds every integer exactly.
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (std::isfinite(d) && d == std::trunc(d) && std::abs(d) < 9.0e15) {
            return QString::number(qint64(d));
        }
        return QString::number(d);
    }
    // Arrays and objects become compact JSON text, so a caller expecting a string still gets
    // something printable.
    return QString::fromUtf8(QJsonDocument(v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject()))
                                 .toJson(QJsonDocument::Compact));
}

std::optional<int> komgaInt(const QJsonValue& v)
{
    if (v.isDouble()) {
        const double d = v.toDouble();
        // The range is checked before the cast, because converting a double that does not fit an
        // int is undefined behaviour; 2.0e9 stays below the int maximum of 2,147,483,647.
        if (!std::isfinite(d) || std::abs(d) > 2.0e9) {
            return std::nullopt;
        }
        return int(std::trunc(d));
    }
    if (v.isString()) {
        bool ok = false;
        const int parsed = v.toString().trimmed().toInt(&ok);
        return ok ? std::optional<int>(parsed) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<double> komgaNum(const QJsonValue& v)
{
    if (v.isDouble()) {
        return v.toDouble();
    }
    if (v.isString()) {
        bool ok = false;
        const double parsed = v.toString().trimmed().toDouble(&ok);
        return ok && std::isfinite(parsed) ? std::optional<double>(parsed) : std::nullopt;
    }
    return std::nullopt;
}

// Gives an empty object for anything that is not one, so lookups can be chained through missing
// levels: each value() then yields undefined, which the readers above turn into a default.
QJsonObject komgaMap(const QJsonValue& v)
{
    return v.isObject() ? v.toObject() : QJsonObject();
}

// Missing or unreadable dates give an invalid QDateTime, not an error.
QDateTime komgaDate(const QJsonValue& v)
{
    const QString text = komgaString(v);
    if (text.isEmpty()) {
        return {};
    }
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}

// All candidates are evaluated before the call; the order of the list is the order of preference.
QString komgaFirstNotEmpty(std::initializer_list<QString> texts)
{
    for (const QString& text : texts) {
        if (!text.isEmpty()) {
            return text;
        }
    }
    return {};
}

// A value that is not an array gives an empty list, and blank elements are dropped, so callers see
// only trimmed, non-empty texts.
QStringList komgaStringList(const QJsonValue& v)
{
    QStringList list;
    for (const QJsonValue& element : v.toArray()) {
        const QString text = komgaString(element).trimmed();
        if (!text.isEmpty()) {
            list.append(text);
        }
    }
    return list;
}

// Joins the names with ", ". komgaAuthorCondition splits on the same separator and listAuthorItems
// compares against this joined text, so the three must change together.
QString komgaAuthors(const QJsonValue& v)
{
    QStringList names;
    for (const QJsonValue& element : v.toArray()) {
        const QString name = komgaString(komgaMap(element).value(QStringLiteral("name")));
        if (!name.isEmpty()) {
            names.append(name);
        }
    }
    return names.join(QStringLiteral(", "));
}

// The first key holding a readable number wins, even when that number is 0; a negative count
// becomes 0.
qint64 komgaFolderBookCount(const QJsonObject& object)
{
    for (const char* key : {"booksCount", "bookCount", "count"}) {
        if (const auto count = komgaInt(object.value(QLatin1String(key)))) {
            return std::max(0, *count);
        }
    }
    return 0;
}

// The object elements of a page's "content", or of the answer when it is a list.
QList<QJsonObject> komgaPageContent(const QJsonValue& answer)
{
    QJsonArray elements;
    if (answer.isObject() && answer.toObject().value(QStringLiteral("content")).isArray()) {
        elements = answer.toObject().value(QStringLiteral("content")).toArray();
    } else if (answer.isArray()) {
        elements = answer.toArray();
    }
    // Elements that are not objects are dropped here, so callers can hand each result straight to
    // a record builder.
    QList<QJsonObject> objects;
    for (const QJsonValue& element : elements) {
        if (element.isObject()) {
            objects.append(element.toObject());
        }
    }
    return objects;
}

const QStringList& komgaBookExtensions()
{
    static const QStringList known = {QStringLiteral("epub"), QStringLiteral("mobi"), QStringLiteral("azw3"),
                                      QStringLiteral("azw4"), QStringLiteral("cbz"),  QStringLiteral("zip"),
                                      QStringLiteral("7z"),   QStringLiteral("rar"),  QStringLiteral("cbr"),
                                      QStringLiteral("pdf"),  QStringLiteral("txt")};
    return known;
}

// Chooses the extension that goes into a book's name and path. The name's own ending counts only
// if it is a known book type: "Vol. 5" ends in " 5", which is unknown, so the media type decides,
// and "cbz" is the fallback.
QString komgaExtension(const QString& name, const QString& mediaType)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0 && dot + 1 < name.size()) {
        const QString own = name.mid(dot + 1).toLower();
        if (komgaBookExtensions().contains(own)) {
            return own;
        }
    }
    const QString type = mediaType.toLower();
    if (type.contains(QLatin1String("epub"))) {
        return QStringLiteral("epub");
    }
    if (type.contains(QLatin1String("pdf"))) {
        return QStringLiteral("pdf");
    }
    // RAR comics are named "cbr" whichever of the two words the media type carries, for example
    // "application/x-rar-compressed".
    if (type.contains(QLatin1String("rar")) || type.contains(QLatin1String("cbr"))) {
        return QStringLiteral("cbr");
    }
    return QStringLiteral("cbz");
}

// Builds one leaf of a search condition: komgaIs("libraryId", "L1") gives {"libraryId":
// {"operator": "is", "value": "L1"}}.
QJsonObject komgaIs(const char* field, const QJsonValue& value)
{
    return QJsonObject{{QLatin1String(field), QJsonObject{{QStringLiteral("operator"), QStringLiteral("is")},
                                                           {QStringLiteral("value"), value}}}};
}

// A missing or blank library id means all libraries, expressed as no condition at all; komgaAllOf
// skips such a piece.
std::optional<QJsonObject> komgaLibraryCondition(const std::optional<QString>& libraryId)
{
    if (!libraryId || libraryId->trimmed().isEmpty()) {
        return std::nullopt;
    }
    return komgaIs("libraryId", libraryId->trimmed());
}

QJsonObject komgaDeletedFalse()
{
    return QJsonObject{{QStringLiteral("deleted"), QJsonObject{{QStringLiteral("operator"), QStringLiteral("isFalse")}}}};
}

QJsonObject komgaMediaReady()
{
    return komgaIs("mediaStatus", QStringLiteral("READY"));
}

// Takes the server's own words ("READ"), not the application's ("read"); no translation happens
// here. One word stands alone and several are joined under "anyOf", so a book matches if it has
// one of the statuses.
std::optional<QJsonObject> komgaReadStatusesCondition(const QStringList& words)
{
    QJsonArray pieces;
    for (const QString& word : words) {
        if (!word.isEmpty()) {
            pieces.append(komgaIs("readStatus", word));
        }
    }
    if (pieces.isEmpty()) {
        return std::nullopt;
    }
    if (pieces.size() == 1) {
        return pieces.first().toObject();
    }
    return QJsonObject{{QStringLiteral("anyOf"), pieces}};
}

// Joins the pieces that are present. None gives nullopt, one is returned bare, and two or more go
// under "allOf". Callers that dereference the result without a check pass at least one piece that
// is always present, such as komgaDeletedFalse().
std::optional<QJsonObject> komgaAllOf(const QList<std::optional<QJsonObject>>& pieces)
{
    QJsonArray present;
    for (const auto& piece : pieces) {
        if (piece) {
            present.append(*piece);
        }
    }
    if (present.isEmpty()) {
        return std::nullopt;
    }
    if (present.size() == 1) {
        return present.first().toObject();
    }
    return QJsonObject{{QStringLiteral("allOf"), present}};
}

// Repeats the parameter for each value, as in "read_status=UNREAD&read_status=READ". Statuses
// arrive in the application's words and are translated on the way; blank tags are skipped, since
// they would filter on nothing meaningful.
void addKomgaFilters(BookServerService::QueryItems& query, const QStringList& statuses, const QStringList& tags)
{
    for (const QString& status : KomgaService::komgaReadStatuses(statuses)) {
        query.append({QStringLiteral("read_status"), status});
    }
    for (const QString& tag : tags) {
        if (!tag.trimmed().isEmpty()) {
            query.append({QStringLiteral("tag"), tag});
        }
    }
}

// Folds "no library" and a blank id into one empty string, so callers need a single isEmpty test.
QString komgaTrimmedLibrary(const std::optional<QString>& libraryId)
{
    return libraryId ? libraryId->trimmed() : QString();
}

const QString komgaTrue = QStringLiteral("true");

// Limits the query to books that were started or finished. Without the status piece, a series
// nobody has opened would still return a book.
std::optional<QJsonObject> latestReadCondition(const QString& seriesId)
{
    return komgaAllOf({komgaIs("seriesId", seriesId), komgaDeletedFalse(), komgaMediaReady(),
                       komgaReadStatusesCondition({QStringLiteral("IN_PROGRESS"), QStringLiteral("READ")})});
}

// Builds the body shared by both searches. readyMedia adds the media status piece, which
// searchBooks asks for and searchSeries does not.
QJsonObject searchBody(const QString& query, const std::optional<QString>& libraryId, bool readyMedia)
{
    QJsonObject body{{QStringLiteral("fullTextSearch"), query.trimmed()}};
    const auto condition = readyMedia ? komgaAllOf({komgaLibraryCondition(libraryId), komgaDeletedFalse(), komgaMediaReady()})
                                      : komgaAllOf({komgaLibraryCondition(libraryId), komgaDeletedFalse()});
    if (condition) {
        body.insert(QStringLiteral("condition"), *condition);
    }
    return body;
}
const QString komgaFalse = QStringLiteral("false");

// The server's author condition, one piece per name of a text such as "Ann, Bob".
std::optional<QJsonObject> komgaAuthorCondition(const QString& author)
{
    // "Ann, Bob" becomes an "anyOf" of two author pieces, so the server also returns books by Ann
    // alone. This is deliberately wider than the wanted text; listAuthorItems narrows the result
    // afterwards.
    QJsonArray pieces;
    for (const QString& part : author.split(QStringLiteral(", "))) {
        if (!part.trimmed().isEmpty()) {
            pieces.append(komgaIs("author", QJsonObject{{QStringLiteral("name"), part.trimmed()}}));
        }
    }
    if (pieces.isEmpty()) {
        return std::nullopt;
    }
    return pieces.size() == 1 ? pieces.first().toObject() : QJsonObject{{QStringLiteral("anyOf"), pieces}};
}

// An author's books come a page at a time, so no answer holds a whole library.
constexpr int komgaAuthorPageSize = 500;
// With 500 books a page this allows 100,000 books; authorBooks then throws instead of returning a
// shortened list.
constexpr int komgaAuthorMaxPages = 200;

} // namespace

// Only keeps the TLS settings. The HTTP clients are created in connect, and until then the methods
// that need one throw StateError.
KomgaService::KomgaService(std::optional<QSslConfiguration> tlsConfiguration) : tls_(std::move(tlsConfiguration)) {}

KomgaService::~KomgaService() = default;

QString KomgaService::normalizeBaseUrl(const QString& url)
{
    QString base = url.trimmed();
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    return base;
}

// Gives paths one form for the prefix tests in listFiles and bookIdFromPath: a leading slash, one
// trailing slash removed, and "/" for an empty path.
QString KomgaService::normalizePath(const QString& path)
{
    QString normal = path.trimmed();
    if (normal.isEmpty()) {
        return QStringLiteral("/");
    }
    if (!normal.startsWith(QLatin1Char('/'))) {
        normal.prepend(QLatin1Char('/'));
    }
    if (normal.size() > 1 && normal.endsWith(QLatin1Char('/'))) {
        normal.chop(1);
    }
    return normal;
}

// Returns the id from "/books/ID/file.EXT", or an empty string for other paths. The slash after
// the id is required: "/books/5/file.cbz" gives "5", but "/books/5/" is first normalized to
// "/books/5" and gives nothing.
QString KomgaService::bookIdFromPath(const QString& path)
{
    static const QRegularExpression book(QStringLiteral("^/books/([^/]+)/"));
    const QRegularExpressionMatch match = book.match(normalizePath(path));
    return match.hasMatch() ? match.captured(1) : QString();
}

// A password without an account is taken as an API key and sent in its own header; both empty
// means no credentials; anything else is HTTP Basic. Only the API key is trimmed, since spaces may
// be a real part of an account or password.
HttpRedirectRule::Headers KomgaService::authHeaders(const QString& account, const QString& password)
{
    if (account.trimmed().isEmpty() && !password.trimmed().isEmpty()) {
        return {{"X-API-Key", password.trimmed().toUtf8()}};
    }
    if (account.isEmpty() && password.isEmpty()) {
        return {};
    }
    return {{"Authorization", "Basic " + (account + QLatin1Char(':') + password).toUtf8().toBase64()}};
}

// Translates the application's read states to Komga's: "unread" and "reading" give "UNREAD" and
// "IN_PROGRESS". Unknown words pass unchanged, so words already in Komga's form may be given too.
QStringList KomgaService::komgaReadStatuses(const QStringList& words)
{
    QStringList translated;
    for (const QString& word : words) {
        if (word.isEmpty()) {
            continue;
        }
        if (word == QLatin1String("unread")) {
            translated.append(QStringLiteral("UNREAD"));
        } else if (word == QLatin1String("reading")) {
            translated.append(QStringLiteral("IN_PROGRESS"));
        } else if (word == QLatin1String("read")) {
            translated.append(QStringLiteral("READ"));
        } else {
            translated.append(word);
        }
    }
    return translated;
}

// Accepts a server path or a full address, because cover addresses in the records are stored
// complete and come back through fetchThumbnailBytes. A non-empty query replaces one already
// present in the address.
QUrl KomgaService::url(const QString& pathOrUrl, const QueryItems& query) const
{
    const bool absolute = pathOrUrl.startsWith(QLatin1String("http://")) || pathOrUrl.startsWith(QLatin1String("https://"));
    QUrl address(absolute ? pathOrUrl : baseUrl_ + pathOrUrl);
    if (!query.isEmpty()) {
        // StrictMode takes the text as already encoded; the default tolerant mode would try to
        // repair percent signs itself.
        address.setQuery(encodeQuery(query), QUrl::StrictMode);
    }
    return address;
}

// Book paths in the records are made up by bookRecord and do not exist on the server, so they are
// mapped to the file route by id. A path without a book id is sent as it stands.
QUrl KomgaService::fileUrl(const QString& path) const
{
    const QString id = bookIdFromPath(path);
    return id.isEmpty() ? url(path) : url(QStringLiteral("/api/v1/books/") + id + QStringLiteral("/file"));
}

// Every request of this class starts here, so credentials and the answer size limit are set in one
// place. Callers that need another limit change it afterwards.
CloudHttpRequest KomgaService::request(QByteArray method, QUrl address) const
{
    CloudHttpRequest request;
    request.method = std::move(method);
    // The credentials are chosen from the target address together with the base address, as the
    // target may be a full URL naming another host. This must come before the address is moved
    // away on the next line.
    request.headers = credentialsFor(address, QUrl(baseUrl_), credentials_);
    request.url = std::move(address);
    request.maxBodyBytes = maxAnswerBytes;
    return request;
}

// Sends one JSON call and returns the parsed answer. An answer that cannot be read becomes JSON
// null, which the callers see as an empty list or object; transport and HTTP errors are thrown.
QCoro::Task<QJsonValue> KomgaService::sendJson(QByteArray method, QString path, QueryItems query, QJsonValue body,
                                               CancelToken token)
{
    if (!api_) {
        throw StateError(QStringLiteral("Komga library is not connected"));
    }
    CloudHttpRequest call = request(std::move(method), url(path, query));
    call.headers.append({QByteArray("Accept"), QByteArray("application/json")});
    // A null body means no body and no Content-Type. That is what callers get by passing {} or
    // leaving the argument out. Only arrays and objects can be sent: any other value would go out
    // as an empty object.
    if (!body.isUndefined() && !body.isNull()) {
        call.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
        call.body = body.isArray() ? QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact)
                                   : QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    }
    call.cancelToken = std::move(token);
    const CloudHttpResponse response = co_await sendWaitingOutThrottling(*api_, std::move(call), retryTable);
    const std::optional<QJsonValue> answer = co_await book_server_answer::readOffThread(response.body);
    co_return answer.value_or(QJsonValue());
}

// Replaces the whole session and then tests it by listing the libraries. Failure returns false and
// leaves the reason in lastConnectError_; cancellation is thrown. The clients stay in place after
// a failure, so the "not connected" checks elsewhere only tell whether connect has run.
QCoro::Task<bool> KomgaService::connect(QString address, QString account, QString password, CancelToken token)
{
    baseUrl_ = normalizeBaseUrl(address);
    credentials_ = authHeaders(account, password);
    wholeBooks_.clear(); // another server, or the same one since changed
    // Destroying the QTemporaryDir also deletes the book copies in it, so the entries naming those
    // files are cleared first.
    wholeBookFolder_.reset();
    CloudHttpClientOptions apiOptions;
    apiOptions.connectTimeout = std::chrono::seconds(30);
    apiOptions.receiveTimeout = std::chrono::seconds(60);
    apiOptions.tlsConfiguration = tls_;
    api_ = std::make_unique<CloudHttpClient>(apiOptions);
    CloudHttpClientOptions fileOptions;
    fileOptions.connectTimeout = std::chrono::seconds(60);
    // Whole books and images take longer to arrive than JSON answers, hence the longer limits of
    // this second client.
    fileOptions.receiveTimeout = std::chrono::seconds(180);
    fileOptions.tlsConfiguration = tls_;
    files_ = std::make_unique<CloudHttpClient>(fileOptions);
    lastConnectError_.clear();
    try {
        co_await sendJson("GET", QStringLiteral("/api/v1/libraries"), {}, {}, token);
        co_return true;
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& error) {
        lastConnectError_ = connectFailureText(error);
    }
    co_return false;
}

CloudFileInfo KomgaService::libraryRecord(const QJsonObject& library) const
{
    CloudFileInfo info;
    const QString id = komgaString(library.value(QStringLiteral("id")));
    const QString name = komgaString(library.value(QStringLiteral("name")));
    // The id stands in for a missing name, so a library does not show up with an empty label.
    info.name = name.isEmpty() ? id : name;
    info.path = QStringLiteral("/libraries/") + id;
    info.isFolder = true;
    info.size = komgaFolderBookCount(library);
    const QJsonValue modified = library.value(QStringLiteral("lastModified"));
    // Falls back to the creation date only when "lastModified" is absent or null; a present but
    // unreadable date is not replaced.
    info.modifiedTime = komgaDate(modified.isNull() || modified.isUndefined() ? library.value(QStringLiteral("createdDate"))
                                                                               : modified);
    info.serverItemType = QStringLiteral("library");
    info.serverId = id;
    info.libraryId = id;
    return info;
}

// The metadata title is preferred to the plain series name. title may stay empty, while name then
// falls back to the id, because something has to be displayed.
CloudFileInfo KomgaService::seriesRecord(const QJsonObject& series, const std::optional<QString>& libraryId) const
{
    const QJsonObject metadata = komgaMap(series.value(QStringLiteral("metadata")));
    const QString id = komgaString(series.value(QStringLiteral("id")));
    const QString metadataTitle = komgaString(metadata.value(QStringLiteral("title")));
    const QString title = metadataTitle.isEmpty() ? komgaString(series.value(QStringLiteral("name"))) : metadataTitle;
    CloudFileInfo info;
    info.name = title.isEmpty() ? id : title;
    info.path = QStringLiteral("/series/") + id;
    info.isFolder = true;
    info.size = komgaFolderBookCount(series);
    info.modifiedTime = komgaDate(series.value(QStringLiteral("lastModified")));
    info.title = title;
    info.serverTitle = title;
    info.summary = komgaString(metadata.value(QStringLiteral("summary")));
    info.serverSummary = info.summary;
    // Without an id the address would lead to no series, so the cover is left empty. The full
    // address is stored, and url() later uses it unchanged.
    if (!id.isEmpty()) {
        info.coverUrl = baseUrl_ + QStringLiteral("/api/v1/series/") + id + QStringLiteral("/thumbnail");
    }
    info.serverItemType = QStringLiteral("series");
    info.serverId = id;
    info.seriesId = id;
    // A given library id wins over the one in the answer, even if it is empty; callers pass
    // nullopt to have it read from the series.
    info.libraryId = libraryId ? *libraryId : komgaString(series.value(QStringLiteral("libraryId")));
    return info;
}

// Turns a book object into a record. Title, extension and type each come from a chain of
// fallbacks, so a sparse answer still gives a usable name. The path holds the id and the chosen
// extension, and bookIdFromPath reads that id back.
CloudFileInfo KomgaService::bookRecord(const QJsonObject& book) const
{
    const QJsonObject metadata = komgaMap(book.value(QStringLiteral("metadata")));
    const QJsonObject media = komgaMap(book.value(QStringLiteral("media")));
    const QJsonObject progress = komgaMap(book.value(QStringLiteral("readProgress")));
    const QString id = komgaString(book.value(QStringLiteral("id")));
    const QString bookName = komgaString(book.value(QStringLiteral("name")));
    const QString title = komgaFirstNotEmpty({komgaString(metadata.value(QStringLiteral("title"))), bookName, id});
    const QString mediaType = komgaString(media.value(QStringLiteral("mediaType")));
    const QString extension = komgaExtension(bookName, mediaType);
    const QString profile = komgaString(media.value(QStringLiteral("mediaProfile"))).toLower();
    QString bookType;
    // This test comes first because an EPUB made only of page images is also an EPUB by profile
    // and media type; tested later, it would be classed as a novel. Whatever matches neither test,
    // a PDF for instance, counts as a comic.
    if (media.value(QStringLiteral("epubDivinaCompatible")).toBool(false) || profile.contains(QLatin1String("divina"))) {
        bookType = QStringLiteral("comic");
    } else if (profile.contains(QLatin1String("epub")) || mediaType.toLower().contains(QLatin1String("epub"))) {
        bookType = QStringLiteral("novel");
    } else {
        bookType = QStringLiteral("comic");
    }

    CloudFileInfo info;
    const QString dotted = QLatin1Char('.') + extension;
    // The comparison ignores case, so "Vol 1.CBZ" stays as it is, while "Vol 1" becomes "Vol
    // 1.cbz".
    info.name = title.toLower().endsWith(dotted) ? title : title + dotted;
    info.path = QStringLiteral("/books/") + id + QStringLiteral("/file.") + extension;
    info.isFolder = false;
    info.size = std::max(0, komgaInt(book.value(QStringLiteral("sizeBytes"))).value_or(0));
    // komgaInt gives up above 2.0e9, so larger files need the double itself: 3,000,000,000 bytes
    // would otherwise be recorded as 0. The cap keeps the value within the range a double holds
    // exactly and qint64 can take.
    if (book.value(QStringLiteral("sizeBytes")).isDouble()) {
        info.size = std::max<qint64>(0, qint64(std::min(book.value(QStringLiteral("sizeBytes")).toDouble(), 9.0e15)));
    }
    info.modifiedTime = komgaDate(book.value(QStringLiteral("lastModified")));
    info.title = title;
    info.serverTitle = title;
    info.author = komgaAuthors(metadata.value(QStringLiteral("authors")));
    info.serverAuthor = info.author;
    info.summary = komgaString(metadata.value(QStringLiteral("summary")));
    info.serverSummary = info.summary;
    if (!id.isEmpty()) {
        info.coverUrl = baseUrl_ + QStringLiteral("/api/v1/books/") + id + QStringLiteral("/thumbnail");
        info.thumbnailUrl = info.coverUrl;
    }
    info.serverItemType = QStringLiteral("book");
    info.serverId = id;
    info.libraryId = komgaString(book.value(QStringLiteral("libraryId")));
    info.seriesId = komgaString(book.value(QStringLiteral("seriesId")));
    info.tagNames = komgaStringList(metadata.value(QStringLiteral("tags")));
    info.pageCount = komgaInt(media.value(QStringLiteral("pagesCount")));
    // Komga counts pages from 1 (its page 0 is refused); our pages count from 0.
    if (const auto page = komgaInt(progress.value(QStringLiteral("page")))) {
        info.readPage = std::max(0, *page - 1);
    }
    info.readCompleted = progress.value(QStringLiteral("completed")).toBool(false);
    info.numberSort = komgaNum(metadata.value(QStringLiteral("numberSort")));
    info.bookType = bookType;
    // Unknown numbers are written as JSON null rather than 0, so a missing page count differs from
    // an empty book.
    info.serverMetadata = metadataJson({{QStringLiteral("id"), id},
                                        {QStringLiteral("pageCount"), info.pageCount ? QJsonValue(*info.pageCount) : QJsonValue()},
                                        {QStringLiteral("numberSort"), info.numberSort ? QJsonValue(*info.numberSort) : QJsonValue()},
                                        {QStringLiteral("bookType"), bookType},
                                        {QStringLiteral("tags"), QJsonArray::fromStringList(info.tagNames)}});
    return info;
}

// Walks the tree one level at a time: "/" lists libraries, "/libraries/ID" lists series and
// "/series/ID" lists books. Any other path gives an empty list, not an error.
QCoro::Task<QList<CloudFileInfo>> KomgaService::listFiles(QString folderPath, CancelToken token)
{
    const QString path = normalizePath(folderPath);
    QList<CloudFileInfo> records;
    if (path == QLatin1String("/")) {
        const QJsonValue answer = co_await sendJson("GET", QStringLiteral("/api/v1/libraries"), {}, {}, token);
        for (const QJsonValue& element : answer.toArray()) {
            if (!element.isObject()) {
                continue;
            }
            CloudFileInfo library = libraryRecord(element.toObject());
            // A library without an id could not be opened, because its path would end after
            // "/libraries/".
            if (!library.serverId.isEmpty()) {
                records.append(std::move(library));
            }
        }
        co_return records;
    }
    const QString libraries = QStringLiteral("/libraries/");
    const QString series = QStringLiteral("/series/");
    if (path.startsWith(libraries)) {
        records = co_await listSeries(path.mid(libraries.size()), {}, defaultSeriesSort(), {}, token);
    } else if (path.startsWith(series)) {
        records = co_await listBooks(path.mid(series.size()), {}, {}, token);
    }
    co_return records;
}

QCoro::Task<CloudFileInfo> KomgaService::getFileInfo(QString path, CancelToken token)
{
    const QString id = bookIdFromPath(path);
    if (id.isEmpty()) {
        throw DownloadNotFound(); // no book path: nothing a book id could name
    }
    const QJsonValue answer = co_await sendJson("GET", QStringLiteral("/api/v1/books/") + id, {}, {}, token);
    // An empty or unreadable answer describes no book, so it is reported as missing instead of
    // giving a record with blank fields.
    if (!answer.isObject() || answer.toObject().isEmpty()) {
        throw DownloadNotFound();
    }
    co_return bookRecord(answer.toObject());
}

QCoro::Task<bool> KomgaService::checkFileExist(QString path, CancelToken token)
{
    // Whatever keeps the book from being described counts as its absence.
    bool found = false;
    try {
        co_await getFileInfo(std::move(path));
        found = true;
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception&) {
    }
    co_return found;
}

QCoro::Task<QByteArray> KomgaService::downloadFileToBytes(QString path, CancelToken token)
{
    if (!files_) {
        throw StateError(QStringLiteral("Komga library is not connected"));
    }
    CloudHttpRequest whole = request("GET", fileUrl(path));
    whole.cancelToken = token;
    const CloudHttpResponse response = co_await files_->send(std::move(whole));
    QByteArray received = response.body;
    co_return received;
}

QCoro::Task<> KomgaService::downloadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress)
{
    if (!files_) {
        throw StateError(QStringLiteral("Komga library is not connected"));
    }
    CloudHttpRequest download = request("GET", fileUrl(remotePath));
    // The target's folder must exist before the client can write the response file into it.
    QDir().mkpath(QFileInfo(localPath).absolutePath());
    download.responseFile = localPath;
    download.cancelToken = std::move(token);
    download.onReceiveProgress = std::move(onProgress);
    try {
        co_await files_->send(std::move(download));
    } catch (const CloudHttpError& error) {
        // Only 404 means that the book is gone. Other statuses keep their own error, so the caller
        // can tell a refusal or a server fault from a missing book.
        if (error.status() == 404) {
            throw DownloadNotFound();
        }
        throw;
    }
}

// Both ends are inclusive, as in an HTTP Range header: 0 to 99 asks for 100 bytes. Books are read
// from the local copy that wholeBook keeps; only a path without a book id is requested as a range
// from the server.
QCoro::Task<QByteArray> KomgaService::readFileRange(QString remotePath, qint64 start, qint64 end, CancelToken token)
{
    if (!files_) {
        throw StateError(QStringLiteral("Komga library is not connected"));
    }
    if (start < 0 || end < start) {
        throw ArgumentError(QStringLiteral("Invalid byte range"));
    }
    const QString id = bookIdFromPath(remotePath);
    if (id.isEmpty()) {
        CloudHttpRequest range = request("GET", fileUrl(remotePath));
        range.headers.append({"Range", QStringLiteral("bytes=%1-%2").arg(start).arg(end).toLatin1()});
        range.cancelToken = std::move(token);
        range.maxBodyBytes = qint64(256) << 20; // a server that ignores the range sends the book
        const CloudHttpResponse response = co_await files_->send(std::move(range));
        QByteArray received = response.body;
        co_return received;
    }
    const QString file = co_await wholeBook(id, token);
    QFile book(file);
    if (!book.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Cannot read the Komga book"), file, book.errorString());
    }
    QByteArray bytes;
    // A start at or past the end gives an empty result. Otherwise the length is cut to what is
    // left: 0 to 99 of a 60-byte file reads min(100, 60) = 60 bytes.
    if (start < book.size()) {
        book.seek(start);
        bytes = book.read(std::min(end - start + 1, book.size() - start));
    }
    co_return bytes;
}

// Returns the path of a local copy, fetching it if needed. wholeBooks_ is ordered by use, most
// recent last. An entry is listed while its fetch is still running, so a second reader of the same
// book waits for that fetch instead of starting another.
QCoro::Task<QString> KomgaService::wholeBook(QString bookId, CancelToken token)
{
    for (qsizetype i = 0; i < wholeBooks_.size(); ++i) {
        if (wholeBooks_[i].bookId == bookId) {
            WholeBook found = wholeBooks_.takeAt(i);
            wholeBooks_.append(found); // most recently read last
            break;
        }
    }
    // The loop above has moved a known book to the end, so looking at the last entry is enough to
    // tell a hit from a miss.
    if (wholeBooks_.isEmpty() || wholeBooks_.last().bookId != bookId) {
        if (!wholeBookFolder_ || !wholeBookFolder_->isValid()) {
            wholeBookFolder_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tarvo-komga-XXXXXX"));
        }
        // The serial number gives each fetch its own file name, so a repeated fetch of a book
        // never writes to the file of an earlier one.
        const QString target = wholeBookFolder_->filePath(QString::number(++wholeBookSerial_));
        // QCoro tasks start at once, so the download is already under way when the entry is added.
        // share lets several readers await the one result.
        wholeBooks_.append({bookId, target, share(fetchWholeBook(bookId, target, token))});
        while (wholeBooks_.size() > maxWholeBooks) {
            const WholeBook dropped = wholeBooks_.takeFirst();
            // A dropped book that is still being fetched keeps its file, because the download is
            // writing to it and readers may be waiting for it. Such a file goes when the temporary
            // folder is removed.
            if (dropped.file.isDone()) {
                QFile::remove(dropped.path);
            }
        }
    }
    // Future and path are copied before waiting: while this coroutine is suspended, other reads
    // can reorder or drop entries, so the last entry may by then be another book.
    const SharedFuture<void> fetched = wholeBooks_.last().file;
    const QString path = wholeBooks_.last().path;
    try {
        co_await fetched;
    } catch (...) {
        // A failed or cancelled fetch is forgotten, so the next read asks again.
        for (qsizetype i = 0; i < wholeBooks_.size(); ++i) {
            // The entry is matched by path, not by book id. Several readers can wake from the same
            // failure, and by then a new fetch of the same book may be listed; its path differs,
            // so it is left alone.
            if (wholeBooks_[i].path == path) {
                wholeBooks_.removeAt(i);
                break;
            }
        }
        QFile::remove(path);
        throw;
    }
    co_return path;
}

// Writes straight to the target file, so the book need not fit in memory. A 404 is turned into
// DownloadNotFound, which reaches every reader waiting in wholeBook.
QCoro::Task<> KomgaService::fetchWholeBook(QString bookId, QString target, CancelToken token)
{
    // Komga's file route streams the whole file and ignores Range: ask once, without one.
    CloudHttpRequest whole = request("GET", url(QStringLiteral("/api/v1/books/") + bookId + QStringLiteral("/file")));
    whole.responseFile = target;
    whole.cancelToken = std::move(token);
    try {
        co_await files_->send(std::move(whole));
    } catch (const CloudHttpError& error) {
        if (error.status() == 404) {
            throw DownloadNotFound();
        }
        throw;
    }
}

// Takes a server path or the full cover address from a record. An empty address or an empty answer
// means that there is no picture and gives nullopt; neither is an error.
QCoro::Task<std::optional<QByteArray>> KomgaService::fetchThumbnailBytes(QString urlOrPath, CancelToken token)
{
    if (urlOrPath.isEmpty()) {
        co_return std::nullopt;
    }
    if (!files_) {
        throw StateError(QStringLiteral("Komga library is not connected"));
    }
    CloudHttpRequest thumbnail = request("GET", url(urlOrPath));
    // Widens the accepted range to everything below 400; statuses from 400 on still fail.
    thumbnail.acceptStatus = [](int status) { return status < 400; };
    thumbnail.cancelToken = std::move(token);
    const CloudHttpResponse response = co_await files_->send(std::move(thumbnail));
    if (response.body.isEmpty()) {
        co_return std::nullopt;
    }
    QByteArray received = response.body;
    co_return received;
}

// Returns one name per page, in the server's order. The position in the list is the page index,
// which is why nameless pages get a default name instead of being skipped: leaving one out would
// shift all later pages.
QCoro::Task<QStringList> KomgaService::listPageNames(QString bookPath)
{
    const QString id = bookIdFromPath(bookPath);
    QStringList names;
    if (id.isEmpty()) {
        co_return names;
    }
    const QJsonValue answer = co_await sendJson("GET", QStringLiteral("/api/v1/books/") + id + QStringLiteral("/pages"), {});
    const QJsonArray pages = answer.toArray();
    for (qsizetype i = 0; i < pages.size(); ++i) {
        QString name;
        if (pages.at(i).isObject()) {
            const QJsonObject page = pages.at(i).toObject();
            // Both spellings of the file name key are tried before the plain "name".
            name = komgaFirstNotEmpty({komgaString(page.value(QStringLiteral("fileName"))),
                                       komgaString(page.value(QStringLiteral("filename"))),
                                       komgaString(page.value(QStringLiteral("name")))});
        } else {
            name = komgaString(pages.at(i));
        }
        names.append(name.isEmpty() ? defaultPageName(int(i)) : name);
    }
    co_return names;
}

QCoro::Task<std::optional<QByteArray>> KomgaService::fetchPageImage(QString bookPath, int pageIndex)
{
    const QString id = bookIdFromPath(bookPath);
    if (id.isEmpty()) {
        co_return std::nullopt;
    }
    if (!files_) {
        throw StateError(QStringLiteral("Komga library is not connected"));
    }
    // Komga numbers pages from 1 unless told otherwise. With this flag our index goes out
    // unchanged, and 0 is the first page.
    const QueryItems zeroBased = {{QStringLiteral("zero_based"), komgaTrue}};
    CloudHttpRequest page = request("GET", url(QStringLiteral("/api/v1/books/%1/pages/%2").arg(id).arg(pageIndex), zeroBased));
    page.headers.append({QByteArray("Accept"), QByteArray("image/*")});
    const CloudHttpResponse response = co_await files_->send(std::move(page));
    if (response.body.isEmpty()) {
        co_return std::nullopt;
    }
    QByteArray received = response.body;
    co_return received;
}

QCoro::Task<> KomgaService::updateReadProgress(QString bookPath, int pageIndex, bool completed)
{
    const QString id = bookIdFromPath(bookPath);
    if (id.isEmpty()) {
        co_return;
    }
    // A refused update is said in the log and sent once more (with the book read again);
    // the second refusal goes to the caller, so the progress is never dropped unseen.
    std::exception_ptr failure;
    try {
        co_await sendReadProgress(id, pageIndex, completed);
        co_return;
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& error) {
        qWarning().noquote() << "Komga refused the reading progress of book" << id << "; sending it again:" << error.what();
    }
    // The second attempt stands after the handler, not inside it, because C++ does not allow
    // co_await within a catch block.
    try {
        co_await sendReadProgress(id, pageIndex, completed);
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& error) {
        qWarning().noquote() << "Komga refused the reading progress of book" << id << "again:" << error.what();
        // The exception is captured while its handler is active and rethrown below with its
        // original type.
        failure = std::current_exception();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Sends a reading position in the form the book needs: a "completed" mark for a finished book, a
// locator for a text EPUB, and a page number for everything else. Apart from the finished case,
// the book is fetched first, since its media data decides the form.
QCoro::Task<> KomgaService::sendReadProgress(QString id, int pageIndex, bool completed)
{
    const QString book = QStringLiteral("/api/v1/books/") + id;
    // A finished book needs neither page nor page count, so this case saves the extra request.
    if (completed) {
        QJsonObject done;
        done.insert(QStringLiteral("completed"), true);
        co_await sendJson("PATCH", book + QStringLiteral("/read-progress"), {}, done);
        co_return;
    }
    const QJsonValue described = co_await sendJson("GET", book, {});
    const QJsonObject media = komgaMap(komgaMap(described).value(QStringLiteral("media")));
    const bool epub = komgaString(media.value(QStringLiteral("mediaProfile"))).compare(QLatin1String("EPUB"), Qt::CaseInsensitive) == 0;
    // An EPUB that Komga can show as page images does have pages and takes the ordinary route
    // below.
    if (epub && !media.value(QStringLiteral("epubDivinaCompatible")).toBool(false)) {
        // Komga keeps no page of such an EPUB (it answers 400): its reader's progression
        // route takes the locator of the position, which Komga's own positions list gives.
        const QJsonValue positions = co_await sendJson("GET", book + QStringLiteral("/positions"), {});
        const QJsonArray list = komgaMap(positions).value(QStringLiteral("positions")).toArray();
        if (list.isEmpty() || !list.first().isObject()) {
            throw StateError(QStringLiteral("Komga book has no reading positions"));
        }
        // The index is held within the list: with 5 positions, index 7 takes the last one (4) and
        // a negative index the first. The empty list was ruled out above, so the upper bound is at
        // least 0.
        const QJsonValue locator = list.at(std::clamp<qsizetype>(pageIndex, 0, list.size() - 1));
        QJsonObject progression;
        progression.insert(QStringLiteral("modified"),
                           QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
        progression.insert(QStringLiteral("device"), QJsonObject{{QStringLiteral("id"), QStringLiteral("tarvo-reader")},
                                                                 {QStringLiteral("name"), QStringLiteral("Tarvo Reader")}});
        progression.insert(QStringLiteral("locator"), locator.toObject());
        co_await sendJson("PUT", book + QStringLiteral("/progression"), {}, progression);
        co_return;
    }
    // Komga's pages run from 1 to the page count.
    int page = std::max(1, pageIndex + 1);
    // Shifts to Komga's numbering and stays within the book: index 11 becomes page 12, and in a
    // 10-page book page 10. If the count is unknown or 0, only the lower bound of 1 applies.
    if (const auto count = komgaInt(media.value(QStringLiteral("pagesCount"))); count && *count >= 1) {
        page = std::min(page, *count);
    }
    QJsonObject at;
    at.insert(QStringLiteral("page"), page);
    co_await sendJson("PATCH", book + QStringLiteral("/read-progress"), {}, at);
}

// A path without a book id is ignored, as in updateReadProgress.
QCoro::Task<> KomgaService::deleteReadProgress(QString bookPath)
{
    const QString id = bookIdFromPath(bookPath);
    if (id.isEmpty()) {
        co_return;
    }
    co_await sendJson("DELETE", QStringLiteral("/api/v1/books/") + id + QStringLiteral("/read-progress"), {});
}

// Catalogue queries: nothing is paged, every listing asks for the whole result.

QCoro::Task<QList<CloudFileInfo>> KomgaService::listSeries(std::optional<QString> libraryId, QStringList readStatuses,
                                                           QString sort, QStringList tags, CancelToken)
{
    const QString library = komgaTrimmedLibrary(libraryId);
    QueryItems query = {{QStringLiteral("unpaged"), komgaTrue},
                        {QStringLiteral("deleted"), komgaFalse},
                        {QStringLiteral("sort"), sort}};
    if (!library.isEmpty()) {
        query.append({QStringLiteral("library_id"), library});
    }
    addKomgaFilters(query, readStatuses, tags);
    const QJsonValue answer = co_await sendJson("GET", QStringLiteral("/api/v1/series"), query);
    QList<CloudFileInfo> records;
    // seriesRecord uses a given id even when it is empty, so a blank one is turned into nullopt
    // here; each record then keeps the library named in its own answer.
    const std::optional<QString> recordLibrary = library.isEmpty() ? std::nullopt : std::optional<QString>(library);
    for (const QJsonObject& series : komgaPageContent(answer)) {
        CloudFileInfo record = seriesRecord(series, recordLibrary);
        // A series without an id could be neither opened nor given a cover, so it is left out.
        if (!record.serverId.isEmpty()) {
            records.append(std::move(record));
        }
    }
    co_return records;
}

QCoro::Task<QList<CloudFileInfo>> KomgaService::listBooks(QString seriesId, QStringList readStatuses, QStringList tags,
                                                          CancelToken token)
{
    // Books Komga has not finished analysing are excluded by the media status. Sorting by the
    // metadata number gives the reading order, so book 2 comes before book 10, unlike a sort by
    // title.
    QueryItems query = {{QStringLiteral("unpaged"), komgaTrue},
                        {QStringLiteral("deleted"), komgaFalse},
                        {QStringLiteral("media_status"), QStringLiteral("READY")},
                        {QStringLiteral("sort"), QStringLiteral("metadata.numberSort,asc")}};
    addKomgaFilters(query, readStatuses, tags);
    const QJsonValue answer =
        co_await sendJson("GET", QStringLiteral("/api/v1/series/") + seriesId + QStringLiteral("/books"), query, {}, token);
    QList<CloudFileInfo> records;
    for (const QJsonObject& book : komgaPageContent(answer)) {
        records.append(bookRecord(book));
    }
    co_return records;
}

QCoro::Task<QList<CloudFileInfo>> KomgaService::listBooksByTags(std::optional<QString> libraryId, QStringList tags,
                                                                CancelToken token)
{
    // The search route: the older GET "/api/v1/books" has no "deleted" filter.
    QList<std::optional<QJsonObject>> pieces = {komgaLibraryCondition(libraryId), komgaDeletedFalse(), komgaMediaReady()};
    QJsonArray tagPieces;
    for (const QString& tag : tags) {
        if (!tag.trimmed().isEmpty()) {
            tagPieces.append(komgaIs("tag", tag));
        }
    }
    // Several tags are alternatives: a book needs only one of them, while library, deletion and
    // media pieces must all hold. A single tag is added without the "anyOf" wrapper, and no tags
    // leave the listing unfiltered.
    if (tagPieces.size() == 1) {
        pieces.append(tagPieces.first().toObject());
    } else if (tagPieces.size() > 1) {
        pieces.append(QJsonObject{{QStringLiteral("anyOf"), tagPieces}});
    }
    QJsonObject body;
    body.insert(QStringLiteral("condition"), *komgaAllOf(pieces));
    const QueryItems query = {{QStringLiteral("unpaged"), komgaTrue}, {QStringLiteral("sort"), QStringLiteral("metadata.title,asc")}};
    const QJsonValue answer = co_await sendJson("POST", QStringLiteral("/api/v1/books/list"), query, body, token);
    QList<CloudFileInfo> records;
    for (const QJsonObject& book : komgaPageContent(answer)) {
        records.append(bookRecord(book));
    }
    co_return records;
}

// Merges the tags of series and books. One failed route is tolerated as long as the other answers;
// only when both fail is the last error thrown. An empty list therefore means that at least one
// route answered without tags.
QCoro::Task<QStringList> KomgaService::listTags()
{
    QSet<QString> names;
    std::exception_ptr lastError;
    int succeeded = 0;
    const QStringList routes = {QStringLiteral("/api/v1/tags/series"), QStringLiteral("/api/v1/tags/book")};
    for (const QString& route : routes) {
        try {
            const QJsonValue answer = co_await sendJson("GET", route, {});
            ++succeeded;
            for (const QJsonValue& element : answer.toArray()) {
                const QString name = komgaString(element).trimmed();
                if (!name.isEmpty()) {
                    names.insert(name);
                }
            }
        } catch (...) {
            lastError = std::current_exception();
        }
    }
    if (succeeded == 0 && lastError) {
        std::rethrow_exception(lastError);
    }
    QStringList sorted(names.begin(), names.end());
    // The set has no stable order, so the names are sorted. The comparison is by character code
    // and case-sensitive: "Zebra" comes before "apple".
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) { return a.compare(b) < 0; });
    co_return sorted;
}

// Collects every matching book page by page, sorted by title. The condition is never empty,
// because the deletion and media pieces are always present.
QCoro::Task<QList<CloudFileInfo>> KomgaService::authorBooks(QJsonObject byAuthor, std::optional<QString> libraryId)
{
    QJsonObject body;
    body.insert(QStringLiteral("condition"),
                *komgaAllOf({komgaLibraryCondition(libraryId), komgaDeletedFalse(), komgaMediaReady(), byAuthor}));
    QList<CloudFileInfo> books;
    for (int page = 0;; ++page) {
        if (page >= komgaAuthorMaxPages) {
            throw StateError(QStringLiteral("Komga author has too many books"));
        }
        const QueryItems query = {{QStringLiteral("page"), QString::number(page)},
                                  {QStringLiteral("size"), QString::number(komgaAuthorPageSize)},
                                  {QStringLiteral("sort"), QStringLiteral("metadata.title,asc")}};
        const QJsonValue answer = co_await sendJson("POST", QStringLiteral("/api/v1/books/list"), query, body);
        const QList<QJsonObject> content = komgaPageContent(answer);
        for (const QJsonObject& book : content) {
            books.append(bookRecord(book));
        }
        // A page of Spring Data: "last" says it all; without it, a short page ends the list.
        const QJsonValue last = answer.toObject().value(QStringLiteral("last"));
        // Without a "last" flag, 500 books mean another page may follow, and 120 end the list. An
        // empty page ends it in either case, so a server that never sets "last" to true cannot
        // keep the loop going.
        if (content.isEmpty() || (last.isBool() ? last.toBool() : content.size() < komgaAuthorPageSize)) {
            break;
        }
    }
    co_return books;
}

// Finds an author's books and, if asked, folds them into series. result.books holds every matching
// book, while result.items is the list for display, in which a series can replace its books.
QCoro::Task<BookServerService::AuthorItems> KomgaService::listAuthorItems(QString author, std::optional<QString> libraryId,
                                                                          bool showSeries)
{
    const QString wanted = author.trimmed();
    const std::optional<QJsonObject> byAuthor = komgaAuthorCondition(wanted);
    if (!byAuthor) {
        co_return AuthorItems{};
    }
    const QList<CloudFileInfo> all = co_await authorBooks(*byAuthor, libraryId);
    AuthorItems result;
    for (const CloudFileInfo& book : all) {
        const QString own = book.serverAuthor.isEmpty() ? book.author : book.serverAuthor;
        // The server matches any one of the names, so the whole joined text is compared here: for
        // "Ann", a book by "Ann, Bob" is dropped, and for "Ann, Bob" a book by Ann alone is.
        if (own.trimmed() == wanted) {
            result.books.append(book);
        }
    }
    if (!showSeries || result.books.isEmpty()) {
        result.items = result.books;
        co_return result;
    }
    QList<CloudFileInfo> series;
    {
        QJsonObject body;
        body.insert(QStringLiteral("condition"), *komgaAllOf({komgaLibraryCondition(libraryId), komgaDeletedFalse(), byAuthor}));
        const QueryItems query = {{QStringLiteral("unpaged"), komgaTrue}, {QStringLiteral("sort"), defaultSeriesSort()}};
        const QJsonValue answer = co_await sendJson("POST", QStringLiteral("/api/v1/series/list"), query, body);
        const QString library = komgaTrimmedLibrary(libraryId);
        for (const QJsonObject& object : komgaPageContent(answer)) {
            series.append(seriesRecord(object, library.isEmpty() ? std::nullopt : std::optional<QString>(library)));
        }
    }
    QHash<QString, CloudFileInfo> seriesById;
    for (const CloudFileInfo& record : series) {
        seriesById.insert(record.serverId, record);
    }
    // Counts only the books that passed the author check, not the full size of each series.
    QHash<QString, int> groupSizes;
    for (const CloudFileInfo& book : result.books) {
        if (!book.seriesId.isEmpty()) {
            ++groupSizes[book.seriesId];
        }
    }
    QSet<QString> placed;
    for (const CloudFileInfo& book : result.books) {
        const int size = book.seriesId.isEmpty() ? 0 : groupSizes.value(book.seriesId);
        // A series replaces its books only if the author has at least two in it and the server
        // listed that series. With books A and C in series S and B alone in T, the items are S
        // with 2 books, then B.
        if (size < 2 || !seriesById.contains(book.seriesId)) {
            result.items.append(book);
            continue;
        }
        if (placed.contains(book.seriesId)) {
            continue;
        }
        // The series takes the place of its first book; later books of it are skipped, which keeps
        // the title order of the list.
        placed.insert(book.seriesId);
        result.items.append(seriesById.value(book.seriesId).copyWith(std::nullopt, size));
    }
    co_return result;
}

// An empty id or an answer without an object gives nullopt; HTTP errors are thrown.
QCoro::Task<std::optional<CloudFileInfo>> KomgaService::getSeriesInfo(QString seriesId, std::optional<QString> libraryId)
{
    if (seriesId.isEmpty()) {
        co_return std::nullopt;
    }
    const QJsonValue answer = co_await sendJson("GET", QStringLiteral("/api/v1/series/") + seriesId, {});
    const QJsonObject series = komgaMap(answer);
    if (series.isEmpty()) {
        co_return std::nullopt;
    }
    co_return seriesRecord(series, libraryId);
}

QCoro::Task<std::optional<CloudFileInfo>> KomgaService::getLatestReadBookInSeries(QString seriesId, CancelToken token)
{
    if (seriesId.isEmpty()) {
        co_return std::nullopt;
    }
    const std::optional<QJsonObject> condition = latestReadCondition(seriesId);
    // Sorting by read date, newest first, and asking for one book lets the server pick the latest,
    // so the series need not be loaded.
    const QueryItems query = {{QStringLiteral("size"), QStringLiteral("1")},
                              {QStringLiteral("sort"), QStringLiteral("readProgress.readDate,desc")}};
    QJsonObject body;
    body.insert(QStringLiteral("condition"), *condition);
    const QJsonValue answer = co_await sendJson("POST", QStringLiteral("/api/v1/books/list"), query, body, token);
    const QList<QJsonObject> content = komgaPageContent(answer);
    if (content.isEmpty()) {
        co_return std::nullopt;
    }
    co_return bookRecord(content.first());
}

// A blank text returns nothing without a request, since an empty search would not narrow the
// unpaged result.
QCoro::Task<QList<CloudFileInfo>> KomgaService::searchSeries(QString query, std::optional<QString> libraryId)
{
    QList<CloudFileInfo> records;
    if (query.trimmed().isEmpty()) {
        co_return records;
    }
    const QJsonObject body = searchBody(query, libraryId, false);
    const QueryItems params = {{QStringLiteral("unpaged"), komgaTrue}, {QStringLiteral("sort"), QStringLiteral("metadata.titleSort,asc")}};
    const QJsonValue answer = co_await sendJson("POST", QStringLiteral("/api/v1/series/list"), params, body);
    for (const QJsonObject& series : komgaPageContent(answer)) {
        records.append(seriesRecord(series, libraryId));
    }
    co_return records;
}

QCoro::Task<QList<CloudFileInfo>> KomgaService::searchBooks(QString query, std::optional<QString> libraryId)
{
    QList<CloudFileInfo> records;
    if (query.trimmed().isEmpty()) {
        co_return records;
    }
    const QJsonObject body = searchBody(query, libraryId, true);
    // Books sort by "metadata.title": "titleSort" is a key of series only.
    const QueryItems params = {{QStringLiteral("unpaged"), komgaTrue}, {QStringLiteral("sort"), QStringLiteral("metadata.title,asc")}};
    const QJsonValue answer = co_await sendJson("POST", QStringLiteral("/api/v1/books/list"), params, body);
    for (const QJsonObject& book : komgaPageContent(answer)) {
        records.append(bookRecord(book));
    }
    co_return records;
}

// Searches series and books at the same time and returns the series first. If either search fails,
// the whole call fails, so a partial result is never mistaken for a complete one.
QCoro::Task<QList<CloudFileInfo>> KomgaService::searchFilesInLibrary(QString query, std::optional<QString> libraryId)
{
    QList<CloudFileInfo> records;
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty()) {
        co_return records;
    }
    // Both start before either is awaited, and both run to their end.
    QCoro::Task<QList<CloudFileInfo>> series = searchSeries(trimmed, libraryId);
    QCoro::Task<QList<CloudFileInfo>> books = searchBooks(trimmed, libraryId);
    std::exception_ptr failure;
    try {
        records = co_await std::move(series);
    } catch (...) {
        failure = std::current_exception();
    }
    QList<CloudFileInfo> foundBooks;
    try {
        foundBooks = co_await std::move(books);
    } catch (...) {
        // When both searches fail, the error of the series search is the one reported.
        if (!failure) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    records.append(foundBooks);
    co_return records;
}

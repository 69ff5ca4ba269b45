/*
 * Presents a Kavita server as a tree of folders and books: "/" holds libraries, "/libraries/<id>"
 * holds series, "/series/<id>" holds chapters, and "/books/<id>/file.<ext>" names one chapter.
 * connect() has to run first, because it creates the HTTP client and empties the session and the
 * caches. After that, requests go through authorized(), which logs in again on a 401 and repeats
 * the call once. JSON answers become CloudFileInfo records in seriesRecord() and chapterRecord(),
 * and the latter also fills the caches by chapter id that progress, last-read and search code
 * reads later. Library, tag and person filters run on the server, while read status, final order
 * and chapter tags are handled here.
 */
#include "app/service/cloud/kavita_service.h"

#include "app/service/cloud/book_server_answer.h"

#include "app/service/cloud/connect_failure_text.h"

#include "app/errors/cloud_http_error.h"
#include "app/errors/download_not_found.h"
#include "app/generated/l10n.h"
#include "app/service/cloud/cloud_transfer.h"
#include "platform/limited_concurrency.h"
#include "platform/tarvo_error.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

namespace {

// Kavita's answers: a value of the wrong shape where an object or a list is needed fails
// the operation; scalars are read leniently.
QJsonObject kavitaMap(const QJsonValue& v)
{
    // A missing or null value counts as an empty object, so callers then read defaults from it;
    // any other non-object throws.
    if (v.isNull() || v.isUndefined()) {
        return {};
    }
    if (!v.isObject()) {
        throw FormatError(QStringLiteral("Kavita answer has an unexpected shape"));
    }
    return v.toObject();
}

// Null elements become empty objects through kavitaMap(), while a number or string among the
// elements fails the whole list.
QList<QJsonObject> kavitaList(const QJsonValue& v)
{
    QList<QJsonObject> objects;
    if (v.isNull() || v.isUndefined()) {
        return objects;
    }
    if (!v.isArray()) {
        throw FormatError(QStringLiteral("Kavita answer has an unexpected shape"));
    }
    for (const QJsonValue& element : v.toArray()) {
        objects.append(kavitaMap(element));
    }
    return objects;
}

// Ids arrive as JSON numbers but serve as text in paths, cache keys and comparisons, so this form
// has to be the same wherever an id is read.
QString kavitaTextForm(const QJsonValue& v)
{
    if (v.isString()) {
        return v.toString();
    }
    if (v.isDouble()) {
        const double d = v.toDouble();
        // Whole numbers are printed as integers, since QString::number(double) keeps six
        // significant digits: 1234567 would become "1.23457e+06" and no longer work as an id. The
        // bound stays below 2^53, up to which a double holds each integer exactly.
        if (std::isfinite(d) && d == std::trunc(d) && std::abs(d) < 9.0e15) {
            return QString::number(qint64(d));
        }
        return QString::number(d);
    }
    if (v.isBool()) {
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    }
    // Null, missing, array and object values all end up as an empty text.
    return {};
}

qint64 kavitaInt(const QJsonValue& v)
{
    if (v.isDouble()) {
        const double d = v.toDouble();
        // Cuts toward zero, so 3.9 gives 3 and -3.9 gives -3. The clamp comes before the cast
        // because converting a double outside the qint64 range is undefined behaviour.
        return std::isfinite(d) ? qint64(std::clamp(std::trunc(d), -9.0e15, 9.0e15)) : 0;
    }
    // Numbers sent as strings are accepted: " 42 " gives 42. Text that is no whole number, such as
    // "4.5" or "true", gives 0 instead of an error.
    bool ok = false;
    const qint64 parsed = kavitaTextForm(v).trimmed().toLongLong(&ok);
    return ok ? parsed : 0;
}

double kavitaNumber(const QJsonValue& v)
{
    if (v.isDouble()) {
        return std::isfinite(v.toDouble()) ? v.toDouble() : 0;
    }
    // Same leniency as kavitaInt() but with the fraction kept, so a chapter numbered "10.5" still
    // sorts between 10 and 11.
    bool ok = false;
    const double parsed = kavitaTextForm(v).trimmed().toDouble(&ok);
    return ok && std::isfinite(parsed) ? parsed : 0;
}

QString kavitaText(const QJsonValue& v, const QJsonValue& fallback = QJsonValue())
{
    // Only a non-empty string counts as a value here; a number in `v` is passed over. The fallback
    // does go through kavitaTextForm(), so a numeric fallback still yields text.
    if (v.isString() && !v.toString().isEmpty()) {
        return v.toString();
    }
    return kavitaTextForm(fallback);
}

QDateTime kavitaDate(const QJsonValue& v)
{
    // A missing or unreadable date does not fail the record. It gets a fallback that sorts before
    // real dates, so such entries come first in ascending order.
    const QDateTime parsed = QDateTime::fromString(kavitaTextForm(v), Qt::ISODateWithMs);
    return parsed.isValid() ? parsed : QDateTime(QDate(0, 1, 1), QTime(0, 0));
}

// QJsonObject::value() gives Undefined for an absent key and Null for an explicit null; both make
// callers take their second choice. An empty string or a 0 does not.
bool kavitaIsNone(const QJsonValue& v)
{
    return v.isNull() || v.isUndefined();
}

// Merges both lists into one, tags before genres, and skips a title already present. The
// comparison is case-sensitive, so "Horror" and "horror" both stay.
QStringList kavitaMetadataTags(const QJsonObject& object)
{
    QStringList names;
    for (const char* key : {"tags", "genres"}) {
        for (const QJsonValue& element : object.value(QLatin1String(key)).toArray()) {
            const QJsonValue title = element.toObject().value(QStringLiteral("title"));
            if (title.isString() && !title.toString().isEmpty() && !names.contains(title.toString())) {
                names.append(title.toString());
            }
        }
    }
    return names;
}

bool kavitaMatchesStatus(qint64 read, qint64 pages, const QStringList& statuses)
{
    // An empty status list means no filter, not "nothing matches".
    return statuses.isEmpty() || statuses.contains(BookServerService::readStatus(read, pages));
}

QString kavitaIdList(const QList<int>& ids)
{
    QStringList texts;
    for (const int id : ids) {
        texts.append(QString::number(id));
    }
    return texts.join(QLatin1Char(','));
}

} // namespace

// Only stores the TLS settings; the client that uses them is made in connect().
KavitaService::KavitaService(std::optional<QSslConfiguration> tlsConfiguration) : tls_(std::move(tlsConfiguration)) {}

KavitaService::~KavitaService() = default;

// Builds one filter condition for querySeries(). Callers pass field 19 with a library id, 6 with
// tag ids, 18 with genre ids and 17 with person ids; several ids travel as one comma-separated
// text from kavitaIdList().
QJsonObject KavitaService::statement(int field, const QString& value)
{
    return QJsonObject{{QStringLiteral("field"), field}, {QStringLiteral("comparison"), 0}, {QStringLiteral("value"), value}};
}

QString KavitaService::chapterId(const QString& path)
{
    // "/books/42/file.epub" gives "42". The extension may be anything without a slash, because
    // only the number identifies the chapter; "/series/42" or a non-numeric id throws.
    static const QRegularExpression book(QStringLiteral("^/books/(\\d+)/file\\.[^/]+$"));
    const QRegularExpressionMatch match = book.match(path);
    if (!match.hasMatch()) {
        throw ArgumentError(QStringLiteral("Invalid Kavita chapter path"));
    }
    return match.captured(1);
}

void KavitaService::requireConnected() const
{
    if (!client_) {
        throw StateError(QStringLiteral("Kavita library is not connected"));
    }
}

// Makes one attempt as far as login is concerned; throttling is waited out inside the helper. The
// call is taken by reference, so the caller must keep it alive until this task ends, as
// authorized() does in its own frame.
QCoro::Task<CloudHttpResponse> KavitaService::sendOnce(const Call& call)
{
    requireConnected();
    CloudHttpRequest request;
    request.method = call.method;
    request.url = QUrl(baseUrl_ + call.path);
    if (!call.query.isEmpty()) {
        // StrictMode takes the text from encodeQuery() as already percent-encoded, so Qt does not
        // try to repair it a second time.
        request.url.setQuery(encodeQuery(call.query), QUrl::StrictMode);
    }
    // The credentials are read at send time, not stored in the Call. That is what lets
    // authorized() send the same Call again after a login and have the new token go out with it.
    request.headers = credentialsFor(request.url, QUrl(baseUrl_), credentials_);
    request.headers.append(call.headers);
    request.body = call.body;
    request.responseFile = call.responseFile;
    request.onReceiveProgress = call.onProgress;
    request.cancelToken = call.token;
    request.acceptStatus = call.acceptStatus;
    request.maxBodyBytes = call.maxBytes;
    CloudHttpResponse response = co_await sendWaitingOutThrottling(*client_, std::move(request), retryTable);
    co_return response;
}

QCoro::Task<CloudHttpResponse> KavitaService::authorized(Call call)
{
    // Remembers which token this call goes out with. Suppose two calls leave with T1 and both get
    // a 401: the first logs in and gets T2, and the second then sees that token_ is no longer T1
    // and just repeats its request.
    const QString noted = token_;
    try {
        CloudHttpResponse response = co_await sendOnce(call);
        co_return response;
    } catch (const CloudHttpError& error) {
        // Other statuses go to the caller unchanged, and so does a 401 when there is neither a
        // user name nor an API key to log in with.
        if (error.status() != 401 || (userName_.trimmed().isEmpty() && apiKey_.isEmpty())) {
            throw;
        }
    }
    // This stands after the handler because C++ does not allow co_await inside a catch block.
    if (token_ == noted) {
        co_await login();
    }
    // The repeat has no handler around it, so a second 401 reaches the caller instead of starting
    // another round of logins.
    CloudHttpResponse repeated = co_await sendOnce(call);
    co_return repeated;
}

QCoro::Task<> KavitaService::login()
{
    // One login at a time: every caller that meets a 401 meanwhile waits for the same one.
    if (!loginInProgress_) {
        // The task may already be finished when it is returned, for instance if it threw before
        // its first suspension. Its cleanup has then already run, and storing it would leave a
        // finished login in loginInProgress_ that later callers would take for a running one.
        const SharedFuture<void> started = share(performLogin());
        if (!started.isDone()) {
            loginInProgress_ = started;
        }
        co_await started;
        co_return;
    }
    // Waits on a local copy, because performLogin() resets the member when it ends, while this
    // coroutine may still be suspended on it.
    const SharedFuture<void> running = *loginInProgress_;
    co_await running;
}

// Trades the stored user name and password, or the API key when the name is blank, for a session
// token. Callers go through login(), which keeps two of these from running at once.
QCoro::Task<> KavitaService::performLogin()
{
    requireConnected();
    ++logins_;
    // Clears loginInProgress_ however the coroutine ends, by return or by exception. Without it,
    // one failed login would be handed to each later caller and no new attempt could start.
    struct Forget {
        KavitaService* self;
        ~Forget() { self->loginInProgress_.reset(); }
    } forget{this};
    CloudHttpRequest request;
    request.method = "POST";
    request.maxBodyBytes = maxAnswerBytes;
    request.headers = {{"Accept", "application/json"}};
    if (userName_.trimmed().isEmpty()) {
        // An API key: Kavita's PluginController trades it for a session token. Servers up to
        // 0.8.3 read no "x-api-key" header, so every call carries the token instead.
        request.url = QUrl(baseUrl_ + QStringLiteral("/api/Plugin/authenticate"));
        request.url.setQuery(encodeQuery({{QStringLiteral("apiKey"), apiKey_}, {QStringLiteral("pluginName"), QStringLiteral("Tarvo Reader")}}),
                             QUrl::StrictMode);
    } else {
        request.url = QUrl(baseUrl_ + QStringLiteral("/api/Account/login"));
        request.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
        request.body = QJsonDocument(QJsonObject{{QStringLiteral("username"), userName_}, {QStringLiteral("password"), password_}})
                           .toJson(QJsonDocument::Compact);
    }
    // Goes straight to the client instead of through authorized(): a 401 answered to the login
    // itself would otherwise call login() again and wait for the very login it belongs to.
    const CloudHttpResponse response = co_await client_->send(std::move(request));
    // A body that is not JSON parses to an empty object, so it is reported below as a login
    // response without a token.
    const QJsonObject answer = QJsonDocument::fromJson(response.body).object();
    const QJsonValue token = answer.value(QStringLiteral("token"));
    if (!token.isString() || token.toString().isEmpty()) {
        throw FormatError(QStringLiteral("Kavita login response has no token"));
    }
    token_ = token.toString();
    // After a password login the key is whatever the answer holds, or empty if it holds none.
    // After a key login the user's own key stays unless the answer brings one; dropping it would
    // make the next login impossible.
    if (!userName_.trimmed().isEmpty() || answer.value(QStringLiteral("apiKey")).isString()) {
        apiKey_ = answer.value(QStringLiteral("apiKey")).toString();
    }
    // Set together with token_ and with no co_await in between, so another coroutine on this
    // thread cannot see a new token beside the old header.
    credentials_ = {{"Authorization", "Bearer " + token_.toUtf8()}};
}

// Returns null for an empty body and throws for a body that is not JSON. getFileInfo() and
// chapterContext() depend on that difference to recognise a chapter that is gone.
QCoro::Task<QJsonValue> KavitaService::get(QString path, QueryItems query, CancelToken token)
{
    Call call;
    call.path = std::move(path);
    call.query = std::move(query);
    call.token = std::move(token);
    call.headers = {{"Accept", "application/json"}};
    const CloudHttpResponse response = co_await authorized(std::move(call));
    if (response.body.trimmed().isEmpty()) {
        co_return QJsonValue();
    }
    const std::optional<QJsonValue> answer = co_await book_server_answer::readOffThread(response.body);
    if (!answer) {
        throw FormatError(QStringLiteral("Kavita answer is not JSON"));
    }
    QJsonValue value = *answer;
    co_return value;
}

// Arrays are sent as arrays; anything else goes through toObject(), so a null or scalar body is
// sent as "{}". Unlike get(), an answer that cannot be parsed becomes null instead of an error,
// which suits calls whose answer is ignored.
QCoro::Task<QJsonValue> KavitaService::post(QString path, QJsonValue body, QueryItems query)
{
    Call call;
    call.method = "POST";
    call.path = std::move(path);
    call.query = std::move(query);
    call.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    call.body = body.isArray() ? QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact)
                               : QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    const CloudHttpResponse response = co_await authorized(std::move(call));
    const std::optional<QJsonValue> answer = co_await book_server_answer::readOffThread(response.body);
    co_return answer.value_or(QJsonValue());
}

QCoro::Task<QByteArray> KavitaService::bytes(QString path, QueryItems query, CancelToken token)
{
    Call call;
    // 256 shifted left by 20 is 268,435,456 bytes. The cap is wide because whole books and page
    // images are held in memory here; the qint64 keeps the shift out of int arithmetic.
    call.maxBytes = qint64(256) << 20;
    call.path = std::move(path);
    call.query = std::move(query);
    call.token = std::move(token);
    const CloudHttpResponse response = co_await authorized(std::move(call));
    QByteArray received = response.body;
    co_return received;
}

// Starts a new session with nothing carried over from an earlier one. Returns false, with a text
// in lastConnectError_, for HTTP failures; other exceptions, such as the FormatError for a login
// without a token, pass through to the caller.
QCoro::Task<bool> KavitaService::connect(QString url, QString account, QString password, CancelToken token)
{
    static const QRegularExpression trailing(QStringLiteral("/+$"));
    baseUrl_ = url.trimmed().remove(trailing);
    userName_ = account;
    password_ = password;
    // Everything learned from the previous server is dropped before the first request. Ids are
    // unique only within one server, so a cached series 7 could otherwise appear as a different
    // series 7 here.
    token_.clear();
    apiKey_.clear();
    credentials_.clear();
    series_.clear();
    contexts_.clear();
    lastRead_.clear();
    chapterFiles_.clear();
    tagIds_.clear();
    libraryTypes_.clear();
    CloudHttpClientOptions options;
    options.connectTimeout = std::chrono::seconds(30);
    options.receiveTimeout = std::chrono::seconds(180);
    options.tlsConfiguration = tls_;
    client_ = std::make_unique<CloudHttpClient>(options);
    lastConnectError_.clear();
    try {
        // A blank user name means that the password field holds an API key; performLogin() makes
        // its choice by the same test.
        if (userName_.trimmed().isEmpty()) {
            apiKey_ = password_.trimmed();
        }
        co_await login();
        // Listing the root proves that the token can read the library, and it also fills
        // libraryTypes_, which chapterRecord() needs to tell comics from novels.
        co_await listFiles(QStringLiteral("/"), token);
        co_return true;
    } catch (const CloudHttpError& error) {
        lastConnectError_ = connectFailureText(error);
    }
    co_return false;
}

// Builds a folder record and touches no cache. The localized name is the title when it is a
// non-empty string, otherwise the plain name.
CloudFileInfo KavitaService::seriesRecord(const QJsonObject& series, const std::optional<QJsonObject>& metadata,
                                          std::optional<qint64> count) const
{
    CloudFileInfo info;
    const QString id = kavitaTextForm(series.value(QStringLiteral("id")));
    const QString title = kavitaText(series.value(QStringLiteral("localizedName")), series.value(QStringLiteral("name")));
    info.name = title;
    info.title = title;
    info.serverTitle = title;
    info.path = QStringLiteral("/series/") + id;
    info.isFolder = true;
    // For a series, size carries a count of chapters, not bytes; without a count it is 0.
    info.size = count ? std::max<qint64>(0, *count) : 0;
    const QJsonValue added = series.value(QStringLiteral("lastChapterAddedUtc"));
    // The UTC field is preferred, and the local one is read only when the UTC field is absent or
    // null.
    info.modifiedTime = kavitaDate(kavitaIsNone(added) ? series.value(QStringLiteral("lastChapterAdded")) : added);
    // Summary and tags come from a separate metadata request, so records made for listings leave
    // them unset.
    if (metadata) {
        info.summary = metadata->value(QStringLiteral("summary")).toString();
        info.serverSummary = info.summary;
        info.tagNames = kavitaMetadataTags(*metadata);
    }
    // fetchThumbnailBytes() later cuts this address at "/api/Image/" and sends the rest itself, so
    // that part must stay in it.
    info.coverUrl = baseUrl_ + QStringLiteral("/api/Image/series-cover?seriesId=") + id;
    info.serverItemType = QStringLiteral("series");
    info.serverId = id;
    info.seriesId = id;
    info.libraryId = kavitaTextForm(series.value(QStringLiteral("libraryId")));
    return info;
}

// Turns a chapter into a book record and, on the way, stores its context, last reading date and
// file ids under the chapter id. getLatestReadBookInSeries() and searchFilesInLibrary() read those
// entries, so they depend on this having run for the chapter.
CloudFileInfo KavitaService::chapterRecord(const QJsonObject& chapter, const QJsonObject& context)
{
    const QString id = kavitaTextForm(chapter.value(QStringLiteral("id")));
    contexts_.put(id, context);
    const QJsonValue readUtc = chapter.value(QStringLiteral("lastReadingProgressUtc"));
    lastRead_.put(id, kavitaDate(kavitaIsNone(readUtc) ? chapter.value(QStringLiteral("lastReadingProgress")) : readUtc));
    const QJsonArray files = chapter.value(QStringLiteral("files")).toArray();
    QSet<int> fileIds;
    qint64 size = 0;
    // The size of a chapter is the sum over its files, with negative sizes counted as 0.
    for (const QJsonValue& file : files) {
        fileIds.insert(int(kavitaInt(file.toObject().value(QStringLiteral("id")))));
        size += std::max<qint64>(0, kavitaInt(file.toObject().value(QStringLiteral("bytes"))));
    }
    chapterFiles_.put(id, fileIds);

    const QJsonValue ownFormat = chapter.value(QStringLiteral("format"));
    // The chapter's own format wins over that of its series. If both are missing the result is 0,
    // which leads to "cbz" below.
    const qint64 format = kavitaInt(kavitaIsNone(ownFormat) ? context.value(QStringLiteral("seriesFormat")) : ownFormat);
    QString fileName;
    if (!files.isEmpty()) {
        fileName = kavitaText(files.first().toObject().value(QStringLiteral("filePath")));
        // Servers on Windows report paths with backslashes. Both kinds are reduced to the last
        // part, so "D:/Comics/Vol 1.cbz" gives "Vol 1.cbz".
        fileName.replace(QLatin1Char('\\'), QLatin1Char('/'));
        fileName = fileName.section(QLatin1Char('/'), -1);
    }
    QString extension;
    // Formats 3 and 4 fix the extension; otherwise a single file lends its own in lower case, so
    // "Vol 1.CBR" gives "cbr". No file, several files or a name without a dot give "cbz".
    if (format == 3) {
        extension = QStringLiteral("epub");
    } else if (format == 4) {
        extension = QStringLiteral("pdf");
    } else if (files.size() == 1 && fileName.contains(QLatin1Char('.'))) {
        extension = fileName.mid(fileName.lastIndexOf(QLatin1Char('.')) + 1).toLower();
    } else {
        extension = QStringLiteral("cbz");
    }
    // Overrides the choice above. A chapter with two or more files is named "cbz" even if its
    // format is 3 or 4, and format 0 gives "cbz" whatever the file is called.
    if (format == 0 || files.size() > 1) {
        extension = QStringLiteral("cbz");
    }
    // Removes just the last extension, so "Vol.1.cbz" becomes "Vol.1". Without a file name the
    // title is built from the series name and the chapter range, as in "Dune 3".
    static const QRegularExpression lastExtension(QStringLiteral("\\.[^.]+$"));
    const QString baseTitle =
        !fileName.isEmpty()
            ? QString(fileName).remove(lastExtension)
            : kavitaTextForm(context.value(QStringLiteral("seriesName"))) + QLatin1Char(' ') +
                  kavitaText(chapter.value(QStringLiteral("range")), chapter.value(QStringLiteral("title")));
    const QString title = kavitaText(chapter.value(QStringLiteral("titleName")), baseTitle);
    const qint64 pages = kavitaInt(chapter.value(QStringLiteral("pages")));
    const qint64 read = kavitaInt(chapter.value(QStringLiteral("pagesRead")));
    QString bookType = QStringLiteral("comic");
    if (format == 3) {
        // Only format 3 needs the library type, since the others stay "comic". A library not yet
        // seen in a root listing gives -1 and so counts as "novel".
        const int libraryType = libraryTypes_.value(kavitaTextForm(context.value(QStringLiteral("libraryId"))), -1);
        const bool comicLibrary = libraryType == 0 || libraryType == 1 || libraryType == 3 || libraryType == 5;
        bookType = comicLibrary ? QStringLiteral("comic") : QStringLiteral("novel");
    }
    QStringList writers;
    for (const QJsonValue& writer : chapter.value(QStringLiteral("writers")).toArray()) {
        const QJsonValue name = writer.toObject().value(QStringLiteral("name"));
        if (name.isString()) {
            writers.append(name.toString());
        }
    }
    const QJsonValue contextOrder = context.value(QStringLiteral("order"));
    // listBooks() puts a running position in the context, and it takes precedence. Without one,
    // the chapter's own sortOrder is used.
    const QJsonValue order = kavitaIsNone(contextOrder) ? chapter.value(QStringLiteral("sortOrder")) : contextOrder;

    CloudFileInfo info;
    info.name = title + QLatin1Char('.') + extension;
    // The path carries just the id and the extension. Titles may change or hold slashes, while
    // chapterId() must still be able to read the id back.
    info.path = QStringLiteral("/books/") + id + QStringLiteral("/file.") + extension;
    info.isFolder = false;
    info.size = size;
    const QJsonValue modifiedUtc = chapter.value(QStringLiteral("lastModifiedUtc"));
    info.modifiedTime = kavitaDate(kavitaIsNone(modifiedUtc) ? chapter.value(QStringLiteral("createdUtc")) : modifiedUtc);
    info.title = title;
    info.serverTitle = title;
    // listAuthorItems() splits this text again at ", ", so the separator must be the same in both
    // places.
    info.author = writers.join(QStringLiteral(", "));
    info.serverAuthor = info.author;
    info.summary = kavitaText(chapter.value(QStringLiteral("summary")));
    info.serverSummary = info.summary;
    info.coverUrl = baseUrl_ + QStringLiteral("/api/Image/chapter-cover?chapterId=") + id;
    info.thumbnailUrl = info.coverUrl;
    info.serverItemType = QStringLiteral("book");
    info.serverId = id;
    info.libraryId = kavitaTextForm(context.value(QStringLiteral("libraryId")));
    info.seriesId = kavitaTextForm(context.value(QStringLiteral("seriesId")));
    info.tagNames = kavitaMetadataTags(chapter);
    // Clamped before narrowing, so a count beyond the int range becomes the nearest limit instead
    // of wrapping around.
    info.pageCount = int(std::clamp<qint64>(pages, INT_MIN, INT_MAX));
    info.readPage = int(std::clamp<qint64>(read, INT_MIN, INT_MAX));
    // The test for at least one page keeps a chapter with 0 pages from counting as finished, since
    // 0 >= 0 would hold. With 20 pages it takes a read count of 20; 19 is still in progress.
    info.readCompleted = pages >= 1 && read >= pages;
    info.numberSort = kavitaNumber(order);
    info.bookType = bookType;
    // An absent order is written as null, because Qt removes a key whose value is Undefined and
    // "numberSort" would then be missing from the metadata.
    info.serverMetadata = metadataJson({{QStringLiteral("id"), id},
                                        {QStringLiteral("pageCount"), double(pages)},
                                        {QStringLiteral("numberSort"), order.isUndefined() ? QJsonValue() : order},
                                        {QStringLiteral("bookType"), bookType},
                                        {QStringLiteral("tags"), QJsonArray::fromStringList(info.tagNames)},
                                        {QStringLiteral("volumeId"), context.value(QStringLiteral("volumeId"))},
                                        {QStringLiteral("seriesId"), context.value(QStringLiteral("seriesId"))},
                                        {QStringLiteral("libraryId"), context.value(QStringLiteral("libraryId"))}});
    return info;
}

QCoro::Task<QList<CloudFileInfo>> KavitaService::listFiles(QString folderPath, CancelToken token)
{
    // Empty parts are skipped, so "", "/" and "//" all mean the root, and "/series/7/" equals
    // "/series/7".
    const QStringList segments = QUrl(folderPath).path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QList<CloudFileInfo> records;
    if (segments.isEmpty()) {
        const QJsonValue answer = co_await get(QStringLiteral("/api/Library/libraries"), {}, token);
        for (const QJsonObject& library : kavitaList(answer)) {
            const QString id = kavitaTextForm(library.value(QStringLiteral("id")));
            // Records the type of each library under the same text form of the id that
            // chapterRecord() uses to look it up.
            libraryTypes_.insert(id, int(kavitaInt(library.value(QStringLiteral("type")))));
            CloudFileInfo info;
            info.name = library.value(QStringLiteral("name")).toString();
            info.path = QStringLiteral("/libraries/") + id;
            info.isFolder = true;
            info.serverItemType = QStringLiteral("library");
            info.serverId = id;
            info.libraryId = id;
            records.append(std::move(info));
        }
        co_return records;
    }
    if (segments.size() == 2 && segments.first() == QLatin1String("libraries")) {
        records = co_await listSeries(segments.at(1), {}, defaultSeriesSort(), {}, token);
        co_return records;
    }
    if (segments.size() == 2 && segments.first() == QLatin1String("series")) {
        records = co_await listBooks(segments.at(1), {}, {}, token);
        co_return records;
    }
    // Book paths also end up here: a chapter is a file and has no children to list.
    throw ArgumentError(QStringLiteral("Invalid Kavita library path"));
}

QCoro::Task<CloudFileInfo> KavitaService::getFileInfo(QString path, CancelToken token)
{
    const QString id = chapterId(path);
    const QueryItems query = {{QStringLiteral("chapterId"), id}};
    // SeriesController.GetChapter answers a chapter that is gone with 204 and no body.
    const QJsonValue answer = co_await get(QStringLiteral("/api/Series/chapter"), query, token);
    if (!answer.isObject() || answer.toObject().isEmpty()) {
        throw DownloadNotFound();
    }
    const QJsonObject chapter = answer.toObject();
    // The context is fetched after the check above, so a chapter that is gone costs one request. A
    // cached context may spare the second one.
    const QJsonObject context = co_await chapterContext(id);
    co_return chapterRecord(chapter, context);
}

QCoro::Task<QByteArray> KavitaService::downloadFileToBytes(QString path, CancelToken token)
{
    const QString id = chapterId(path);
    const QueryItems query = {{QStringLiteral("chapterId"), id}};
    // The exception is kept and dealt with after the handler, because explaining it needs another
    // request and a catch block cannot contain co_await.
    std::exception_ptr refused;
    try {
        QByteArray body = co_await bytes(QStringLiteral("/api/Download/chapter"), query);
        co_return body;
    } catch (const CloudHttpError&) {
        refused = std::current_exception();
    }
    // This ends in an exception on each of its paths, so the empty array below is not handed out
    // as a book.
    co_await explainDownloadRefusal(id, refused, token);
    co_return QByteArray();
}

// Replaces a failed download's error with one the user can act on: 404 means not found, 403 means
// not allowed, 400 needs a further look, and any other status is rethrown as it was. It does not
// return normally.
QCoro::Task<> KavitaService::explainDownloadRefusal(QString id, std::exception_ptr refused, CancelToken token)
{
    // DownloadController answers 400 for a chapter that is gone ("chapter-doesnt-exist")
    // and for a user without the download role ("permission-denied"), each in the user's
    // own language; its role policy answers 403. The chapter itself tells the two apart.
    std::optional<int> status;
    // An exception_ptr cannot be inspected directly; rethrowing it and catching it here is how the
    // status is read.
    try {
        std::rethrow_exception(refused);
    } catch (const CloudHttpError& error) {
        status = error.status();
    }
    if (status == 404) {
        throw DownloadNotFound();
    }
    if (status != 400 && status != 403) {
        std::rethrow_exception(refused);
    }
    // Only 400 is ambiguous. If the chapter can still be read, the user lacks permission; an empty
    // answer means that it is gone. If this request fails itself, its own error is the one that
    // goes out.
    if (status == 400) {
        const QueryItems query = {{QStringLiteral("chapterId"), id}};
        const QJsonValue chapter = co_await get(QStringLiteral("/api/Series/chapter"), query, token);
        if (!chapter.isObject() || chapter.toObject().isEmpty()) {
            throw DownloadNotFound();
        }
    }
    throw UnsupportedError(S::texts().kavitaDownloadNotAllowed());
}

QCoro::Task<> KavitaService::downloadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress)
{
    Call call;
    call.path = QStringLiteral("/api/Download/chapter");
    // chapterId() throws for a malformed path, and it does so here, before a directory is created
    // on disk.
    call.query = {{QStringLiteral("chapterId"), chapterId(remotePath)}};
    QDir().mkpath(QFileInfo(localPath).absolutePath());
    // With a response file set, the book is written to disk instead of being held in memory, so no
    // larger body limit is set here.
    call.responseFile = localPath;
    call.onProgress = std::move(onProgress);
    call.token = token;
    const QString id = chapterId(remotePath);
    std::exception_ptr refused;
    try {
        co_await authorized(std::move(call));
        co_return;
    } catch (const CloudHttpError&) {
        refused = std::current_exception();
    }
    co_await explainDownloadRefusal(id, refused, token);
}

// Both ends are inclusive, as in the HTTP header: start 0 and end 99 ask for 100 bytes. Copes with
// servers that honour the range and with servers that send the whole book.
QCoro::Task<QByteArray> KavitaService::readFileRange(QString remotePath, qint64 start, qint64 end, CancelToken token)
{
    Call call;
    call.path = QStringLiteral("/api/Download/chapter");
    call.query = {{QStringLiteral("chapterId"), chapterId(remotePath)}};
    call.headers = {{"Range", QStringLiteral("bytes=%1-%2").arg(start).arg(end).toLatin1()}};
    call.maxBytes = qint64(256) << 20; // a server that ignores the range sends the book
    call.token = token;
    std::exception_ptr refused;
    CloudHttpResponse response;
    try {
        response = co_await authorized(std::move(call));
    } catch (const CloudHttpError&) {
        refused = std::current_exception();
    }
    // A refusal leaves through an exception here, so the code below sees a response that was
    // really received.
    if (refused) {
        co_await explainDownloadRefusal(chapterId(remotePath), refused, token);
    }
    // Status 200 means that the body is the whole book, and the requested part is cut out of it. A
    // start at or past the end is an error, not an empty result.
    if (response.status == 200) {
        if (start < 0 || start >= response.body.size()) {
            throw FormatError(QStringLiteral("Kavita range starts beyond file size"));
        }
        // Turns the inclusive end into an exclusive one and stops at the end of the book. For 1000
        // bytes, start 900 and end 1999 give stop 1000 and 100 bytes; an end before start gives an
        // empty array.
        const qint64 stop = std::min<qint64>(end + 1, response.body.size());
        co_return response.body.mid(start, std::max<qint64>(0, stop - start));
    }
    const QByteArray contentRange = response.header("content-range");
    // The answer must begin at the requested byte, otherwise the caller would place the data at
    // the wrong offset. Just the start is compared, because a range reaching past the end is
    // rightly answered with fewer bytes.
    if (response.status == 206 && contentRange.startsWith("bytes " + QByteArray::number(start) + "-")) {
        QByteArray received = response.body;
        co_return received;
    }
    throw FormatError(QStringLiteral("Invalid Kavita partial content response"));
}

QCoro::Task<std::optional<QByteArray>> KavitaService::fetchThumbnailBytes(QString urlOrPath, CancelToken token)
{
    const QUrl address(urlOrPath);
    const QString path = address.path();
    const qsizetype at = path.lastIndexOf(QLatin1String("/api/Image/"));
    if (at < 0) {
        throw ArgumentError(QStringLiteral("Invalid Kavita cover URL"));
    }
    QueryItems query;
    // The items are decoded fully because sendOnce() encodes them again; leaving them encoded
    // would turn "%20" into "%2520".
    for (const auto& [key, value] : QUrlQuery(address).queryItems(QUrl::FullyDecoded)) {
        query.append({key, value});
    }
    const QByteArray body = co_await bytes(path.mid(at), query, std::move(token));
    co_return body;
}

QCoro::Task<QStringList> KavitaService::listPageNames(QString bookPath)
{
    const QString id = chapterId(bookPath);
    const QueryItems query = {{QStringLiteral("chapterId"), id}, {QStringLiteral("extractPdf"), QStringLiteral("true")}};
    const QJsonObject info = kavitaMap(co_await get(QStringLiteral("/api/Reader/chapter-info"), query));
    // Stores the fresh answer as the chapter's context, so a following updateReadProgress() can
    // take the page count and the ids from it.
    contexts_.put(id, info);
    // Format 3 is the one chapterRecord() names "epub"; it has no list of page images, so the
    // result is empty.
    if (kavitaInt(info.value(QStringLiteral("seriesFormat"))) == 3) {
        co_return QStringList();
    }
    co_return defaultPageNames(int(std::clamp<qint64>(kavitaInt(info.value(QStringLiteral("pages"))), 0, INT_MAX)));
}

// The index is passed on unchanged. The apiKey_ sent here is the one left by connect() or the last
// login.
QCoro::Task<std::optional<QByteArray>> KavitaService::fetchPageImage(QString bookPath, int pageIndex)
{
    const QueryItems query = {{QStringLiteral("chapterId"), chapterId(bookPath)},
                              {QStringLiteral("page"), QString::number(pageIndex)},
                              {QStringLiteral("extractPdf"), QStringLiteral("true")},
                              {QStringLiteral("apiKey"), apiKey_}};
    const QByteArray body = co_await bytes(QStringLiteral("/api/Reader/image"), query);
    co_return body;
}

// Supplies the series, volume, library and page count that belong to a chapter. The entry may come
// from listBooks(), which adds a position and a series name, or from the server's chapter-info
// answer.
QCoro::Task<QJsonObject> KavitaService::chapterContext(QString chapterId)
{
    if (std::optional<QJsonObject> cached = contexts_.take(chapterId)) {
        QJsonObject found = *cached;
        co_return found;
    }
    const QueryItems query = {{QStringLiteral("chapterId"), chapterId}, {QStringLiteral("extractPdf"), QStringLiteral("true")}};
    // ReaderController.GetChapterInfo: 204 for a chapter that is gone.
    const QJsonValue answer = co_await get(QStringLiteral("/api/Reader/chapter-info"), query);
    // Checked before the answer is stored, so an empty context does not get into the cache.
    if (!answer.isObject() || answer.toObject().isEmpty()) {
        throw DownloadNotFound();
    }
    const QJsonObject info = answer.toObject();
    contexts_.put(chapterId, info);
    co_return info;
}

QCoro::Task<> KavitaService::updateReadProgress(QString bookPath, int pageIndex, bool completed)
{
    const QString id = chapterId(bookPath);
    const QJsonObject context = co_await chapterContext(id);
    const qint64 pages = kavitaInt(context.value(QStringLiteral("pages")));
    // A finished book reports the page count itself, any other at most the last index. With 20
    // pages, completed gives 20, index 25 gives 19 and index -1 gives 0, so turning to the last
    // page alone does not mark the book as read. The inner max keeps the clamp bounds in order
    // when there are 0 pages.
    const qint64 page = completed ? pages : std::clamp<qint64>(pageIndex, 0, std::max<qint64>(0, pages - 1));
    QJsonObject body;
    body.insert(QStringLiteral("chapterId"), double(id.toLongLong()));
    // The progress request needs all three parent ids, not just the chapter; this is why the
    // context has to be loaded first.
    for (const char* key : {"volumeId", "seriesId", "libraryId"}) {
        body.insert(QLatin1String(key), double(kavitaInt(context.value(QLatin1String(key)))));
    }
    body.insert(QStringLiteral("pageNum"), double(page));
    co_await post(QStringLiteral("/api/Reader/progress"), body);
}

// Resets the position to page 0 through the normal progress call; no separate delete request is
// made. A read page of 0 then keeps the book out of getLatestReadBookInSeries().
QCoro::Task<> KavitaService::deleteReadProgress(QString bookPath)
{
    co_await updateReadProgress(std::move(bookPath), 0, false);
}

// Catalogue queries: series are filtered on the server through filter statements, books
// are collected per series (four series at a time) and filtered here.

QCoro::Task<QJsonArray> KavitaService::querySeries(QJsonArray statements, QString sort)
{
    // A server whose pagination never ends is cut off, and no list keeps more series than
    // one answer may hold; 100 series a page.
    constexpr int maxPages = int(book_server_answer::maxListEntries / 100);
    QJsonArray result;
    // The sort field sent is fixed and only the direction follows `sort`. The order the user sees
    // is made afterwards in listSeries().
    const QJsonObject body{
        {QStringLiteral("statements"), statements},
        {QStringLiteral("combination"), 1},
        {QStringLiteral("sortOptions"), QJsonObject{{QStringLiteral("sortField"), 1},
                                                    {QStringLiteral("isAscending"), !sort.endsWith(QLatin1String(",desc"))}}}};
    for (int page = 1; page <= maxPages; ++page) {
        Call call;
        call.method = "POST";
        call.path = QStringLiteral("/api/Series/all-v2");
        call.query = {{QStringLiteral("PageNumber"), QString::number(page)}, {QStringLiteral("PageSize"), QStringLiteral("100")}};
        call.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
        call.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
        const CloudHttpResponse response = co_await authorized(std::move(call));
        const std::optional<QJsonValue> answer = co_await book_server_answer::readOffThread(response.body);
        const QList<QJsonObject> series = kavitaList(answer.value_or(QJsonValue()));
        for (const QJsonObject& object : series) {
            result.append(object);
            // Each series found is cached, so opening one from a list lets seriesObject() skip its
            // request.
            series_.put(kavitaTextForm(object.value(QStringLiteral("id"))), object);
        }
        if (series.isEmpty()) {
            break;
        }
        // Header names are compared without regard to case, as HTTP requires. The count matters:
        // with two such headers it would be unclear which total to follow, so the answer is
        // refused.
        int pagination = 0;
        QByteArray header;
        for (const auto& [name, value] : response.headers) {
            if (name.compare("pagination", Qt::CaseInsensitive) == 0) {
                ++pagination;
                header = value;
            }
        }
        if (pagination > 1) {
            throw FormatError(QStringLiteral("Kavita answer has more than one pagination header"));
        }
        if (pagination == 1) {
            const qint64 totalPages = kavitaInt(QJsonDocument::fromJson(header).object().value(QStringLiteral("totalPages")));
            // With totalPages 3 the loop stops after page 3. A header that cannot be read gives 0,
            // which ends the loop after the current page.
            if (page >= totalPages) {
                break;
            }
        } else if (series.size() < 100) {
            // Without the header, a page with fewer than 100 series must be the last. With exactly
            // 100, one more page is requested, and if it is empty the check above ends the loop.
            break;
        }
    }
    co_return result;
}

// Asks the server for series by library and tag, then filters by read status and sorts here. An
// empty library id means all libraries, and an empty status list means all statuses.
QCoro::Task<QList<CloudFileInfo>> KavitaService::listSeries(std::optional<QString> libraryId, QStringList readStatuses,
                                                            QString sort, QStringList tags, CancelToken)
{
    QJsonArray statements;
    if (libraryId && !libraryId->isEmpty()) {
        statements.append(statement(19, *libraryId));
    }
    // Blank tags are ignored; if nothing else was given, the list is not filtered by tag at all.
    // The names themselves stay untrimmed, as they must match the keys of tagIds_ exactly.
    QSet<QString> usable;
    for (const QString& tag : tags) {
        if (!tag.trimmed().isEmpty()) {
            usable.insert(tag);
        }
    }
    QList<QJsonObject> collected;
    QSet<QString> seen;
    // Tags and genres are queried separately, so one series can come back twice; the first copy is
    // kept.
    const auto collect = [&collected, &seen](const QJsonArray& found) {
        for (const QJsonValue& value : found) {
            const QJsonObject series = value.toObject();
            const QString id = kavitaTextForm(series.value(QStringLiteral("id")));
            if (!seen.contains(id)) {
                seen.insert(id);
                collected.append(series);
            }
        }
    };
    if (usable.isEmpty()) {
        collect(co_await querySeries(statements, sort));
    } else {
        // Tag ids are loaded when first needed and stay until connect() clears them or listTags()
        // replaces them.
        if (tagIds_.isEmpty()) {
            co_await listTags();
        }
        // One query for tags and one for genres, with the results joined. If "Horror" is tag 4 and
        // genre 9, a series with either one appears in the list.
        const QList<int> fields = {6, 18};
        for (const int field : fields) {
            QList<int> ids;
            for (const QString& name : usable) {
                for (const auto& [tagField, id] : tagIds_.value(name)) {
                    if (tagField == field && !ids.contains(id)) {
                        ids.append(id);
                    }
                }
            }
            // A field without matching ids is left out. If neither field has one, no query runs
            // and the list is empty, rather than showing all series for an unknown tag.
            if (ids.isEmpty()) {
                continue;
            }
            // `usable` is a hash set without a fixed order; sorting makes the same tags give the
            // same request.
            std::sort(ids.begin(), ids.end());
            QJsonArray filtered = statements;
            filtered.append(statement(field, kavitaIdList(ids)));
            collect(co_await querySeries(filtered, sort));
        }
    }
    collected.removeIf([&readStatuses](const QJsonObject& series) {
        return !kavitaMatchesStatus(kavitaInt(series.value(QStringLiteral("pagesRead"))),
                                    kavitaInt(series.value(QStringLiteral("pages"))), readStatuses);
    });
    // Only "readDate," picks sorting by date; any other value sorts by sortName, or by name where
    // that is empty, ignoring case.
    if (sort.startsWith(QLatin1String("readDate,"))) {
        std::stable_sort(collected.begin(), collected.end(), [](const QJsonObject& a, const QJsonObject& b) {
            return kavitaDate(a.value(QStringLiteral("latestReadDate"))) < kavitaDate(b.value(QStringLiteral("latestReadDate")));
        });
    } else {
        std::stable_sort(collected.begin(), collected.end(), [](const QJsonObject& a, const QJsonObject& b) {
            const QString left = kavitaText(a.value(QStringLiteral("sortName")), a.value(QStringLiteral("name"))).toLower();
            const QString right = kavitaText(b.value(QStringLiteral("sortName")), b.value(QStringLiteral("name"))).toLower();
            return left.compare(right) < 0;
        });
    }
    // Both sorts above are ascending, so descending is done by turning the list around. Entries
    // that compare equal change their order with it.
    if (sort.endsWith(QLatin1String(",desc"))) {
        std::reverse(collected.begin(), collected.end());
    }
    QList<CloudFileInfo> records;
    for (const QJsonObject& series : collected) {
        records.append(seriesRecord(series));
    }
    co_return records;
}

QCoro::Task<QJsonObject> KavitaService::seriesObject(QString seriesId, CancelToken token)
{
    if (std::optional<QJsonObject> cached = series_.take(seriesId)) {
        QJsonObject found = *cached;
        co_return found;
    }
    const QJsonObject series = kavitaMap(co_await get(QStringLiteral("/api/Series/") + seriesId, {}, token));
    series_.put(seriesId, series);
    co_return series;
}

// Lists the chapters of a series in reading order: volumes by number, then the chapters within
// each volume. Filters apply to the finished records.
QCoro::Task<QList<CloudFileInfo>> KavitaService::listBooks(QString seriesId, QStringList readStatuses, QStringList tags,
                                                           CancelToken token)
{
    const QJsonObject series = co_await seriesObject(seriesId, token);
    const QueryItems volumeQuery = {{QStringLiteral("seriesId"), seriesId}};
    QList<QJsonObject> volumes = kavitaList(co_await get(QStringLiteral("/api/Series/volumes"), volumeQuery, token));
    const auto volumeNumber = [](const QJsonObject& volume) {
        // minNumber is preferred, and number is read where minNumber is missing. The stable sort
        // leaves volumes with equal numbers in the server's order.
        const QJsonValue min = volume.value(QStringLiteral("minNumber"));
        return kavitaNumber(kavitaIsNone(min) ? volume.value(QStringLiteral("number")) : min);
    };
    std::stable_sort(volumes.begin(), volumes.end(),
                     [&volumeNumber](const QJsonObject& a, const QJsonObject& b) { return volumeNumber(a) < volumeNumber(b); });
    const QJsonValue localized = series.value(QStringLiteral("localizedName"));
    const QString seriesName = localized.isString() && !localized.toString().isEmpty()
                                   ? localized.toString()
                                   : kavitaTextForm(series.value(QStringLiteral("name")));
    QList<CloudFileInfo> records;
    // Counts over all volumes and before the filters. Volumes with 2 and 3 chapters get 0-1 and
    // 2-4, and a filtered list keeps those numbers with gaps, so a book's position does not depend
    // on the filter.
    int position = 0;
    for (const QJsonObject& volume : volumes) {
        QList<QJsonObject> chapters = kavitaList(volume.value(QStringLiteral("chapters")));
        const auto chapterNumber = [](const QJsonObject& chapter) {
            const QJsonValue order = chapter.value(QStringLiteral("sortOrder"));
            return kavitaNumber(kavitaIsNone(order) ? chapter.value(QStringLiteral("minNumber")) : order);
        };
        std::stable_sort(chapters.begin(), chapters.end(), [&chapterNumber](const QJsonObject& a, const QJsonObject& b) {
            return chapterNumber(a) < chapterNumber(b);
        });
        for (const QJsonObject& chapter : chapters) {
            // Gathers what chapterRecord() needs from the series and the volume; it is also cached
            // for later progress updates.
            const QJsonObject context{{QStringLiteral("seriesId"), series.value(QStringLiteral("id"))},
                                      {QStringLiteral("libraryId"), series.value(QStringLiteral("libraryId"))},
                                      {QStringLiteral("volumeId"), volume.value(QStringLiteral("id"))},
                                      {QStringLiteral("seriesFormat"), series.value(QStringLiteral("format"))},
                                      {QStringLiteral("seriesName"), seriesName},
                                      {QStringLiteral("pages"), chapter.value(QStringLiteral("pages"))},
                                      {QStringLiteral("order"), position++}};
            // Runs before the filters, so the caches are filled for chapters that are then left
            // out as well.
            CloudFileInfo record = chapterRecord(chapter, context);
            if (!kavitaMatchesStatus(kavitaInt(chapter.value(QStringLiteral("pagesRead"))),
                                     kavitaInt(chapter.value(QStringLiteral("pages"))), readStatuses)) {
                continue;
            }
            // One matching tag is enough. The tags compared are those of the chapter itself, not
            // of its series.
            if (!tags.isEmpty() && std::none_of(tags.begin(), tags.end(), [&record](const QString& tag) {
                    return record.tagNames.contains(tag);
                })) {
                continue;
            }
            records.append(std::move(record));
        }
    }
    co_return records;
}

// Loads the books of several series at once and returns them in the order of `series`, whichever
// request finishes first.
QCoro::Task<QList<CloudFileInfo>> KavitaService::expandSeries(QList<CloudFileInfo> series, QStringList tags)
{
    // Each series has its own slot, so the workers do not touch each other's results. The shared
    // pointer keeps the slots alive as long as a worker holds them.
    auto results = std::make_shared<QList<QList<CloudFileInfo>>>(series.size());
    QList<int> indexes;
    for (int i = 0; i < series.size(); ++i) {
        indexes.append(i);
    }
    // run() takes its arguments by value, so they live in its coroutine frame while listBooks()
    // waits. A lambda coroutine would reach its captures through the lambda object, which may be
    // gone by then.
    struct Worker {
        static QCoro::Task<> run(KavitaService* self, std::shared_ptr<QList<QList<CloudFileInfo>>> results, QString seriesId,
                                 QStringList tags, int index)
        {
            QList<CloudFileInfo> books = co_await self->listBooks(seriesId, {}, tags, {});
            (*results)[index] = std::move(books);
        }
    };
    // A named action: g++ 12 destroys a temporary of a co_await expression twice.
    const LimitedConcurrency::Action<int> action = [this, results, series, tags](int index) {
        return Worker::run(this, results, series.at(index).serverId, tags, index);
    };
    co_await LimitedConcurrency::forEach<int>(indexes, 4, action);
    QList<CloudFileInfo> books;
    for (const QList<CloudFileInfo>& slot : *results) {
        books.append(slot);
    }
    co_return books;
}

// The tags filter twice, first the series on the server and then the chapters in listBooks(). A
// matching series therefore adds just those chapters that carry one of the tags themselves.
QCoro::Task<QList<CloudFileInfo>> KavitaService::listBooksByTags(std::optional<QString> libraryId, QStringList tags,
                                                                 CancelToken)
{
    const QList<CloudFileInfo> series = co_await listSeries(libraryId, {}, defaultSeriesSort(), tags, {});
    QList<CloudFileInfo> books = co_await expandSeries(series, tags);
    co_return books;
}

// Returns the sorted names and rebuilds the map from name to ids that listSeries() filters by. A
// name may be both a tag and a genre, so it holds a list of field and id pairs.
QCoro::Task<QStringList> KavitaService::listTags()
{
    QHash<QString, QList<std::pair<int, int>>> ids;
    const QList<std::pair<QString, int>> routes = {{QStringLiteral("tags"), 6}, {QStringLiteral("genres"), 18}};
    for (const auto& [route, field] : routes) {
        const QList<QJsonObject> found = kavitaList(co_await get(QStringLiteral("/api/Metadata/") + route));
        for (const QJsonObject& object : found) {
            const QJsonValue title = object.value(QStringLiteral("title"));
            if (!title.isString()) {
                continue;
            }
            ids[title.toString()].append({field, int(std::clamp<qint64>(kavitaInt(object.value(QStringLiteral("id"))), INT_MIN, INT_MAX))});
        }
    }
    // Replaced only after both requests have succeeded; if one throws, the previous map stays in
    // use.
    tagIds_ = ids;
    QStringList names = ids.keys();
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.compare(b) < 0; });
    co_return names;
}

QCoro::Task<BookServerService::AuthorItems> KavitaService::listAuthorItems(QString author, std::optional<QString> libraryId,
                                                                           bool showSeries)
{
    QueryItems query;
    if (libraryId && !libraryId->isEmpty()) {
        query.append({QStringLiteral("libraryIds"), *libraryId});
    }
    const QList<QJsonObject> people = kavitaList(co_await get(QStringLiteral("/api/Metadata/people"), query));
    QStringList names;
    // The reverse of the join in chapterRecord(): "Ann, Bob" looks for books by either name.
    for (const QString& part : author.split(QStringLiteral(", "))) {
        names.append(part.trimmed());
    }
    QList<int> personIds;
    for (const QJsonObject& person : people) {
        if (names.contains(person.value(QStringLiteral("name")).toString())) {
            personIds.append(int(kavitaInt(person.value(QStringLiteral("id")))));
        }
    }
    AuthorItems result;
    // Stops here because the filter below would otherwise be sent with an empty id list.
    if (personIds.isEmpty()) {
        co_return result;
    }
    QJsonArray statements;
    if (libraryId && !libraryId->isEmpty()) {
        statements.append(statement(19, *libraryId));
    }
    statements.append(statement(17, kavitaIdList(personIds)));
    const QJsonArray found = co_await querySeries(statements);
    QList<CloudFileInfo> series;
    for (const QJsonValue& value : found) {
        series.append(seriesRecord(value.toObject()));
    }
    const QList<CloudFileInfo> all = co_await expandSeries(series, {});
    // The server matches whole series, and a series may hold chapters by other people, so each
    // book is checked against its own writers.
    for (const CloudFileInfo& book : all) {
        const QStringList writers = book.serverAuthor.split(QStringLiteral(", "));
        if (std::any_of(names.begin(), names.end(), [&writers](const QString& name) { return writers.contains(name); })) {
            result.books.append(book);
        }
    }
    if (!showSeries) {
        result.items = result.books;
        co_return result;
    }
    for (const CloudFileInfo& record : series) {
        QList<CloudFileInfo> own;
        for (const CloudFileInfo& book : result.books) {
            if (book.seriesId == record.serverId) {
                own.append(book);
            }
        }
        // A series with one matching book is shown as that book, and one with none adds nothing.
        // From two on, the series record itself appears; with 3 matches out of 10 chapters, 3 is
        // the number handed to copyWith().
        if (own.size() < 2) {
            result.items.append(own);
        } else {
            result.items.append(record.copyWith(std::nullopt, own.size()));
        }
    }
    co_return result;
}

// Asks the server even if the series is cached, and refreshes the cache with the answer. A 404
// from either request gives no result; other errors reach the caller.
QCoro::Task<std::optional<CloudFileInfo>> KavitaService::getSeriesInfo(QString seriesId, std::optional<QString>)
{
    try {
        const QJsonObject series = kavitaMap(co_await get(QStringLiteral("/api/Series/") + seriesId));
        series_.put(seriesId, series);
        const QueryItems query = {{QStringLiteral("seriesId"), seriesId}};
        const QJsonObject metadata = kavitaMap(co_await get(QStringLiteral("/api/Series/metadata"), query));
        co_return seriesRecord(series, metadata);
    } catch (const CloudHttpError& error) {
        if (error.status() == 404) {
            co_return std::nullopt;
        }
        throw;
    }
}

QCoro::Task<std::optional<CloudFileInfo>> KavitaService::getLatestReadBookInSeries(QString seriesId, CancelToken token)
{
    // Has to come first: building the book records is what fills lastRead_ for the lookups below.
    const QList<CloudFileInfo> books = co_await listBooks(seriesId, {}, {}, token);
    std::optional<CloudFileInfo> latest;
    QDateTime latestDate;
    for (const CloudFileInfo& book : books) {
        if (book.readPage.value_or(0) <= 0) {
            continue;
        }
        const QDateTime date = lastRead_.take(book.serverId).value_or(QDateTime(QDate(0, 1, 1), QTime(0, 0)));
        // The first started book is accepted whatever its date. After that only a later date wins,
        // so with equal dates the book earlier in reading order stays.
        if (!latest || date > latestDate) {
            latest = book;
            latestDate = date;
        }
    }
    co_return latest;
}

// Joins several sources: the server's search hits for series, chapters and files, and a scan of
// series names here. Matching series come first in the result, followed by books; each id appears
// once in its group.
QCoro::Task<QList<CloudFileInfo>> KavitaService::searchFilesInLibrary(QString query, std::optional<QString> libraryId)
{
    QList<CloudFileInfo> result;
    const QString q = query.trimmed();
    if (q.isEmpty()) {
        co_return result;
    }
    const QString n = q.toLower();
    const QString library = libraryId.value_or(QString());
    const auto passes = [&library](const QJsonValue& value) {
        return library.isEmpty() || kavitaTextForm(value) == library;
    };
    const QueryItems searchQuery = {{QStringLiteral("queryString"), q},
                                    {QStringLiteral("includeChapterAndFiles"), QStringLiteral("true")}};
    const QJsonObject answer = kavitaMap(co_await get(QStringLiteral("/api/Search/search"), searchQuery));

    QList<QString> seriesOrder;
    QHash<QString, CloudFileInfo> seriesById;
    // A later record with the same id replaces the earlier one but keeps its place, so the order
    // is that of first discovery.
    const auto collectSeries = [&seriesOrder, &seriesById](const CloudFileInfo& record) {
        if (!seriesById.contains(record.serverId)) {
            seriesOrder.append(record.serverId);
        }
        seriesById.insert(record.serverId, record);
    };
    for (const QJsonObject& found : kavitaList(answer.value(QStringLiteral("series")))) {
        if (!passes(found.value(QStringLiteral("libraryId")))) {
            continue;
        }
        // Search hits carry their id as "seriesId", while seriesRecord() reads "id"; the value is
        // copied over so that the same builder can be used.
        QJsonObject copy = found;
        copy.insert(QStringLiteral("id"), found.value(QStringLiteral("seriesId")));
        collectSeries(seriesRecord(copy, std::nullopt, kavitaInt(found.value(QStringLiteral("chapterCount")))));
    }
    QJsonArray statements;
    if (!library.isEmpty()) {
        statements.append(statement(19, library));
    }
    // Goes through the whole catalogue, limited to the library if one is given, to find series
    // whose names contain the query even if the search above left them out. It also puts these
    // series in the cache.
    const QJsonArray all = co_await querySeries(statements);
    for (const QJsonValue& value : all) {
        const QJsonObject series = value.toObject();
        if (!passes(series.value(QStringLiteral("libraryId")))) {
            continue;
        }
        static const char* const nameKeys[] = {"name", "localizedName", "originalName", "sortName"};
        const bool matches = std::any_of(std::begin(nameKeys), std::end(nameKeys), [&series, &n](const char* key) {
                                             return kavitaText(series.value(QLatin1String(key))).toLower().contains(n);
                                         });
        if (matches) {
            collectSeries(seriesRecord(series));
        }
    }

    QList<QString> bookOrder;
    QHash<QString, CloudFileInfo> booksById;
    const auto collectBook = [&bookOrder, &booksById](const CloudFileInfo& record) {
        if (!booksById.contains(record.serverId)) {
            bookOrder.append(record.serverId);
        }
        booksById.insert(record.serverId, record);
    };
    for (const QJsonObject& chapter : kavitaList(answer.value(QStringLiteral("chapters")))) {
        const QString id = kavitaTextForm(chapter.value(QStringLiteral("id")));
        // The context gives the library of the hit, which the filter below needs, and it costs a
        // request when it is not cached yet.
        const QJsonObject context = co_await chapterContext(id);
        if (passes(context.value(QStringLiteral("libraryId")))) {
            collectBook(chapterRecord(chapter, context));
        }
    }
    QSet<int> foundFiles;
    for (const QJsonObject& file : kavitaList(answer.value(QStringLiteral("files")))) {
        foundFiles.insert(int(kavitaInt(file.value(QStringLiteral("id")))));
    }
    QList<QString> fileSeries;
    for (const int fileId : foundFiles) {
        const QueryItems fileQuery = {{QStringLiteral("mangaFileId"), QString::number(fileId)}};
        // A file hit is only an id here, so its series has to be asked for, one request per
        // distinct file.
        const QJsonObject series = kavitaMap(co_await get(QStringLiteral("/api/Search/series-for-mangafile"), fileQuery));
        if (series.isEmpty() || !passes(series.value(QStringLiteral("libraryId")))) {
            continue;
        }
        const QString id = kavitaTextForm(series.value(QStringLiteral("id")));
        // Kept for the expansion below, where the record is built from it and listBooks() looks it
        // up again.
        series_.put(id, series);
        if (!fileSeries.contains(id)) {
            fileSeries.append(id);
        }
    }
    QList<CloudFileInfo> toExpand;
    for (const QString& id : seriesOrder) {
        toExpand.append(seriesById.value(id));
    }
    for (const QString& id : fileSeries) {
        // Series that already matched by name are in the list above; adding them again would load
        // their books twice.
        if (!seriesById.contains(id)) {
            QJsonObject series = series_.take(id).value_or(QJsonObject{{QStringLiteral("id"), id}});
            toExpand.append(seriesRecord(series));
        }
    }
    const QList<CloudFileInfo> books = co_await expandSeries(toExpand, {});
    for (const CloudFileInfo& book : books) {
        // If the series itself matched, all its books belong to the result.
        if (seriesById.contains(book.seriesId)) {
            collectBook(book);
            continue;
        }
        // Books from a series found just through a file need a match of their own: a file among
        // the hits or the query in their name. If file 50 was found in a series of ten chapters,
        // the chapter holding file 50 is kept, not all ten. The file ids were stored by
        // chapterRecord() during the expansion.
        const QSet<int> files = chapterFiles_.take(book.serverId).value_or(QSet<int>());
        if (files.intersects(foundFiles) || book.name.toLower().contains(n)) {
            collectBook(book);
        }
    }
    for (const QString& id : seriesOrder) {
        result.append(seriesById.value(id));
    }
    for (const QString& id : bookOrder) {
        result.append(booksById.value(id));
    }
    co_return result;
}

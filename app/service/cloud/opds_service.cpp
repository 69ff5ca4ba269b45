/*
 * Presents an OPDS catalogue as a read-only cloud drive. connect has to run first: it finds the
 * feed's address and builds two HTTP clients, one for feeds and one for book bytes, which share a
 * single login. Listings and searches both go through listFeedPages, which follows the paging
 * links and turns entries into file records whose paths the download methods resolve again. The
 * base address and the search template are the state shared between calls, and feeds fetched along
 * the way fill in the template. Creating folders, uploading, deleting and renaming throw.
 */
#include "app/service/cloud/opds_service.h"

#include "app/errors/cloud_http_error.h"
#include "app/service/cloud/cloud_transfer.h"
#include "app/service/cloud/connect_failure_text.h"
#include "platform/tarvo_error.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace {

bool opdsAbsolute(const QString& path)
{
    return path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://"));
}

// Gives none for a missing header, a negative number or other text, so an unknown size stays
// distinct from a size of 0 until the caller decides.
std::optional<qint64> opdsInteger(const QByteArray& text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok && value >= 0 ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

// Contacts nothing. The TLS settings and the wait are kept for the clients that connect builds.
OpdsService::OpdsService(std::optional<QSslConfiguration> tlsConfiguration, std::chrono::milliseconds feedWait)
    : tls_(std::move(tlsConfiguration)), feedWait_(feedWait)
{
}

OpdsService::~OpdsService() = default;

// Tests that connect has built the clients, not that one of its probes succeeded.
void OpdsService::requireConnected() const
{
    if (!feeds_ || !ranges_) {
        throw StateError(QStringLiteral("OPDS catalogue is not connected"));
    }
}

// Lists the addresses to try, the typed one first. A path of "/books" adds "/books/"; a bare host
// adds "/opds/" and "/opds". Text without a scheme or host is tried only as typed, and blank input
// gives an empty list.
QStringList OpdsService::buildConnectCandidates(const QString& url)
{
    QStringList candidates;
    const auto add = [&candidates](const QString& candidate) {
        if (!candidate.isEmpty() && !candidates.contains(candidate)) {
            candidates.append(candidate);
        }
    };
    const QString typed = url.trimmed();
    add(typed);
    const QUrl parsed(typed, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty() || parsed.host().isEmpty()) {
        return candidates;
    }
    const QString path = parsed.path();
    if (!path.isEmpty() && !path.endsWith(QLatin1Char('/'))) {
        // A copy of the parsed address, so the port and any query stay and only the path changes.
        QUrl slash = parsed;
        slash.setPath(path + QLatin1Char('/'));
        add(slash.toString(QUrl::FullyEncoded));
    }
    if (path.isEmpty() || path == QLatin1String("/")) {
        for (const QString& opds : {QStringLiteral("/opds/"), QStringLiteral("/opds")}) {
            QUrl candidate = parsed;
            candidate.setPath(opds);
            add(candidate.toString(QUrl::FullyEncoded));
        }
    }
    return candidates;
}

// Absolute addresses pass unchanged, while an empty path or "/" means the catalogue's root feed
// and not the root of the host. Other paths follow the usual rules for relative references.
QString OpdsService::resolveUrl(const QString& path) const
{
    if (opdsAbsolute(path)) {
        return path;
    }
    if (path.isEmpty() || path == QLatin1String("/")) {
        return baseUrl_;
    }
    // Without the closing slash, resolving would replace the last segment: with a base path of
    // "/opds", "new" would become "/new" instead of "/opds/new".
    const QString base = baseUrl_.endsWith(QLatin1Char('/')) ? baseUrl_ : baseUrl_ + QLatin1Char('/');
    const QUrl baseAddress(base);
    const QUrl reference(path);
    if (baseAddress.isValid() && reference.isValid()) {
        const QString resolved = baseAddress.resolved(reference).toString(QUrl::FullyEncoded);
        if (!resolved.isEmpty()) {
            return resolved;
        }
    }
    // From here on QUrl could not resolve the path, so the address is joined as text: below the
    // base for a relative path, at the host for one that starts with a slash.
    if (!path.startsWith(QLatin1Char('/'))) {
        return baseUrl_ + QLatin1Char('/') + path;
    }
    QString origin = baseAddress.scheme() + QStringLiteral("://") + baseAddress.host();
    // QUrl reports -1 when the address names no port.
    if (baseAddress.port() != -1) {
        origin += QLatin1Char(':') + QString::number(baseAddress.port());
    }
    return origin + path;
}

CloudHttpRequest OpdsService::request(QByteArray method, const QString& url) const
{
    CloudHttpRequest request;
    request.method = std::move(method);
    // Tolerant parsing accepts hrefs that are not strictly encoded, for example with a space in
    // them.
    request.url = QUrl(url, QUrl::TolerantMode);
    return request;
}

// Tries the candidates in order and keeps the first that answers 200 with a readable feed.
// Cancellation is rethrown; a failed candidate ends up as text in lastConnectError_, and the
// result is false when none works.
QCoro::Task<bool> OpdsService::connect(QString url, QString account, QString password, CancelToken token)
{
    lastConnectError_.clear();
    const QStringList candidates = buildConnectCandidates(url);
    if (candidates.isEmpty()) {
        lastConnectError_ = QStringLiteral("Not an OPDS address");
        co_return false;
    }
    // Provisional: it gives the login its origin below and is replaced by the address that finally
    // answers.
    baseUrl_ = candidates.first();
    // A template found in a previously connected catalogue must not be used for searches in this
    // one.
    searchTemplate_.reset();
    std::shared_ptr<HttpAuthenticator> authenticator;
    // Both parts are needed; with only one of them the catalogue is read without a login.
    const bool signedIn = !account.isEmpty() && !password.isEmpty();
    if (signedIn) {
        authenticator = std::make_shared<HttpAuthenticator>(account, password, QStringLiteral("OPDS login refused"));
        // The candidates differ from the typed address only in their path, so one origin covers
        // them all.
        authenticator->restrictToOrigin(QUrl(baseUrl_));
        // On plain http the password waits for the server to ask (see awaitChallenge).
        if (QUrl(baseUrl_).scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0) {
            authenticator->awaitChallenge();
        }
    }
    CloudHttpClientOptions feedOptions;
    feedOptions.connectTimeout = feedWait_;
    feedOptions.receiveTimeout = std::chrono::seconds(60);
    feedOptions.tlsConfiguration = tls_;
    feedOptions.defaultHeaders = {{"Accept", "application/atom+xml, application/xml;q=0.9, text/xml;q=0.8, */*;q=0.1"}};
    feedOptions.authenticator = authenticator;
    feeds_ = std::make_unique<CloudHttpClient>(feedOptions);
    // Book bytes get their own client because they need longer waits and another default header
    // than feeds. The authenticator is the same object in both.
    CloudHttpClientOptions rangeOptions;
    rangeOptions.connectTimeout = std::chrono::seconds(60);
    rangeOptions.receiveTimeout = std::chrono::seconds(120);
    rangeOptions.tlsConfiguration = tls_;
    rangeOptions.authenticator = authenticator;
    // A range is of the file's own bytes; calibre gzips a ranged text/plain answer into a
    // chunked body that never ends.
    rangeOptions.defaultHeaders = {{"Accept-Encoding", "identity"}};
    ranges_ = std::make_unique<CloudHttpClient>(rangeOptions);
    for (const QString& candidate : candidates) {
        try {
            CloudHttpRequest probe = request("GET", candidate);
            probe.maxBodyBytes = maxFeedBytes;
            probe.cancelToken = token;
            const CloudHttpResponse response = co_await feeds_->send(std::move(probe));
            if (response.status != 200) {
                // The first failure is kept, since the first candidate is the address the user
                // typed.
                if (lastConnectError_.isEmpty()) {
                    lastConnectError_ = QStringLiteral("HTTP %1 from %2").arg(response.status).arg(CloudHttpClient::describe(QUrl(candidate)));
                }
                continue;
            }
            // After a redirect the links are relative to where the feed was found. If "/opds"
            // leads to "/opds/", a link "new" means "/opds/new", which only the final address
            // gives.
            const QString finalUrl = response.url.isValid() ? response.url.toString(QUrl::FullyEncoded) : candidate;
            const OpdsFeed feed = OpdsFeedReader::parseFeed(response.body, finalUrl);
            // Set only once the body has parsed as a feed, and before the search for a template,
            // which resolves addresses against it.
            baseUrl_ = finalUrl;
            searchTemplate_.reset();
            lastConnectError_.clear();
            // Failures in there are swallowed, so a broken search description does not fail a
            // connection that has already succeeded.
            co_await discoverSearchTemplate(feed);
            co_return true;
        } catch (const CancelledError&) {
            // Has to come before the general handler, which would count the cancellation as a
            // failed address and go on to the next.
            throw;
        } catch (const std::exception& error) {
            // The address as typed says most; a refused login says more and ends the tries.
            const bool refused = signedIn && cloudErrorKind(error) == CloudErrorKind::loginRefused;
            if (lastConnectError_.isEmpty() || refused) {
                lastConnectError_ = connectFailureText(error);
            }
            // A host that took the connection and said nothing says nothing to the next
            // path either: one wait, not one per candidate.
            const auto* http = dynamic_cast<const CloudHttpError*>(&error);
            const bool silent = http && http->transport() == CloudHttpError::Transport::ConnectionTimeout;
            if (refused || silent) {
                break;
            }
        }
    }
    co_return false;
}

// Expects a resolved address, as it is also the base for the links in the feed. Remembering a
// search template is a side effect that ensureSearchTemplate relies on. Failures to fetch or parse
// reach the caller.
QCoro::Task<OpdsFeed> OpdsService::fetchFeedAt(QString url, CancelToken token)
{
    requireConnected();
    CloudHttpRequest get = request("GET", url);
    get.maxBodyBytes = maxFeedBytes;
    get.cancelToken = token;
    const CloudHttpResponse response = co_await sendWaitingOutThrottling(*feeds_, std::move(get), retryTable);
    OpdsFeed feed = OpdsFeedReader::parseFeed(response.body, url);
    co_await discoverSearchTemplate(feed);
    co_return feed;
}

QCoro::Task<OpdsFeed> OpdsService::fetchFeed(QString feedUrlOrPath)
{
    OpdsFeed feed = co_await fetchFeedAt(resolveUrl(feedUrlOrPath));
    co_return feed;
}

QCoro::Task<OpdsFeed> OpdsService::fetchRootFeed()
{
    OpdsFeed feed = co_await fetchFeedAt(baseUrl_);
    co_return feed;
}

// Maps an entry to a book or a folder. An acquisition link decides for a book even when there is a
// navigation link as well; an entry with neither kind of address gives none and is left out of the
// listing.
std::optional<CloudFileInfo> OpdsService::entryToCloudFileInfo(const OpdsEntry& entry)
{
    std::optional<OpdsLink> navigation;
    for (const OpdsLink& link : entry.links) {
        // An acquisition link may have an Atom type and so pass as a navigation candidate; the
        // second test keeps it from becoming a folder.
        if (link.isNavigationCandidate() && !link.isAcquisitionLink()) {
            navigation = link;
            break;
        }
    }
    const std::optional<OpdsLink> acquisition = entry.acquisitionLink();
    const bool folder = !acquisition && navigation && !navigation->href.isEmpty();
    const QString path = folder ? navigation->href : acquisition ? acquisition->href : QString();
    if (path.isEmpty()) {
        return std::nullopt;
    }
    CloudFileInfo info;
    // The format is the acquisition link's, never the title's: "Dr. No" or "Vol. 3" is a
    // title, not a file name with an extension.
    const QString extension = QLatin1Char('.') + entry.fileExtension();
    // The ending is added only where it is missing: "Dune" becomes "Dune.epub", while "Dune.EPUB"
    // stays. Folders keep their title.
    info.name = folder || entry.title.endsWith(extension, Qt::CaseInsensitive) ? entry.title : entry.title + extension;
    info.path = path;
    info.isFolder = folder;
    // For a non-folder the path came from the acquisition link, so that optional is set here. A
    // size of 0 also stands for one the catalogue did not state.
    info.size = !folder && acquisition->length ? *acquisition->length : 0;
    info.modifiedTime = entry.updated;
    info.title = entry.title;
    info.author = entry.author;
    info.summary = entry.summary;
    info.coverUrl = entry.coverUrl().value_or(QString());
    return info;
}

// Collects the entries of a feed and its following pages. onBatch, if given, receives each page's
// new records as they arrive, and the full list is still returned at the end.
QCoro::Task<QList<CloudFileInfo>> OpdsService::listFeedPages(QString path, CancelToken token, ListingBatch onBatch)
{
    QList<CloudFileInfo> records;
    // visited holds page addresses and stops a paging loop; seen holds record paths and drops
    // entries repeated on later pages, with the first one kept.
    QSet<QString> visited;
    QSet<QString> seen;
    std::optional<QString> next = path;
    int pages = 0;
    while (next && !next->isEmpty()) {
        const QString url = resolveUrl(*next);
        // Compared after resolving, so a relative and an absolute spelling of the same page count
        // as one. A loop ends the listing quietly with what was collected.
        if (visited.contains(url)) {
            break;
        }
        // Too many pages is an error and not a shortened list, so a caller does not take a part
        // for the whole.
        if (++pages > maxPages) {
            throw FormatError(QStringLiteral("OPDS catalogue has too many pages"));
        }
        visited.insert(url);
        const OpdsFeed feed = co_await fetchFeedAt(url, token);
        const qsizetype pageStart = records.size();
        for (const OpdsEntry& entry : feed.entries) {
            std::optional<CloudFileInfo> record = entryToCloudFileInfo(entry);
            if (record && !seen.contains(record->path)) {
                seen.insert(record->path);
                records.append(std::move(*record));
            }
        }
        // A page that brought only repeats or unusable entries triggers no call.
        if (onBatch && records.size() > pageStart) {
            onBatch(records.mid(pageStart));
        }
        next = feed.nextPageUrl();
    }
    co_return records;
}

QCoro::Task<QList<CloudFileInfo>> OpdsService::listFiles(QString folderPath, CancelToken token)
{
    QList<CloudFileInfo> records = co_await listFeedPages(std::move(folderPath), token);
    co_return records;
}

QCoro::Task<QList<CloudFileInfo>> OpdsService::listFilesInBatches(QString folderPath, ListingBatch onBatch, CancelToken token)
{
    QList<CloudFileInfo> records = co_await listFeedPages(std::move(folderPath), token, std::move(onBatch));
    co_return records;
}

// An empty list means either that there are no entries or that the listing failed; only
// cancellation is passed on.
QCoro::Task<QStringList> OpdsService::getFileNameList(QString folderPath, CancelToken token)
{
    QStringList names;
    try {
        const QList<CloudFileInfo> records = co_await listFiles(std::move(folderPath), token);
        for (const CloudFileInfo& record : records) {
            names.append(record.name);
        }
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception&) {
        names.clear();
    }
    co_return names;
}

// Learns the size by asking for a single byte. An answer with "bytes 0-0/52431" gives 52431;
// without such a total the Content-Length is used. Failures of this probe are ignored in favour of
// the HEAD request, whose own failures reach the caller.
QCoro::Task<CloudFileInfo> OpdsService::getFileInfo(QString path, CancelToken token)
{
    requireConnected();
    const QString url = resolveUrl(path);
    std::optional<qint64> size;
    try {
        CloudHttpRequest probe = request("GET", url);
        probe.cancelToken = token;
        probe.headers.append({QByteArray("Range"), QByteArray("bytes=0-0")});
        // A server that ignores the Range header sends the whole file, so the answer is bounded at
        // 256 MiB. Going over it counts as a failed probe.
        probe.maxBodyBytes = qint64(256) << 20;
        const CloudHttpResponse response = co_await ranges_->send(std::move(probe));
        static const QRegularExpression total(QStringLiteral("/(\\d+)$"));
        const QRegularExpressionMatch match = total.match(QString::fromLatin1(response.header("content-range")).trimmed());
        size = match.hasMatch() ? opdsInteger(match.captured(1).toLatin1()) : opdsInteger(response.header("content-length"));
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception&) {
        // the HEAD below
    }
    if (!size) {
        // Its 404 or 410 is the notFound of a book gone from the catalogue.
        CloudHttpRequest head = request("HEAD", url);
        head.acceptStatus = [](int status) { return status < 400; };
        head.cancelToken = token;
        const CloudHttpResponse response = co_await feeds_->send(std::move(head));
        size = opdsInteger(response.header("content-length"));
    }
    CloudFileInfo info;
    // The last path segment, so "/get/epub/12" is named "12". The title is known only from a feed
    // entry.
    info.name = path.section(QLatin1Char('/'), -1);
    info.path = path;
    info.size = size.value_or(0);
    co_return info;
}

// Only 404 and 410 mean that the book is gone. A 405 from a server that does not support HEAD
// still gives true, and a failure without any status is thrown.
QCoro::Task<bool> OpdsService::checkFileExist(QString path, CancelToken token)
{
    requireConnected();
    try {
        co_await feeds_->send(request("HEAD", resolveUrl(path)));
        co_return true;
    } catch (const CloudHttpError& error) {
        if (error.status() == 404 || error.status() == 410) {
            co_return false;
        }
        // A server that answered (a refused HEAD, an error page) still holds the book; one
        // that cannot be reached says nothing about it.
        if (!error.status()) {
            throw;
        }
        co_return true;
    }
}

QCoro::Task<> OpdsService::createFolder(QString, CancelToken token)
{
    throw UnsupportedError(QStringLiteral("OPDS does not support folder creation"));
    // Not reached, but it makes the function a coroutine: the exception is then held in the task
    // and appears when it is awaited, not at the call. The three other refused operations do the
    // same.
    co_return;
}

QCoro::Task<> OpdsService::uploadFile(QString, QString, CancelToken, Progress)
{
    throw UnsupportedError(QStringLiteral("OPDS does not support file upload"));
    co_return;
}

QCoro::Task<> OpdsService::deleteFile(QString, CancelToken token)
{
    throw UnsupportedError(QStringLiteral("OPDS does not support file deletion"));
    co_return;
}

QCoro::Task<> OpdsService::renameFile(QString, QString, CancelToken token)
{
    throw UnsupportedError(QStringLiteral("OPDS does not support file renaming"));
    co_return;
}

QCoro::Task<> OpdsService::downloadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress)
{
    requireConnected();
    CloudHttpRequest download = request("GET", resolveUrl(remotePath));
    // The folder has to exist before the response is written straight to localPath.
    QDir().mkpath(QFileInfo(localPath).absolutePath());
    download.responseFile = localPath;
    download.cancelToken = std::move(token);
    download.onReceiveProgress = std::move(onProgress);
    co_await ranges_->send(std::move(download));
}

// Keeps the whole file in memory, unlike downloadFile, which has the client write it to disk.
QCoro::Task<QByteArray> OpdsService::downloadFileToBytes(QString path, CancelToken token)
{
    requireConnected();
    CloudHttpRequest whole = request("GET", resolveUrl(path));
    whole.cancelToken = token;
    const CloudHttpResponse response = co_await ranges_->send(std::move(whole));
    QByteArray received = response.body;
    co_return received;
}

// Reads the bytes from start to end, both included. Timeouts, server errors and empty answers are
// tried up to three times in all; other failures end the read at once.
QCoro::Task<QByteArray> OpdsService::readFileRange(QString remotePath, qint64 start, qint64 end, CancelToken token)
{
    requireConnected();
    const QString url = resolveUrl(remotePath);
    // Both ends count: 0 to 99 is 100 bytes.
    const qint64 expected = end - start + 1;
    for (int attempt = 1;; ++attempt) {
        // Checked in each round, so a cancellation between two attempts does not start another
        // request.
        if (token.isCancelled()) {
            throw CancelledError(QStringLiteral("Cloud transfer cancelled: ") + CloudHttpClient::describe(QUrl(url)));
        }
        CloudHttpRequest range = request("GET", url);
        range.headers.append({"Range", QStringLiteral("bytes=%1-%2").arg(start).arg(end).toLatin1()});
        range.cancelToken = token;
        CloudHttpResponse response;
        try {
            // Waiting out a throttling server happens inside this call and does not use up
            // attempts of the loop.
            response = co_await sendWaitingOutThrottling(*ranges_, std::move(range), retryTable);
        } catch (const CloudHttpError& error) {
            // Status 500 and above may pass on a second try, as may the two timeouts. A 404 or a
            // refused login is rethrown immediately.
            const bool transient = error.transport() == CloudHttpError::Transport::ConnectionTimeout ||
                                   error.transport() == CloudHttpError::Transport::ReceiveTimeout ||
                                   (error.status() && *error.status() >= 500);
            if (!transient || attempt >= 3) {
                throw;
            }
            continue;
        }
        if (!response.body.isEmpty()) {
            // Counted over the header list, because a lookup by name would not show that there are
            // two. With conflicting types the check for catalogue pages below could not be relied
            // on.
            int types = 0;
            QByteArray contentType;
            for (const auto& [name, value] : response.headers) {
                if (name.compare("content-type", Qt::CaseInsensitive) == 0) {
                    ++types;
                    contentType = value;
                }
            }
            if (types > 1) {
                throw CloudHttpError(CloudHttpError::Transport::Unknown,
                                     QStringLiteral("OPDS server sent more than one content type: ") +
                                         CloudHttpClient::describe(QUrl(url)))
                    .withKind(CloudErrorKind::damagedAnswer);
            }
            // A full answer in XML or HTML is a catalogue or error page, and passing it on would
            // mix its text into the book. A 206 is taken as file bytes whatever its type.
            if (response.status == 200 &&
                (contentType.contains("xml") || contentType.contains("html") || contentType.contains("atom"))) {
                throw CloudHttpError(CloudHttpError::Transport::BadResponse,
                                     QStringLiteral("OPDS server returned catalog XML instead of file bytes. URL=") +
                                         CloudHttpClient::describe(QUrl(url)),
                                     200)
                    .withKind(CloudErrorKind::damagedAnswer);
            }
            // The server ignored the range and sent the file from its beginning, so the part is
            // cut out here. For 1000 to 1999, 1000 bytes are expected; a body of 50000 exceeds
            // 2000, and the 1000 bytes from offset 1000 are returned.
            if (response.status == 200 && expected > 0 && response.body.size() > 2 * expected) {
                if (start >= response.body.size()) {
                    throw CloudHttpError(CloudHttpError::Transport::BadResponse,
                                         QStringLiteral("OPDS server returned 200 but range exceeds file size"), 200)
                        .withKind(CloudErrorKind::damagedAnswer);
                }
                // Limits the cut to what exists: 49500 to 50999 of a 50000-byte body stops at
                // 50000 and gives 500 bytes.
                const qint64 stop = std::min<qint64>(end + 1, response.body.size());
                co_return response.body.mid(start, stop - start);
            }
            QByteArray received = response.body;
            co_return received;
        }
        // An empty body goes round the loop again and shares the attempt count with the failed
        // requests above.
        if (attempt >= 3) {
            throw CloudHttpError(CloudHttpError::Transport::BadResponse, QStringLiteral("OPDS Range request returned empty data"),
                                 response.status)
                .withKind(CloudErrorKind::damagedAnswer);
        }
    }
}

// A cover is optional, so a missing connection, a failed request and an empty answer all give none
// instead of an exception.
QCoro::Task<std::optional<QByteArray>> OpdsService::fetchCoverBytes(QString coverUrl, CancelToken token)
{
    try {
        requireConnected();
        CloudHttpRequest cover = request("GET", resolveUrl(coverUrl));
        cover.cancelToken = std::move(token);
        cover.maxBodyBytes = maxFeedBytes;
        const CloudHttpResponse response = co_await ranges_->send(std::move(cover));
        if (response.body.isEmpty()) {
            co_return std::nullopt;
        }
        QByteArray received = response.body;
        co_return received;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// Search: the first template found in a feed's search links is kept for good.

QCoro::Task<> OpdsService::discoverSearchTemplate(OpdsFeed feed)
{
    // Leaves at once when a template is known, so later feeds cost no further description
    // requests.
    if (searchTemplate_) {
        co_return;
    }
    for (const OpdsLink& link : feed.links) {
        std::optional<QString> found;
        try {
            found = co_await resolveSearchTemplate(link);
        } catch (const std::exception&) {
            // A description that cannot be fetched or read only rules out its own link; the next
            // one is still tried.
            found.reset();
        }
        // Tested again because another call may have set the template while this one was
        // suspended, and the earlier find is to stay.
        if (found && !searchTemplate_) {
            searchTemplate_ = found;
        }
        if (searchTemplate_) {
            co_return;
        }
    }
}

// Gives the template behind a search link, either by fetching its description document or by
// taking the href itself when that already contains placeholders.
QCoro::Task<std::optional<QString>> OpdsService::resolveSearchTemplate(OpdsLink link)
{
    if (!link.isSearchLink()) {
        co_return std::nullopt;
    }
    const QString type = link.normalizedType();
    if (type.contains(QLatin1String("opensearchdescription+xml"))) {
        std::optional<QString> described = co_await fetchOpenSearchTemplate(link.href);
        co_return described;
    }
    // The brace is left unclosed in the test so that "{searchTerms?}" matches as well. It comes
    // before the type check, so such an href is accepted with any type.
    if (link.href.contains(QLatin1String("{searchTerms"))) {
        QString templateHref = link.href;
        co_return templateHref;
    }
    if (!type.isEmpty() && !type.contains(QLatin1String("atom+xml")) && !type.contains(QLatin1String("application/xml"))) {
        co_return std::nullopt;
    }
    // For an untyped, Atom or XML link another placeholder is enough. Without a brace there is
    // nowhere to put the query, so the link is no use as a template.
    if (link.href.contains(QLatin1Char('{'))) {
        QString templateHref = link.href;
        co_return templateHref;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> OpdsService::fetchOpenSearchTemplate(QString href)
{
    requireConnected();
    const QString url = resolveUrl(href);
    CloudHttpRequest get = request("GET", url);
    get.maxBodyBytes = maxFeedBytes;
    const CloudHttpResponse response = co_await feeds_->send(std::move(get));
    // A relative template is resolved against the description's own address, not against the feed
    // that linked to it.
    co_return OpdsFeedReader::openSearchTemplate(response.body, url);
}

QCoro::Task<std::optional<QString>> OpdsService::ensureSearchTemplate()
{
    if (!searchTemplate_) {
        try {
            // The feed itself is not used; fetching it lets discoverSearchTemplate set the member
            // read below. If the root offers no template, nothing is remembered and the next
            // search asks again.
            co_await fetchRootFeed();
        } catch (const std::exception&) {
            // no template then
        }
    }
    const std::optional<QString> found = searchTemplate_;
    co_return found;
}

// A blank query and a catalogue without search both give an empty list, not an error. Failures
// while fetching the result pages do reach the caller.
QCoro::Task<QList<CloudFileInfo>> OpdsService::searchFiles(QString query, CancelToken token)
{
    QList<CloudFileInfo> records;
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty()) {
        co_return records;
    }
    const std::optional<QString> found = co_await ensureSearchTemplate();
    if (!found) {
        co_return records;
    }
    // A filled template is the address of an ordinary feed, so results get the same paging, repeat
    // check and page limit as a folder.
    records = co_await listFeedPages(OpdsFeedReader::buildSearchUrl(*found, trimmed), token);
    co_return records;
}

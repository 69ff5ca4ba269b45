/*
 * Serves a folder on disk through the cloud interface by turning virtual paths into real ones
 * before it lists, reads, copies or deletes. connect stores the root and has to come first: until
 * then resolvedRoot throws StateError. Each disk operation then goes through resolvePath, which
 * folds the text, puts the cached canonical root in front and checks the result, while
 * normalizeVirtualPath builds the paths handed back to callers. The methods are coroutines, but
 * their disk work runs synchronously, so a slow disk holds up the calling thread.
 */
#include "app/service/cloud/local_folder_service.h"

#include "app/service/cloud/connect_failure_text.h"

#include "app/service/cloud/cloud_transfer.h"
#include "platform/file_system_error.h"
#include "platform/tarvo_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace {

// Kept as a function-local static so that it is built on first use, whatever the order in which
// other statics are initialised. The whole process shares this one picker.
LocalFolderService::FolderPicker& folderPicker()
{
    static LocalFolderService::FolderPicker picker;
    return picker;
}

// "." and ".." folded with POSIX rules on a relative path; a ".." that climbs above the
// start stays at the front.
QString foldSegments(const QString& relative)
{
    QStringList kept;
    int climbs = 0;
    for (const QString& segment : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (segment == QLatin1String(".")) {
            continue;
        }
        if (segment == QLatin1String("..")) {
            // With nothing left to remove, the climb is counted: "a/../../b" keeps "a", drops it,
            // counts one climb and ends as "../b".
            if (kept.isEmpty()) {
                ++climbs;
            } else {
                kept.removeLast();
            }
            continue;
        }
        kept.append(segment);
    }
    QStringList all;
    for (int i = 0; i < climbs; ++i) {
        all.append(QStringLiteral(".."));
    }
    all.append(kept);
    // Nothing left means the start folder itself. Both callers compare with ".", so this value
    // must not change alone.
    return all.isEmpty() ? QStringLiteral(".") : all.join(QLatin1Char('/'));
}

// A plain prefix test would take "/data/books2" as inside "/data/books", hence the separator. A
// root that already ends in "/" gets no second one, or nothing would match under "/".
bool isInside(const QString& path, const QString& root)
{
    return path == root || path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

ArgumentError escapes()
{
    return ArgumentError(QStringLiteral("Path escapes the mounted folder"));
}

UnsupportedError refusal(const char* operation)
{
    return UnsupportedError(QStringLiteral("Local folder mount does not support ") + QLatin1String(operation));
}

// What a failed read of `resolved` means: nothing there, a folder there, or another cause.
CloudErrorKind missingKind(const QString& resolved)
{
    const QFileInfo there(resolved);
    if (there.isDir()) {
        return CloudErrorKind::isFolder;
    }
    return there.exists() ? CloudErrorKind::other : CloudErrorKind::notFound;
}

// Name and path come from the caller because `file` describes the real location on disk, while the
// record must carry the virtual one. Folders report size 0.
CloudFileInfo infoOf(const QFileInfo& file, QString name, QString path)
{
    CloudFileInfo info;
    info.name = std::move(name);
    info.path = std::move(path);
    info.isFolder = file.isDir();
    info.size = file.isDir() ? 0 : file.size();
    info.modifiedTime = file.lastModified();
    return info;
}

} // namespace

// Throws FormatError when "rootUri" is missing, empty or not convertible to text. A missing "name"
// is accepted and becomes an empty string.
LocalFolderSelection LocalFolderSelection::fromMap(const QVariantMap& map)
{
    if (!map.value(QStringLiteral("rootUri")).canConvert<QString>() || map.value(QStringLiteral("rootUri")).toString().isEmpty()) {
        throw FormatError(QStringLiteral("Local folder selection without rootUri"));
    }
    return {map.value(QStringLiteral("rootUri")).toString(), map.value(QStringLiteral("name")).toString()};
}

void LocalFolderService::setFolderPicker(FolderPicker picker)
{
    folderPicker() = std::move(picker);
}

// Gives none when the user cancels and also when the chosen folder cannot be resolved, since
// canonicalPath is then empty. The canonical form gives one folder the same identity whether it
// was chosen directly or through a link. Without an installed picker the task fails with
// StateError.
QCoro::Task<std::optional<LocalFolderSelection>> LocalFolderService::pickFolder()
{
    const FolderPicker& picker = folderPicker();
    if (!picker) {
        throw StateError(QStringLiteral("No folder picker in this session"));
    }
    const std::optional<QString> chosen = picker();
    if (!chosen || chosen->isEmpty()) {
        co_return std::nullopt;
    }
    const QDir folder(*chosen);
    const QString canonical = folder.canonicalPath();
    if (canonical.isEmpty()) {
        co_return std::nullopt;
    }
    co_return LocalFolderSelection{canonical, QDir(canonical).dirName()};
}

// Works on text alone: "\a\.\b/" becomes "/a/b", and both "" and "/" become "/". A path that
// climbs keeps its "..", as in "/../x", so the listing and file info code calls resolvePath first,
// which refuses such a path.
QString LocalFolderService::normalizeVirtualPath(const QString& path)
{
    QString slashed = path;
    slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString folded = foldSegments(slashed);
    if (folded == QLatin1String(".")) {
        return QStringLiteral("/");
    }
    return folded.startsWith(QLatin1Char('/')) ? folded : QLatin1Char('/') + folded;
}

// The canonical root is cached together with the rootUri_ it was made from, so a new connect to
// another folder resolves again without an explicit reset. A failed resolution clears both fields
// and throws. The returned reference points at the member and changes with it.
const QString& LocalFolderService::resolvedRoot()
{
    if (rootUri_.isEmpty()) {
        throw StateError(QStringLiteral("Local folder mount is not connected"));
    }
    if (resolvedFor_ == rootUri_ && !resolvedRoot_.isEmpty()) {
        return resolvedRoot_;
    }
    const QFileInfo root(rootUri_);
    const QString canonical = root.canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo(canonical).isDir()) {
        resolvedFor_.clear();
        resolvedRoot_.clear();
        throw StateError(QStringLiteral("Unable to resolve local folder mount"));
    }
    resolvedFor_ = rootUri_;
    resolvedRoot_ = canonical;
    return resolvedRoot_;
}

// Two checks are needed: the text check stops paths that climb, the canonical check stops links
// that lead out. An existing target comes back in canonical form, a missing one as the joined
// path, so that callers can report it as not found.
QString LocalFolderService::resolvePath(const QString& virtualPath)
{
    QString slashed = virtualPath;
    slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (slashed.startsWith(QLatin1Char('/'))) {
        slashed.remove(0, 1);
    }
    const QString relative = foldSegments(slashed);
    // The slash in "../" matters: a file called "..notes" is an ordinary name and passes.
    if (relative == QLatin1String("..") || relative.startsWith(QLatin1String("../"))) {
        throw escapes(); // refused before the disk is touched
    }
    const QString& root = resolvedRoot();
    const QString joined = relative == QLatin1String(".") ? root : QDir::cleanPath(root + QLatin1Char('/') + relative);
    if (!isInside(joined, root)) {
        throw escapes();
    }
    // A link inside the root may point anywhere: what it leads to must be inside too.
    const QString canonical = QFileInfo(joined).canonicalFilePath();
    if (canonical.isEmpty()) {
        return joined; // nothing there (or a dangling link): every read fails on it
    }
    // With root "/data", a link "/data/out" to "/etc" passes the text check but resolves to "/etc"
    // and is refused here.
    if (!isInside(canonical, root)) {
        throw escapes();
    }
    return canonical;
}

QCoro::Task<bool> LocalFolderService::connect(QString rootUri, QString, QString)
{
    if (rootUri.isEmpty()) {
        co_return false;
    }
    // Stored before the check because checkFileExist reads it through resolvedRoot. It stays set
    // when the check fails.
    rootUri_ = rootUri;
    lastConnectError_.clear();
    try {
        const bool exists = co_await checkFileExist(QStringLiteral("/"));
        // Reached with false when the root was resolved earlier and has since gone. A root that
        // cannot be resolved at all throws instead and gets its text in the catch below.
        if (!exists) {
            lastConnectError_ = QStringLiteral("The folder does not exist");
        }
        co_return exists;
    } catch (const std::exception& error) {
        lastConnectError_ = connectFailureText(error);
    }
    co_return false;
}

QList<CloudFileInfo> LocalFolderService::listSync(const QString& folderPath)
{
    const QString folder = resolvePath(folderPath);
    const QDir dir(folder);
    if (!QFileInfo(folder).isDir()) {
        throw FileSystemError(QStringLiteral("Cannot list the folder"), folder, {},
                              QFileInfo::exists(folder) ? CloudErrorKind::other : CloudErrorKind::notFound);
    }
    // Comes after resolvePath, so folderPath is known not to climb. The root is already "/" and
    // takes no further slash; "/a" gives the prefix "/a/".
    const QString base = normalizeVirtualPath(folderPath);
    const QString prefix = base == QLatin1String("/") ? base : base + QLatin1Char('/');
    QList<CloudFileInfo> entries;
    const QFileInfoList listed =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QFileInfo& entry : listed) {
        // isFile and isDir follow links, so links need their own test. Leaving them out also keeps
        // searchFiles from walking in circles. Sockets, pipes and devices are dropped too.
        if (entry.isSymLink() || (!entry.isFile() && !entry.isDir())) {
            continue;
        }
        entries.append(infoOf(entry, entry.fileName(), prefix + entry.fileName()));
    }
    return entries;
}

QCoro::Task<QList<CloudFileInfo>> LocalFolderService::listFiles(QString folderPath)
{
    co_return listSync(folderPath);
}

QCoro::Task<CloudFileInfo> LocalFolderService::getFileInfo(QString path)
{
    const QString resolved = resolvePath(path);
    const QFileInfo file(resolved);
    if (!file.isFile() && !file.isDir()) {
        throw FileSystemError(QStringLiteral("Local mount target does not exist"), resolved, {},
                              CloudErrorKind::notFound);
    }
    const QString virtualPath = normalizeVirtualPath(path);
    // The name is taken from the virtual path, so a link "latest" to "v3" is still called
    // "latest". The root has no last segment and uses the real folder's name.
    const QString name = virtualPath == QLatin1String("/") ? QFileInfo(resolvedRoot()).fileName()
                                                           : virtualPath.mid(virtualPath.lastIndexOf(QLatin1Char('/')) + 1);
    co_return infoOf(file, name, virtualPath);
}

// False means only that nothing is there. A path that leads outside, or a mount without a root,
// throws.
QCoro::Task<bool> LocalFolderService::checkFileExist(QString path)
{
    co_return QFileInfo::exists(resolvePath(path));
}

QCoro::Task<> LocalFolderService::createFolder(QString)
{
    throw refusal("createFolder");
    // Never reached, but it makes the function a coroutine, so the exception is kept in the task
    // and appears when it is awaited, not at the call. The two refusals below work the same way.
    co_return;
}

QCoro::Task<> LocalFolderService::uploadFile(QString, QString, CancelToken, Progress)
{
    throw refusal("upload");
    co_return;
}

QCoro::Task<> LocalFolderService::renameFile(QString, QString)
{
    throw refusal("rename");
    co_return;
}

// Cancelling ends the task normally, without an error and without moving anything to localPath.
// The token is read before and after the copy, not during it, and progress is reported once, at
// the end.
QCoro::Task<> LocalFolderService::downloadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress)
{
    if (token.isCancelled()) {
        co_return;
    }
    const QString source = resolvePath(remotePath);
    const QFileInfo described(source);
    const qint64 size = described.isFile() ? described.size() : 0;
    // Copied beside the target and moved over it, so a failed copy leaves no half file.
    PartialDownload download(localPath, QStringLiteral(".tarvo-download-"));
    QFile input(source);
    if (!described.isFile() || !input.copy(download.filePath())) {
        throw FileSystemError(QStringLiteral("Cannot copy the file"), source, input.errorString(), missingKind(source));
    }
    if (token.isCancelled()) {
        co_return;
    }
    download.moveIntoPlace(QStringLiteral("Cannot move the copied file into place"));
    if (onProgress) {
        onProgress(size, size);
    }
}

QCoro::Task<QByteArray> LocalFolderService::downloadFileToBytes(QString path)
{
    const QString resolved = resolvePath(path);
    QFile file(resolved);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Cannot read the file"), resolved, file.errorString(), missingKind(resolved));
    }
    co_return file.readAll();
}

QCoro::Task<QByteArray> LocalFolderService::readFileRange(QString remotePath, qint64 start, qint64 end)
{
    // Passing a token explicitly selects the overload below, which does the reading.
    QByteArray bytes = co_await readFileRange(remotePath, start, end, CancelToken());
    co_return bytes;
}

// Both ends are inclusive. In a 15-byte file, 10 to 19 asks for 10 bytes and gets min(10, 5) = 5.
// A reversed range, a start at or past the end and a cancelled token all give empty bytes; a
// negative start throws RangeError unless the range is reversed, since that test comes first.
QCoro::Task<QByteArray> LocalFolderService::readFileRange(QString remotePath, qint64 start, qint64 end, CancelToken token)
{
    if (end < start || token.isCancelled()) {
        co_return QByteArray();
    }
    if (start < 0) {
        throw RangeError(QStringLiteral("Invalid range start"));
    }
    const QString resolved = resolvePath(remotePath);
    QFile file(resolved); // closed by its destructor on every way out
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Cannot read the file"), resolved, file.errorString(), missingKind(resolved));
    }
    const qint64 length = file.size();
    if (start >= length || !file.seek(start)) {
        co_return QByteArray();
    }
    const qint64 wanted = std::min(end - start + 1, length - start);
    QByteArray bytes = file.read(wanted);
    if (token.isCancelled()) {
        co_return QByteArray();
    }
    co_return bytes;
}

// rmdir removes only an empty folder, so one with contents is left as it is and the call throws.
QCoro::Task<> LocalFolderService::deleteFile(QString path)
{
    const QString resolved = resolvePath(path);
    const QFileInfo target(resolved);
    if (target.isFile()) {
        QFile file(resolved);
        if (!file.remove()) {
            throw FileSystemError(QStringLiteral("Cannot delete the file"), resolved, file.errorString());
        }
        co_return;
    }
    if (target.isDir()) {
        if (::rmdir(QFile::encodeName(resolved).constData()) != 0) {
            // Saved at once, because building the exception's strings may change errno.
            const int error = errno;
            throw FileSystemError(QStringLiteral("Cannot delete the folder"), resolved, QString::fromLocal8Bit(std::strerror(error)));
        }
        co_return;
    }
    throw FileSystemError(QStringLiteral("Local mount target does not exist"), resolved, {}, CloudErrorKind::notFound);
}

// Matches names without regard to case, folders included: "rep" finds "Annual REPORT.pdf". A blank
// query finds nothing. The root is listed outside the try, so a failure there fails the whole
// search.
QCoro::Task<QList<CloudFileInfo>> LocalFolderService::searchFiles(QString query)
{
    const QString needle = query.trimmed().toLower();
    QList<CloudFileInfo> found;
    if (needle.isEmpty()) {
        co_return found;
    }
    // Depth first with a stack of open folders: each frame is a listing and the next entry.
    struct Frame {
        QList<CloudFileInfo> entries;
        qsizetype next = 0;
        int depth = 0;
    };
    QList<Frame> stack;
    stack.append({listSync(QStringLiteral("/")), 0, 0});
    while (!stack.isEmpty() && found.size() < searchLimit) {
        Frame& frame = stack.last();
        if (frame.next >= frame.entries.size()) {
            stack.removeLast();
            continue;
        }
        // Entry and depth are copied, and next moved on, before the append below, which may
        // reallocate the stack and leave `frame` dangling.
        const CloudFileInfo entry = frame.entries.at(frame.next++);
        const int depth = frame.depth;
        if (entry.name.toLower().contains(needle)) {
            found.append(entry);
            if (found.size() >= searchLimit) {
                break;
            }
        }
        // The root's listing has depth 0, so folders down to searchDepth levels below it are
        // opened.
        if (entry.isFolder && depth + 1 <= searchDepth) {
            try {
                stack.append({listSync(entry.path), 0, depth + 1});
            } catch (const TarvoError&) {
                // An unreadable folder is left out of the search, not the whole search.
            }
        }
    }
    co_return found;
}

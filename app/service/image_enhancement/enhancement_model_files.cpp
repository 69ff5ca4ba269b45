/*
 * Turns packaged model assets into verified files on disk and shares each preparation between
 * callers. prepare() looks in a map keyed by method and, if nothing is there, starts a worker job:
 * the calling thread resolves the asset paths, and the worker checks, copies and answers with the
 * resulting paths. Callers wait through awaitPrepared(), which drops a failed entry so that a
 * later call starts again. The map, the serial counter and the asset root are plain statics
 * without a lock, so the functions using them belong on one thread.
 */
#include "app/service/image_enhancement/enhancement_model_files.h"

#include "platform/app_paths.h"
#include "platform/file_system_error.h"
#include "platform/shared_future.h"
#include "platform/tarvo_error.h"
#include "platform/worker_thread.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>

namespace {

// The name serves as the path below the asset root, as the request key under which the worker
// finds the full path, and as the name reported in errors.
struct ModelAsset {
    const char* name;
};

constexpr ModelAsset acnetAsset{"assets/models/acnet/acnet_hdn0_2x.onnx"};
constexpr ModelAsset waifu2xAsset{"assets/models/waifu2x/upconv_7_art_scale2.onnx"};
constexpr ModelAsset waifu2xFloatAsset{"assets/models/waifu2x/upconv_7_art_scale2_float.onnx"};

QString& assetRootSetting()
{
    static QString root;
    return root;
}

// The serial tells one preparation from a later one for the same method.
struct PreparedModel {
    quint64 serial = 0;
    SharedFuture<EnhancementModelFiles> files;
};

QHash<int, PreparedModel>& preparedModels()
{
    static QHash<int, PreparedModel> prepared;
    return prepared;
}

// Sharpen yields an empty list, which is why missingAsset() finds nothing missing for it.
QList<const ModelAsset*> assetsOf(ImageEnhancementMethod method)
{
    switch (method) {
    case ImageEnhancementMethod::acnet:
        return {&acnetAsset};
    case ImageEnhancementMethod::waifu2x:
        return {&waifu2xAsset, &waifu2xFloatAsset};
    case ImageEnhancementMethod::sharpen:
        break;
    }
    return {};
}

QString assetPath(const ModelAsset& asset)
{
    return EnhancementModelFiles::assetRoot() + QLatin1Char('/') + QLatin1String(asset.name);
}

// The expected digest of an asset: written beside it as "<asset>.sha256" (sha256sum's
// format) by whoever packages the weights.
std::optional<QByteArray> expectedDigest(const QString& path)
{
    QFile file(path + QStringLiteral(".sha256"));
    // An absent checksum file gives none, which extractModel() reports as a missing model; one
    // that opens but does not start with a digest is a format error.
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // Lower case matters: toHex() gives lower case and the digests are compared byte by byte.
    const QByteArray digest = file.read(64).toLower();
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    if (!hex.match(QString::fromLatin1(digest)).hasMatch()) {
        throw FormatError(QStringLiteral("Enhancement model checksum unreadable"), file.fileName());
    }
    return digest;
}

// A file that cannot be opened gives an empty result, which never equals a 64-digit digest, so
// extractModel() writes the copy anew.
QByteArray fileDigest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// The copy is named after its digest, so changed weights get a new file name, and with it a new
// hardware probe key, while unchanged ones are reused.
QString extractModel(const QString& folder, const ModelAsset& asset, const QString& path)
{
    const auto digest = expectedDigest(path);
    if (!digest || !QFile::exists(path)) {
        throw EnhancementModelMissing(QLatin1String(asset.name));
    }
    const QString target = folder + QLatin1Char('/') + QString::fromLatin1(*digest) + QStringLiteral(".onnx");
    // Hashing the existing copy catches one that was cut short or altered; it is then replaced
    // below.
    if (QFile::exists(target) && fileDigest(target) == *digest) {
        return target;
    }
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Cannot read enhancement model"), source.fileName(), source.errorString());
    }
    const QByteArray bytes = source.readAll();
    // Checked before anything is written, so mismatching bytes never reach the folder.
    if (QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() != *digest) {
        throw FormatError(QStringLiteral("Enhancement model checksum mismatch"), QLatin1String(asset.name));
    }
    // Written under a temporary name and renamed, so a write that stops halfway leaves no partial
    // file under the final name.
    const QString temporary = target + QStringLiteral(".tmp");
    QFile out(temporary);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size() || !out.flush()) {
        throw FileSystemError(QStringLiteral("Cannot write enhancement model"), temporary, out.errorString());
    }
    out.close();
    // QFile::rename does not overwrite, so an old target has to go first.
    QFile::remove(target);
    if (!QFile::rename(temporary, target)) {
        QFile::remove(temporary);
        throw FileSystemError(QStringLiteral("Cannot place enhancement model"), target, QString());
    }
    return target;
}

void prepareEntry(WorkerPort& port, WorkerMessage first)
{
    const QVariantMap request = first.toMap();
    const auto method = static_cast<ImageEnhancementMethod>(request.value(QStringLiteral("method")).toInt());
    const QString folder = request.value(QStringLiteral("folder")).toString();
    const auto extract = [&](const ModelAsset& asset) {
        return extractModel(folder, asset, request.value(QLatin1String(asset.name)).toString());
    };
    if (!QDir().mkpath(folder)) {
        throw FileSystemError(QStringLiteral("Cannot create the model folder"), folder, QString());
    }
    EnhancementModelFiles files;
    files.directory = folder;
    if (method == ImageEnhancementMethod::acnet) {
        files.modelPath = extract(acnetAsset);
        // One ACNet file fills both roles, which lets the engine use its CPU session as the
        // reference for the hardware.
        files.floatModelPath = files.modelPath;
    } else {
        files.modelPath = extract(waifu2xAsset);
        files.floatModelPath = extract(waifu2xFloatAsset);
    }
    port.send(files.toMessage());
}

// This is a coroutine, so the ArgumentError for sharpen surfaces when the task is awaited, not at
// the call.
QCoro::Task<EnhancementModelFiles> prepareModelFiles(ImageEnhancementMethod method)
{
    if (!isModelEnhancementMethod(method)) {
        throw ArgumentError(QStringLiteral("Sharpen needs no model"));
    }
    QVariantMap first{{QStringLiteral("method"), static_cast<int>(method)},
                      {QStringLiteral("folder"), EnhancementModelFiles::modelDirectory()}};
    // The asset root is read on this thread: the worker only sees the message.
    for (const ModelAsset* asset : assetsOf(method)) {
        first.insert(QLatin1String(asset->name), assetPath(*asset));
    }
    const QVariant answer = co_await runWorkerJob(&prepareEntry, QStringLiteral("enhancement-models"), first);
    co_return EnhancementModelFiles::fromMessage(answer.toMap());
}

// Takes the entry by value: the map may change while this coroutine is suspended, and a reference
// into it could dangle.
QCoro::Task<EnhancementModelFiles> awaitPrepared(ImageEnhancementMethod method, PreparedModel pending)
{
    try {
        EnhancementModelFiles files = co_await pending.files;
        co_return files;
    } catch (...) {
        auto& prepared = preparedModels();
        const auto found = prepared.constFind(static_cast<int>(method));
        // Two callers may wait on serial 1. When it fails, the first removes the entry and may
        // start serial 2; the second then finds 2, not 1, and leaves the new preparation alone.
        if (found != prepared.cend() && found.value().serial == pending.serial) {
            prepared.remove(static_cast<int>(method));
        }
        throw;
    }
}

} // namespace

// The text is kept in a member because what() returns a pointer into it. asset_ is declared before
// what_, so reason() already sees it filled.
EnhancementModelMissing::EnhancementModelMissing(QString asset)
    : asset_(std::move(asset)), what_(reason().toUtf8())
{
}

QString EnhancementModelMissing::reason() const
{
    return QStringLiteral("Enhancement model missing: ") + asset_;
}

QCoro::Task<EnhancementModelFiles> EnhancementModelFiles::prepare(ImageEnhancementMethod method)
{
    auto& prepared = preparedModels();
    auto found = prepared.find(static_cast<int>(method));
    // A successful entry stays in the map, so later calls give the same paths without looking at
    // the disk again.
    if (found == prepared.end()) {
        static quint64 serial = 0;
        found = prepared.insert(static_cast<int>(method), PreparedModel{++serial, share(prepareModelFiles(method))});
    }
    return awaitPrepared(method, found.value());
}

// An asset counts as present only with its checksum file beside it, as extractModel() demands.
// Contents are not checked here, so prepare() can still fail on a mismatch.
std::optional<QString> EnhancementModelFiles::missingAsset(ImageEnhancementMethod method)
{
    for (const ModelAsset* asset : assetsOf(method)) {
        if (!QFile::exists(assetPath(*asset)) || !QFile::exists(assetPath(*asset) + QStringLiteral(".sha256"))) {
            return QLatin1String(asset->name);
        }
    }
    return std::nullopt;
}

// `reason` is left untouched when nothing is missing.
ImageEnhancementMethod EnhancementModelFiles::effectiveMethod(ImageEnhancementMethod method, QString* reason)
{
    if (const auto missing = missingAsset(method)) {
        if (reason) {
            *reason = EnhancementModelMissing(*missing).reason();
        }
        return ImageEnhancementMethod::sharpen;
    }
    return method;
}

// Preparations already in the map keep the paths they were started with; forgetPrepared() makes
// the next prepare() use the new root.
void EnhancementModelFiles::setAssetRoot(const QString& root)
{
    assetRootSetting() = root;
}

QString EnhancementModelFiles::assetRoot()
{
    // The app's own assets are built in under ":/assets/".
    return assetRootSetting().isEmpty() ? QStringLiteral(":") : assetRootSetting();
}

QString EnhancementModelFiles::modelDirectory()
{
    return AppPaths::supportDir() + QStringLiteral("/image_enhancement_v1");
}

// Callers already waiting hold their own copy of the entry. The serial counter is not reset, so
// their late failure cannot remove a newer entry.
void EnhancementModelFiles::forgetPrepared()
{
    preparedModels().clear();
}

QVariantMap EnhancementModelFiles::toMessage() const
{
    return {{QStringLiteral("modelPath"), modelPath},
            {QStringLiteral("floatModelPath"), floatModelPath},
            {QStringLiteral("directory"), directory}};
}

// The values follow the order in which the fields are declared; an absent key becomes an empty
// string.
EnhancementModelFiles EnhancementModelFiles::fromMessage(const QVariantMap& message)
{
    return {message.value(QStringLiteral("modelPath")).toString(), message.value(QStringLiteral("floatModelPath")).toString(),
            message.value(QStringLiteral("directory")).toString()};
}

/*
 * Serves typed reads from a map in memory and gathers writes for an INI file. store() changes
 * values_ at once, notes the change in dirty_ and asks scheduleFlush() for a flush that the writes
 * of one loop turn share. flush() applies a pending clear first, then the noted changes, and
 * completes the shared future with the outcome. reload() goes the other way and rebuilds the map
 * from the file.
 */
#include "platform/preferences_store.h"

#include "platform/app_paths.h"
#include "platform/event_loop_context.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace {

// Values are written as "type:text" so a reload gives back exactly the type written;
// QSettings alone turns every INI value into a string and loses empty lists.
QString encode(const QVariant& value)
{
    // Matches exact type ids: a plain int would end up in the string branch, so integers must come
    // in as qint64.
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("b:true") : QStringLiteral("b:false");
    case QMetaType::LongLong:
        return QStringLiteral("i:") + QString::number(value.toLongLong());
    case QMetaType::Double:
        // Seventeen significant digits bring any finite double back unchanged; 0.1 is written as
        // "d:0.10000000000000001".
        return QStringLiteral("d:") + QString::number(value.toDouble(), 'g', 17);
    case QMetaType::QStringList:
        return QStringLiteral("l:")
            + QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(value.toStringList()))
                                    .toJson(QJsonDocument::Compact));
    default:
        return QStringLiteral("s:") + value.toString();
    }
}

std::optional<QVariant> decode(const QString& text)
{
    // "s:" alone is valid and decodes to an empty string; text without a one-letter tag and colon
    // gives nothing.
    if (text.size() < 2 || text.at(1) != QLatin1Char(':')) {
        return std::nullopt;
    }
    const QString body = text.mid(2);
    bool ok = false;
    switch (text.at(0).unicode()) {
    case 's':
        return QVariant(body);
    case 'b':
        if (body == QLatin1String("true") || body == QLatin1String("false")) {
            return QVariant(body == QLatin1String("true"));
        }
        return std::nullopt;
    case 'i': {
        const qint64 number = body.toLongLong(&ok);
        return ok ? std::optional<QVariant>(QVariant(number)) : std::nullopt;
    }
    case 'd': {
        const double number = body.toDouble(&ok);
        return ok ? std::optional<QVariant>(QVariant(number)) : std::nullopt;
    }
    case 'l': {
        const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8());
        // Text that fails to parse yields a null document, which is not an array either.
        if (!document.isArray()) {
            return std::nullopt;
        }
        QStringList list;
        for (const auto& entry : document.array()) {
            list << entry.toString();
        }
        return QVariant(list);
    }
    default:
        return std::nullopt;
    }
}

} // namespace

PreferencesStore::PreferencesStore(QString filePath) : filePath_(std::move(filePath))
{
    settings_ = std::make_unique<QSettings>(filePath_, QSettings::IniFormat);
    reload();
}

PreferencesStore::~PreferencesStore()
{
    flush();
}

QCoro::Task<std::shared_ptr<PreferencesStore>> PreferencesStore::open(QString filePath)
{
    if (filePath.isEmpty()) {
        filePath = AppPaths::preferencesFile();
    }
    // The constructor is private, so make_shared could not call it. Nothing is awaited here: the
    // file is read on the calling thread.
    co_return std::shared_ptr<PreferencesStore>(new PreferencesStore(std::move(filePath)));
}

void PreferencesStore::reload()
{
    // Picks up changes made to the file by others before the keys are listed. Writes still waiting
    // in dirty_ are dropped below, so call flush() first to keep them.
    settings_->sync();
    values_.clear();
    dirty_.clear();
    clearPending_ = false;
    const QStringList stored = settings_->allKeys();
    for (const QString& key : stored) {
        // An entry that does not decode is left out of memory but stays in the file until its key
        // is written or removed, or the store is cleared.
        if (auto decoded = decode(settings_->value(key).toString())) {
            values_.insert(key, *decoded);
        }
    }
}

std::optional<QString> PreferencesStore::getString(const QString& key) const
{
    auto it = values_.constFind(key);
    // The type is compared first because QVariant would convert: the integer 1 would otherwise
    // read as the text "1".
    if (it == values_.cend() || it->typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return it->toString();
}

std::optional<bool> PreferencesStore::getBool(const QString& key) const
{
    auto it = values_.constFind(key);
    if (it == values_.cend() || it->typeId() != QMetaType::Bool) {
        return std::nullopt;
    }
    return it->toBool();
}

std::optional<qint64> PreferencesStore::getInt(const QString& key) const
{
    auto it = values_.constFind(key);
    if (it == values_.cend() || it->typeId() != QMetaType::LongLong) {
        return std::nullopt;
    }
    return it->toLongLong();
}

std::optional<double> PreferencesStore::getDouble(const QString& key) const
{
    auto it = values_.constFind(key);
    // A number written with setInt() gives nothing here, even though it would convert.
    if (it == values_.cend() || it->typeId() != QMetaType::Double) {
        return std::nullopt;
    }
    return it->toDouble();
}

std::optional<QStringList> PreferencesStore::getStringList(const QString& key) const
{
    auto it = values_.constFind(key);
    if (it == values_.cend() || it->typeId() != QMetaType::QStringList) {
        return std::nullopt;
    }
    return it->toStringList();
}

QCoro::Task<bool> PreferencesStore::setString(const QString& key, const QString& value)
{
    return store(key, QVariant(value));
}

QCoro::Task<bool> PreferencesStore::setBool(const QString& key, bool value)
{
    return store(key, QVariant(value));
}

QCoro::Task<bool> PreferencesStore::setInt(const QString& key, qint64 value)
{
    return store(key, QVariant(value));
}

QCoro::Task<bool> PreferencesStore::setDouble(const QString& key, double value)
{
    // The value already held under the key stays as it was. This function is no coroutine, so a
    // small one called on the spot supplies the finished task.
    if (!std::isfinite(value)) {
        // An INI file cannot hold NaN or infinity in a form that reads back.
        return [](bool written) -> QCoro::Task<bool> { co_return written; }(false);
    }
    return store(key, QVariant(value));
}

QCoro::Task<bool> PreferencesStore::setStringList(const QString& key, const QStringList& value)
{
    return store(key, QVariant(value));
}

QCoro::Task<bool> PreferencesStore::remove(const QString& key)
{
    // An invalid QVariant tells store() to remove the key.
    return store(key, QVariant());
}

QCoro::Task<bool> PreferencesStore::clear()
{
    values_.clear();
    // Earlier changes are pointless once the file is emptied. Writes made after this call collect
    // in dirty_ again and survive the clear.
    dirty_.clear();
    clearPending_ = true;
    co_return co_await scheduleFlush();
}

// The key is a reference, which a coroutine does not copy into its frame, so it is used only
// before the co_await.
QCoro::Task<bool> PreferencesStore::store(const QString& key, QVariant value)
{
    if (value.isValid()) {
        values_.insert(key, value);
        dirty_.insert(key, value);
    } else {
        values_.remove(key);
        dirty_.insert(key, std::nullopt);
    }
    co_return co_await scheduleFlush();
}

SharedFuture<bool> PreferencesStore::scheduleFlush()
{
    // An engaged pendingFlush_ means a flush is already posted: three writes in one turn post one
    // flush and get the same future.
    if (!pendingFlush_) {
        pendingFlush_.emplace();
        // The store may be gone when the posted call runs; its destructor has then flushed
        // already.
        QPointer<PreferencesStore> self(this);
        postToCurrentThread([self]() {
            if (self) {
                self->flush();
            }
        });
    }
    return pendingFlush_->future();
}

bool PreferencesStore::flush()
{
    // Must come before the loop, or it would wipe the values written after clear().
    if (clearPending_) {
        settings_->clear();
        clearPending_ = false;
    }
    for (auto it = dirty_.cbegin(); it != dirty_.cend(); ++it) {
        if (it.value()) {
            settings_->setValue(it.key(), encode(*it.value()));
        } else {
            settings_->remove(it.key());
        }
    }
    dirty_.clear();
    settings_->sync();
    const bool written = settings_->status() == QSettings::NoError;
    if (pendingFlush_) {
        // pendingFlush_ is emptied before completing, so a write made in response to the
        // completion schedules a new flush instead of receiving the finished future.
        Completer<bool> done = *pendingFlush_;
        pendingFlush_.reset();
        done.complete(written);
    }
    return written;
}

/*
 * Keeps the hardware verdict for one model and system in two small files whose names come from a
 * hash. A caller builds the key, asks previousFailure() and leftRunning() before touching the
 * driver, then brackets driver work with writeRunning() and removeRunning(). A default-constructed
 * object has empty paths: its queries report nothing and removeRunning() succeeds, but the write
 * calls need real paths.
 */
#include "app/service/image_enhancement/hardware_probe_markers.h"

#include "app/service/image_enhancement/enhancement_session.h"
#include "platform/file_system_error.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSysInfo>

#include <chrono>

namespace {

// Truncating lets a new phase replace the last one. The flush hands the text to the operating
// system, so it outlives a process that dies right afterwards.
void writeHardwareProbeMarker(const QString& path, const QString& text, const QString& what)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0 || !file.flush()) {
        throw FileSystemError(QStringLiteral("Cannot write the ") + what + QStringLiteral(" marker"), path,
                              file.errorString());
    }
}

} // namespace

// The default never jumps back when the wall clock is changed; its values mean something only as
// differences.
hardware_probe::Clock hardware_probe::clockOr(Clock given)
{
    if (given) {
        return given;
    }
    return [] {
        return static_cast<qint64>(std::chrono::steady_clock::now().time_since_epoch() / std::chrono::nanoseconds(1));
    };
}

// A system update changes this text and so the key, which means old markers no longer apply and
// the hardware is probed again.
QString hardware_probe::systemVersionOr(const QString& given)
{
    if (!given.isEmpty()) {
        return given;
    }
    return QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion() + QLatin1Char(' ') +
           QSysInfo::productVersion();
}

QString hardware_probe::key(const QString& prefix, const QString& modelPath, const QString& systemVersion)
{
    const QString text = prefix + modelPath + QLatin1Char(':') + hardwareProviderName() + QLatin1Char(':') + systemVersion;
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar unit : text) {
        // U+0142, for example, contributes the byte 0x42.
        bytes.append(static_cast<char>(unit.unicode() & 0xff));
    }
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

HardwareProbeMarkers::HardwareProbeMarkers(const QString& directory, const QString& key, QString what)
    : running_(directory + QLatin1Char('/') + key + QStringLiteral(".running")),
      disabled_(directory + QLatin1Char('/') + key + QStringLiteral(".disabled")), what_(std::move(what))
{
}

std::optional<QString> HardwareProbeMarkers::previousFailure() const
{
    QFile disabled(disabled_);
    if (disabled_.isEmpty() || !disabled.exists()) {
        return std::nullopt;
    }
    // The file's existence is the verdict: if it cannot be read, the failure still counts, with an
    // empty reason. The text is capped at 4096 bytes.
    const QString reason = disabled.open(QIODevice::ReadOnly) ? QString::fromUtf8(disabled.read(4096)) : QString();
    return QStringLiteral("previous_failure: ") + reason;
}

bool HardwareProbeMarkers::leftRunning() const
{
    return !running_.isEmpty() && QFile::exists(running_);
}

void HardwareProbeMarkers::writeRunning(const QString& phase) const
{
    writeHardwareProbeMarker(running_, phase, what_);
}

void HardwareProbeMarkers::writeDisabled(const QString& reason) const
{
    writeHardwareProbeMarker(disabled_, reason, what_);
}

// An absent marker counts as success, so cleanup paths may call this more than once.
bool HardwareProbeMarkers::removeRunning() const
{
    return running_.isEmpty() || !QFile::exists(running_) || QFile::remove(running_);
}

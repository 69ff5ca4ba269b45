#pragma once

#include <QString>

#include <functional>
#include <optional>

// What the model engines (page enhancement, bubble detection) share around their hardware
// probe: its clock, the system it ran on, and the two marker files that keep its verdict
// for one model and system. "<key>.disabled" holds the reason the hardware was turned off
// for good; "<key>.running" exists while the hardware driver works, so one left behind
// means the process died inside the driver.
namespace hardware_probe {

using Clock = std::function<qint64()>; // monotonic nanoseconds

// The given clock, or a steady one.
Clock clockOr(Clock given);
// The given system version, or this system's kernel and product version.
QString systemVersionOr(const QString& given);
// The markers' file stem: the SHA-256 of "<prefix><model>:<provider>:<system>", taking the
// low byte of each character so names stay the same across versions.
QString key(const QString& prefix, const QString& modelPath, const QString& systemVersion);

} // namespace hardware_probe

class HardwareProbeMarkers {
public:
    HardwareProbeMarkers() = default;
    // `what` names the engine in write errors ("Cannot write the <what> marker").
    HardwareProbeMarkers(const QString& directory, const QString& key, QString what);

    bool isSet() const { return !running_.isEmpty(); }
    // "previous_failure: <reason>" when an earlier run turned the hardware off.
    std::optional<QString> previousFailure() const;
    // The running marker of an earlier run is still there.
    bool leftRunning() const;

    void writeRunning(const QString& phase) const;
    void writeDisabled(const QString& reason) const;
    // False when the running marker is there and cannot be removed.
    bool removeRunning() const;
    const QString& running() const { return running_; }

private:
    QString running_;
    QString disabled_;
    QString what_;
};

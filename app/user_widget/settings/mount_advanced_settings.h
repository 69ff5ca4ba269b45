#pragma once

#include <QWidget>

class NumberSettingsItem;
class SwitchSettingsItem;
class CacheSizeItem;

// The "Advanced Settings" group of a mount form: library mode and stream reading (on
// together: stream reading needs library mode), the stream cache size, and the scan
// threads (1 to 5, only with multi-thread scan on). It holds the values while the form
// is open; the form reads them on "Confirm".
class MountAdvancedSettings : public QWidget {
    Q_OBJECT
public:
    struct Values {
        bool libraryMode = false;
        bool streamReading = false;
        int cacheSize = 512;
        bool multiThreadScan = false;
        int threadCount = 2;
        bool operator==(const Values&) const = default;
    };
    static constexpr int minThreads = 1;
    static constexpr int maxThreads = 5;

    // Without `withScan` the scan rows are left out (book servers scan with one thread):
    // their accessors give nullptr.
    explicit MountAdvancedSettings(Values values, QWidget* parent = nullptr, bool withScan = true);
    const Values& values() const { return values_; }

    // As the switches and buttons change them, with the coupling.
    void setLibraryMode(bool on);
    void setStreamReading(bool on);
    void setCacheSize(int megabytes);
    void setMultiThreadScan(bool on);
    void stepThreadCount(int delta);
    bool canStepThreadCount(int delta) const;

    SwitchSettingsItem* libraryModeItem() const { return libraryMode_; }
    SwitchSettingsItem* streamReadingItem() const { return streamReading_; }
    SwitchSettingsItem* multiThreadScanItem() const { return multiThreadScan_; }
    NumberSettingsItem* threadCountItem() const { return threadCount_; }
    CacheSizeItem* cacheSizeItem() const { return cacheSize_; }

private:
    void rebuild();

    Values values_;
    bool withScan_ = true;
    SwitchSettingsItem* libraryMode_ = nullptr;
    SwitchSettingsItem* streamReading_ = nullptr;
    SwitchSettingsItem* multiThreadScan_ = nullptr;
    NumberSettingsItem* threadCount_ = nullptr;
    CacheSizeItem* cacheSize_ = nullptr;
};

/*
 * Holds the advanced values of a mount form and shows them as a group of rows. The setters change
 * `values_`, apply the coupling between the two modes and, except for the cache size, build all
 * rows again from the values. The rows therefore keep no state that matters: a control reports a
 * change, the change is queued, and the new rows show the outcome.
 */
#include "app/user_widget/settings/mount_advanced_settings.h"

#include "app/generated/l10n.h"
#include "app/ui/connection_form_icons.h"
#include "app/ui/settings_icons.h"
#include "app/user_widget/settings/cache_size_item.h"
#include "app/user_widget/settings/mount_form_layout.h"
#include "app/user_widget/settings/settings_items.h"

#include <QToolButton>
#include <QVBoxLayout>

// The values are shown as they are given. The coupling is applied by the setters, so the caller
// passes a consistent pair.
MountAdvancedSettings::MountAdvancedSettings(Values values, QWidget* parent, bool withScan)
    : QWidget(parent), values_(values), withScan_(withScan)
{
    setObjectName(QStringLiteral("MountAdvancedSettings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

// Stream reading cannot stay on without library mode, so switching this off clears both. Switching
// it on leaves stream reading as it was.
void MountAdvancedSettings::setLibraryMode(bool on)
{
    values_.libraryMode = on;
    if (!on) {
        values_.streamReading = false;
    }
    rebuild();
}

// The other half of the coupling: switching this on brings library mode with it, while switching
// it off leaves library mode alone.
void MountAdvancedSettings::setStreamReading(bool on)
{
    values_.streamReading = on;
    if (on) {
        values_.libraryMode = true;
    }
    rebuild();
}

// Does not rebuild, because no other row depends on the size and a rebuild would replace the
// control being used.
void MountAdvancedSettings::setCacheSize(int megabytes)
{
    values_.cacheSize = megabytes;
}

void MountAdvancedSettings::setMultiThreadScan(bool on)
{
    values_.multiThreadScan = on;
    rebuild();
}

// With a count of 5, a step of 1 would give 6 and is refused, while -1 is allowed. With
// multi-thread scan off, both directions are refused.
bool MountAdvancedSettings::canStepThreadCount(int delta) const
{
    const int next = values_.threadCount + delta;
    return values_.multiThreadScan && next >= minThreads && next <= maxThreads;
}

void MountAdvancedSettings::stepThreadCount(int delta)
{
    // Checked again because the step arrives queued. Of two quick clicks at 4, the first gives 5
    // and the second is dropped.
    if (canStepThreadCount(delta)) {
        values_.threadCount += delta;
        rebuild();
    }
}

// Discards all rows and makes new ones, so a pointer obtained from an item accessor is good only
// until the next rebuild.
void MountAdvancedSettings::rebuild()
{
    QLayout* layout = this->layout();
    MountFormLayout::clear(layout);
    const S& s = S::current();
    // Each change is applied after the control's own signal has returned.
    const auto later = [this](std::function<void()> change) {
        // A direct call would remove the control in the middle of its own callback. With `this` as
        // the context, a change still queued when the group is destroyed is dropped.
        QMetaObject::invokeMethod(this, std::move(change), Qt::QueuedConnection);
    };
    libraryMode_ = new SwitchSettingsItem(settingsIcon(SettingsIcon::archiveBox, 20), s.libraryMode(), values_.libraryMode,
                                          [this, later](bool on) { later([this, on]() { setLibraryMode(on); }); });
    libraryMode_->setObjectName(QStringLiteral("mountLibraryMode"));
    streamReading_ = new SwitchSettingsItem(settingsIcon(SettingsIcon::cloudDown, 20), s.streamReading(),
                                            values_.streamReading,
                                            [this, later](bool on) { later([this, on]() { setStreamReading(on); }); });
    streamReading_->setObjectName(QStringLiteral("mountStreamReading"));
    // Called directly and not queued, since setting the size leaves the rows in place.
    cacheSize_ = new CacheSizeItem(values_.cacheSize, [this](int size) { setCacheSize(size); });
    // The former rows have just been handed over for deletion, so these pointers must not keep
    // them when the scan rows are left out.
    multiThreadScan_ = nullptr;
    threadCount_ = nullptr;
    if (withScan_) {
        multiThreadScan_ = new SwitchSettingsItem(connectionIcon(ConnectionIcon::stackedSquares, 20), s.multiThreadScan(),
                                                  values_.multiThreadScan,
                                                  [this, later](bool on) { later([this, on]() { setMultiThreadScan(on); }); });
        multiThreadScan_->setObjectName(QStringLiteral("mountMultiThreadScan"));
        // A button whose step is not allowed gets no action, which disables it.
        const auto step = [this, later](int delta) -> std::function<void()> {
            if (!canStepThreadCount(delta)) {
                return {};
            }
            // `later` is captured by value because the action outlives this call to `rebuild`.
            return [this, later, delta]() { later([this, delta]() { stepThreadCount(delta); }); };
        };
        threadCount_ = new NumberSettingsItem(connectionIcon(ConnectionIcon::number, 20), s.threadCount(),
                                              QString::number(values_.threadCount), step(1), step(-1));
        threadCount_->setObjectName(QStringLiteral("mountThreadCount"));
        threadCount_->increaseButton()->setEnabled(canStepThreadCount(1));
        threadCount_->decreaseButton()->setEnabled(canStepThreadCount(-1));
    }
    GroupSettings::Options group;
    group.title = s.advancedSettings();
    // Without either switch the mount has no place in the rail; say where its books are.
    group.footer = s.mountStreamReadingFooter();
    group.rows = {libraryMode_, streamReading_, cacheSize_};
    if (withScan_) {
        group.rows << multiThreadScan_ << threadCount_;
    }
    layout->addWidget(new GroupSettings(group));
}

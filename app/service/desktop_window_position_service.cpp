/*
 * Keeps the window's normal bounds and mode in the preferences as five strings and applies them
 * again at start. Window events either restart a debounce timer or queue a save at once, and both
 * ways lead through queueSave into one serial chain, whose jobs read the window when they run.
 * Closing is prevented from initialization on, so a close request arrives as an event, queues a
 * last save, and only then is the window really closed. The flags initialized_, restoring_ and
 * closing_ decide whether an event may cause a save. The coroutines that can outlive the service
 * hold it by a guarded pointer.
 */
#include "app/service/desktop_window_position_service.h"

#include "app/service/desktop_window_manager.h"
#include "platform/background_task.h"
#include "platform/diagnostics.h"
#include "platform/preferences_store.h"
#include "platform/tarvo_error.h"

#include <QGuiApplication>
#include <QLocale>
#include <QScreen>

#include <cmath>

namespace detail {

// These names are written to the preferences and read back by desktopWindowModeNamed, so changing
// one makes states already saved with it unreadable.
QString desktopWindowModeName(DesktopWindowMode mode)
{
    switch (mode) {
    case DesktopWindowMode::maximized:
        return QStringLiteral("maximized");
    case DesktopWindowMode::fullScreen:
        return QStringLiteral("fullScreen");
    case DesktopWindowMode::normal:
        break;
    }
    return QStringLiteral("normal");
}

std::optional<DesktopWindowMode> desktopWindowModeNamed(const QString& name)
{
    // Searches through the writing function, so both directions share one set of names. The match
    // is exact: "Maximized" gives no mode.
    for (DesktopWindowMode mode : {DesktopWindowMode::normal, DesktopWindowMode::maximized, DesktopWindowMode::fullScreen}) {
        if (desktopWindowModeName(mode) == name) {
            return mode;
        }
    }
    return std::nullopt;
}

} // namespace detail

namespace {

// Stored bounds are applied as they are; only values no window could have are refused,
// so that converting them to pixels stays defined.
constexpr double largestCoordinate = 1.0e7;

double parseNumber(const QString& text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || std::abs(value) > largestCoordinate) {
        throw FormatError(QStringLiteral("Invalid number in desktop window state: ") + text.left(40));
    }
    return value;
}

} // namespace

const QString DesktopWindowPositionService::stateKey = QStringLiteral("desktopWindowState");
const QString DesktopWindowPositionService::legacyPositionKey = QStringLiteral("desktopWindowPosition");

DesktopWindowPositionService& DesktopWindowPositionService::instance()
{
    // Created on first use as a child of the application object, which must therefore exist by
    // then and which deletes the service.
    static auto* service = new DesktopWindowPositionService(qApp);
    return *service;
}

DesktopWindowPositionService::DesktopWindowPositionService(QObject* parent) : QObject(parent)
{
    // Starting a running single-shot timer again restarts its wait, which is what makes a burst of
    // events end in one save.
    saveTimer_.setSingleShot(true);
    saveTimer_.setInterval(saveDebounceMs);
    connect(&saveTimer_, &QTimer::timeout, this, &DesktopWindowPositionService::queueSave);
}

DesktopWindowPositionService::~DesktopWindowPositionService()
{
    // The manager keeps plain listener pointers, so the service must take itself out. The check
    // covers a window that was destroyed first, taking its manager along.
    if (manager_) {
        manager_->removeListener(this);
    }
}

QString DesktopWindowPositionService::numberText(double value)
{
    // Below 1.0e15 a whole double converts to qint64 exactly. So 1200 becomes "1200.0", 0.5 stays
    // "0.5", and 1.0e15 takes the other path as "1e+15". parseNumber can read each of these forms.
    if (std::isfinite(value) && std::trunc(value) == value && std::abs(value) < 1.0e15) {
        return QString::number(static_cast<qint64>(value)) + QStringLiteral(".0");
    }
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QCoro::Task<> DesktopWindowPositionService::initialize(DesktopWindowManager& manager,
                                                       std::shared_ptr<PreferencesStore> preferences)
{
    if (initialized_) {
        co_return;
    }
    manager_ = &manager;
    prefs_ = std::move(preferences);
    try {
        restore();
    } catch (...) {
        // A saved state that does not read would fail every start: the window opens at
        // its default bounds instead, and the next save replaces the value.
        mode_ = Mode::normal;
        reportError(std::current_exception());
    }
    // Read after the saved bounds are applied but before maximizing or full screen, which would
    // replace them with the size of the screen.
    normalBounds_ = manager.bounds();
    manager.setPreventClose(true);
    // Maximizing below can call this service's own handlers at once. They may update mode_, but
    // the flag stops them from saving a state that was only just read.
    restoring_ = true;
    manager.addListener(this);
    initialized_ = true;
    if (mode_ == Mode::maximized) {
        manager.maximize();
    } else if (mode_ == Mode::fullScreen) {
        manager.setFullScreen(true);
    }
    restoring_ = false;
    co_return;
}

void DesktopWindowPositionService::restore()
{
    if (const std::optional<QStringList> state = prefs_->getStringList(stateKey)) {
        // The order is left, top, width, height, mode, as saveWindowState writes it. All five are
        // checked before mode_ or the window is touched, so an invalid state leaves both as they
        // were.
        if (state->size() != 5) {
            throw FormatError(QStringLiteral("Invalid desktop window state"));
        }
        const double left = parseNumber(state->at(0));
        const double top = parseNumber(state->at(1));
        const double width = parseNumber(state->at(2));
        const double height = parseNumber(state->at(3));
        const std::optional<Mode> mode = detail::desktopWindowModeNamed(state->at(4));
        if (!mode) {
            throw FormatError(QStringLiteral("Invalid desktop window mode: ") + state->at(4).left(40));
        }
        // The edges are rounded, not the size, and QRect's corner form includes its last pixel,
        // hence the - 1. Left 100.4 and width 800.3 give edges 100 and 901, so the rectangle runs
        // from 100 to 900 and is 801 wide.
        const QRect bounds(QPoint(qRound(left), qRound(top)), QPoint(qRound(left + width) - 1, qRound(top + height) - 1));
        mode_ = *mode;
        manager_->setBounds(reachableBounds(bounds));
        return;
    }
    // Reached only when nothing is stored under the current key. It holds four values, of which
    // only the first two are used: the window moves there and keeps its present size.
    if (const std::optional<QStringList> legacy = prefs_->getStringList(legacyPositionKey)) {
        if (legacy->size() != 4) {
            throw FormatError(QStringLiteral("Invalid desktop window position"));
        }
        const QPoint position(qRound(parseNumber(legacy->at(0))), qRound(parseNumber(legacy->at(1))));
        const QRect bounds(position, manager_->bounds().size());
        manager_->setPosition(reachableBounds(bounds).topLeft());
    }
}

QRect DesktopWindowPositionService::reachableBounds(const QRect& bounds)
{
    if (!DesktopWindowManager::canPosition()) {
        return bounds; // only the size is applied
    }
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (const QScreen* screen : screens) {
        // An overlap of a single pixel is enough for the bounds to be kept unchanged.
        if (screen->geometry().intersects(bounds)) {
            return bounds;
        }
    }
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) {
        return bounds;
    }
    // The screen it was on is gone: a window nobody can reach is as good as lost.
    const QRect area = primary->availableGeometry();
    // The size is cut to the free area before centring: 3000x900 on an area of 1920x1040 becomes
    // 1920x900.
    QRect centred(QPoint(), bounds.size().boundedTo(area.size()));
    centred.moveCenter(area.center());
    return centred;
}

void DesktopWindowPositionService::scheduleSave()
{
    if (closing_ || restoring_ || !initialized_) {
        return;
    }
    // Each event starts the 250 ms anew: moves at 0, 100 and 200 ms lead to one save at 450 ms.
    saveTimer_.start();
}

void DesktopWindowPositionService::onWindowMoved()
{
    // The save queued below covers what the debounce was waiting for, so the timer is stopped to
    // avoid writing the same state twice.
    saveTimer_.stop();
    queueSave();
}

void DesktopWindowPositionService::onWindowResized()
{
    saveTimer_.stop();
    queueSave();
}

void DesktopWindowPositionService::onWindowMaximize()
{
    // A provisional value: unless the window is minimized, saveWindowState works the mode out
    // again from the window itself.
    mode_ = Mode::maximized;
    scheduleSave();
}

void DesktopWindowPositionService::onWindowUnmaximize()
{
    mode_ = Mode::normal;
    scheduleSave();
}

void DesktopWindowPositionService::onWindowLeaveFullScreen()
{
    mode_ = Mode::normal;
    scheduleSave();
}

void DesktopWindowPositionService::onWindowEnterFullScreen()
{
    mode_ = Mode::fullScreen;
    scheduleSave();
}

void DesktopWindowPositionService::queueSave()
{
    // Checked again although scheduleSave has done so, because closing may have begun since the
    // timer was started, and the move and resize ends come here directly.
    if (closing_ || restoring_ || !initialized_) {
        return;
    }
    launchDetached(saveAndReport(QPointer<DesktopWindowPositionService>(this)), QStringLiteral("desktop window state"));
}

QCoro::Task<> DesktopWindowPositionService::saveJob(QPointer<DesktopWindowPositionService> self)
{
    // The service may be gone by the time the chain reaches this job; there is nothing to save
    // then. As the window is read only now, a save that had to wait writes the newest state.
    if (self) {
        co_await self->saveWindowState();
    }
}

QCoro::Task<> DesktopWindowPositionService::saveAndReport(QPointer<DesktopWindowPositionService> self)
{
    try {
        // Named first: g++ 12 destroys lambda temporaries of a co_await expression twice.
        auto save = self->pendingSave_.run<void>([self]() { return saveJob(self); });
        co_await std::move(save);
    } catch (...) {
        reportError(std::current_exception());
    }
}

QCoro::Task<> DesktopWindowPositionService::saveWindowState()
{
    DesktopWindowManager* manager = manager_;
    if (!manager || !prefs_) {
        throw StateError(QStringLiteral("Failed to save desktop window state"));
    }
    const bool maximized = manager->isMaximized();
    const bool fullScreen = manager->isFullScreen();
    const bool minimized = manager->isMinimized();
    // A minimized window says nothing new about its normal place, so the mode and bounds known
    // from before are written again.
    if (!minimized) {
        // Both flags can be set at once, and full screen wins. Bounds are taken over only in
        // normal mode, so a state saved while maximized still carries the size to return to.
        mode_ = fullScreen ? Mode::fullScreen : maximized ? Mode::maximized : Mode::normal;
        if (mode_ == Mode::normal) {
            const QRect bounds = manager->bounds();
            // Where positions cannot be read, the restored position is kept.
            normalBounds_ = DesktopWindowManager::canPosition() ? bounds : QRect(normalBounds_.topLeft(), bounds.size());
        }
    }
    // A normal window of 800x600 at (100, 50) is stored as "100.0", "50.0", "800.0", "600.0",
    // "normal".
    const QStringList state{numberText(normalBounds_.left()), numberText(normalBounds_.top()),
                            numberText(normalBounds_.width()), numberText(normalBounds_.height()),
                            detail::desktopWindowModeName(mode_)};
    // The local copy keeps the store alive while the write is suspended, even if the service is
    // destroyed meanwhile. No member is used after that point.
    std::shared_ptr<PreferencesStore> prefs = prefs_;
    const bool written = co_await prefs->setStringList(stateKey, state);
    if (!written) {
        throw StateError(QStringLiteral("Failed to save desktop window state"));
    }
}

QCoro::Task<> DesktopWindowPositionService::waitForSaves()
{
    // An empty job takes its place at the end of the chain, so its turn comes after the saves
    // queued before it. A debounce still running has queued nothing yet and is not waited for.
    auto done = pendingSave_.run<void>([]() -> QCoro::Task<> { co_return; });
    co_await std::move(done);
}

void DesktopWindowPositionService::onWindowClose()
{
    if (closing_ || !initialized_) {
        return;
    }
    // Set before the save is launched: it turns away further close requests and any later save, so
    // the state written last is the one from this moment.
    closing_ = true;
    saveTimer_.stop();
    launchDetached(saveAndClose(QPointer<DesktopWindowPositionService>(this)), QStringLiteral("desktop window state"));
}

QCoro::Task<> DesktopWindowPositionService::saveAndClose(QPointer<DesktopWindowPositionService> self)
{
    try {
        // Named first: g++ 12 destroys lambda temporaries of a co_await expression twice.
        auto save = self->pendingSave_.run<void>([self]() { return saveJob(self); });
        co_await std::move(save);
    } catch (...) {
        // A state that cannot be stored must not keep the window from closing.
        reportError(std::current_exception());
    }
    // The service may have been destroyed during the save, so it is checked before its members are
    // used again.
    if (!self) {
        co_return;
    }
    // A copy of its own, because closing can destroy the service as well, and the failure path
    // below still needs the manager.
    QPointer<DesktopWindowManager> manager = self->manager_;
    try {
        if (!manager) {
            throw StateError(QStringLiteral("The window is gone"));
        }
        // Must come before close(): with prevention still on, the request would only return to
        // onWindowClose, which ignores it while closing_ is set.
        manager->setPreventClose(false);
        co_await manager->close();
    } catch (...) {
        // A failed close puts things back as they were, so that saves resume and the next close
        // request is again held for its save.
        if (self) {
            self->closing_ = false;
        }
        if (manager) {
            manager->setPreventClose(true);
        }
        reportError(std::current_exception());
    }
}

void DesktopWindowPositionService::reportError(std::exception_ptr error)
{
    // Static, so that the coroutines can still report a failure after the service is gone.
    reportBackgroundError(QStringLiteral("desktop window state"), errorText(error));
}

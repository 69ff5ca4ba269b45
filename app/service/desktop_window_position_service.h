#pragma once

#include "app/service/desktop_window_listener.h"
#include "platform/serial_chain.h"

#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

class DesktopWindowManager;
class PreferencesStore;

namespace detail {

enum class DesktopWindowMode { normal, maximized, fullScreen };

QString desktopWindowModeName(DesktopWindowMode mode);
std::optional<DesktopWindowMode> desktopWindowModeNamed(const QString& name);

} // namespace detail

// Restores, tracks and stores the window's normal bounds and mode under
// "desktopWindowState": after moves and resizes with a 250 ms debounce, at once when a
// move or resize ends, and a last time before the window closes (closing is held until
// then). Saves run one after another; a failed save is reported and never blocks the
// next one nor the close.
class DesktopWindowPositionService : public QObject, public DesktopWindowListener {
    Q_OBJECT
public:
    using Mode = detail::DesktopWindowMode;

    static constexpr int saveDebounceMs = 250;
    static const QString stateKey;
    static const QString legacyPositionKey;

    // The application's service.
    static DesktopWindowPositionService& instance();

    explicit DesktopWindowPositionService(QObject* parent = nullptr);
    ~DesktopWindowPositionService() override;

    // Restores the saved state once; a second call does nothing. A saved state that does
    // not read is reported and the window keeps its default bounds.
    QCoro::Task<> initialize(DesktopWindowManager& manager, std::shared_ptr<PreferencesStore> preferences);

    bool isInitialized() const { return initialized_; }
    bool isClosing() const { return closing_; }
    Mode mode() const { return mode_; }
    QRect normalBounds() const { return normalBounds_; }
    // Completes when every save queued so far has run.
    QCoro::Task<> waitForSaves();
    // Lets a test tell the save at the end of a move from the debounced one.
    void setSaveDebounceForTesting(std::chrono::milliseconds debounce) { saveTimer_.setInterval(debounce); }

    // The text form of one bound: the shortest decimal that reads back to the same
    // value, whole numbers with ".0" (1200 is "1200.0").
    static QString numberText(double value);

    void onWindowMove() override { scheduleSave(); }
    void onWindowResize() override { scheduleSave(); }
    void onWindowRestore() override { scheduleSave(); }
    void onWindowMoved() override;
    void onWindowResized() override;
    void onWindowMaximize() override;
    void onWindowUnmaximize() override;
    void onWindowLeaveFullScreen() override;
    void onWindowEnterFullScreen() override;
    void onWindowClose() override;

private:
    void restore();
    void scheduleSave();
    void queueSave();
    QCoro::Task<> saveWindowState();
    static QCoro::Task<> saveJob(QPointer<DesktopWindowPositionService> self);
    static QCoro::Task<> saveAndReport(QPointer<DesktopWindowPositionService> self);
    static QCoro::Task<> saveAndClose(QPointer<DesktopWindowPositionService> self);
    static void reportError(std::exception_ptr error);
    // A rectangle that lies on no screen is centred on the primary screen.
    static QRect reachableBounds(const QRect& bounds);

    QPointer<DesktopWindowManager> manager_;
    std::shared_ptr<PreferencesStore> prefs_;
    QRect normalBounds_;
    Mode mode_ = Mode::normal;
    QTimer saveTimer_;
    SerialChain pendingSave_;
    bool initialized_ = false;
    bool closing_ = false;
    bool restoring_ = false;
};

#pragma once

#include "app/ui/desktop_app_shell.h"
#include "platform/shared_future.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AnimationController;
class AutoPageTurnController;
class BookRoomPageController;
class CloudMountController;
class CountPageController;
class MainController;
class ReaderSpeechMiniPlayer;
class ReadingListsController;
class SettingsPageController;
class StartupGuard;
class StreamBookController;
class SyncServiceController;
class TagBookPageController;
class TimerController;
class TtsServiceController;

namespace detail {
class PrivacyLockOverlay;
}

// The main page: runs the second half of the start-up (language, sync recovery, the
// first database use, the long-lived controllers, their first loads, the wait for the
// launch splash), completes the guard, then shows the desktop shell with its
// destinations and library sources and follows the application into and out of the
// foreground.
class MainPage : public QWidget {
    Q_OBJECT
public:
    static inline const QString navigationWidthKey = QStringLiteral("desktopNavigationWidth");
    static constexpr double defaultNavigationWidth = 224.0;
    static constexpr int crossFadeMs = 280;

    // The long-lived controllers, made in this order; tests replace some of them.
    struct Controllers {
        std::function<std::unique_ptr<BookRoomPageController>()> library;
        std::function<std::unique_ptr<SettingsPageController>()> settings;
        std::function<std::unique_ptr<SyncServiceController>()> sync;
        std::function<std::unique_ptr<TagBookPageController>()> tags;
        std::function<std::unique_ptr<ReadingListsController>()> readingLists;
        std::function<std::unique_ptr<CountPageController>()> count;
        std::function<std::unique_ptr<TimerController>()> timer;
        std::function<std::unique_ptr<CloudMountController>()> mounts;
        std::function<std::unique_ptr<StreamBookController>()> stream;
        std::function<std::unique_ptr<TtsServiceController>()> tts;
        std::function<std::unique_ptr<AutoPageTurnController>()> autoPageTurn;
        static Controllers standard();
    };

    struct Options {
        Controllers controllers = Controllers::standard();
        // How long the splash may wait for a book reopened at launch before it gives up
        // on it; none: a little less than the guard's step limit.
        std::optional<std::chrono::milliseconds> splashReaderLimit;
    };

    explicit MainPage(StartupGuard& guard, QWidget* parent = nullptr);
    MainPage(StartupGuard& guard, Options options, QWidget* parent = nullptr);
    ~MainPage() override;

    bool isInitialized() const { return initialized_; }
    double navigationWidth() const { return navigationWidth_; }
    // The navigation width a stored text stands for.
    static double parseNavigationWidth(const std::optional<QString>& stored);
    // The picture a mount source shows in the rail, by mount type; empty for none.
    static QString mountAssetPath(const QString& type);

    DesktopAppShell* shell() const { return shell_; }
    QWidget* topPage(int index) const { return pages_.at(static_cast<size_t>(index)); }
    const QList<int>& visiblePageIndexes() const { return visiblePages_; }
    detail::PrivacyLockOverlay* lockOverlay() const;
    ReaderSpeechMiniPlayer* miniPlayer() const { return miniPlayer_; }

    void selectLibrarySource(const QString& key);
    void updateNavigationWidth(double width);
    void saveNavigationWidth();
    void didChangeAppLifecycleState(Qt::ApplicationState state);

    // Rebuilds the shell's inputs from the controllers.
    void rebuild();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    static QCoro::Task<> initializeApp(QPointer<MainPage> self);
    static QCoro::Task<> runInitialization(QPointer<MainPage> self);
    static QCoro::Task<> initializeReceiveShareService(QPointer<MainPage> self);
    static QCoro::Task<> selectLibrarySourceTask(QPointer<MainPage> self, QString key);
    static QCoro::Task<> resumeInForeground();
    void registerControllers();
    void showShell();
    void layoutLayers();
    void chooseDestination(int position);

    QPointer<StartupGuard> guard_;
    MainController* controller_;
    Options options_;
    bool initialized_ = false;
    // The language the top pages were built in; the categories and statistics pages,
    // which read their texts once, are made again after a live switch.
    QString pagesLanguage_;
    void rebuildPagesForLanguage();
    bool initializeStarted_ = false;
    SharedFuture<void> splashDelayReady_;
    double navigationWidth_ = defaultNavigationWidth;
    QList<int> visiblePages_;

    QWidget* empty_;
    DesktopAppShell* shell_;
    std::array<QWidget*, 4> pages_{};
    std::unique_ptr<AnimationController> fade_;
    QPointer<detail::PrivacyLockOverlay> lockOverlay_;
    // A child of the page, made at the first drawing.
    ReaderSpeechMiniPlayer* miniPlayer_ = nullptr;
    bool creatingLock_ = false;
};

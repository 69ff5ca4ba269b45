#pragma once

#include "platform/shared_future.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <QVariant>

#include <functional>
#include <optional>

class AnimationController;
class QLabel;

// The application's standard modal sheet: it rises from the bottom of the window over a
// dimmed barrier, with a title, a close button and the content the builder makes.
// A tap on the barrier, Escape or the close button closes it. Content that needs more
// than the sheet's height makes the sheet grow first, up to `topRoom` below the top of
// the window; only then does it scroll.
class DefaultModalBottomSheet : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QWidget* context = nullptr;
        QString title;
        double heightFactor = 0.5; // of the window's height
        std::function<QWidget*()> builder;
        bool dismissible = true;
        // Off for content that draws its own close button: no title row, no top padding.
        bool showHeader = true;
        std::optional<double> fixedHeight; // replaces the fraction
        // The desktop has no on-screen keyboard: both keyboard flags are kept for callers.
        bool keyboardInset = false;
        bool resizeForKeyboard = true;
        // As high as the content, up to the fixed height or the fraction.
        bool dynamic = false;
        // Opened in the cover transition's sheet route (show and showForResult); the
        // content closes it through BookCoverDetailRoute::openOver(...)->pop(value).
        bool coverTransition = false;
        // Runs after the sheet has closed, before the opener goes on.
        std::function<void()> onClosed;
    };

    // What a grown sheet leaves free at the top of the window: its title bar and a margin.
    static constexpr int topRoom = 48;

    // Completes when the sheet has been closed.
    static QCoro::Task<> show(Options options);
    // Completes with the value the sheet was closed with; none when it was dismissed.
    static QCoro::Task<std::optional<QVariant>> showForResult(Options options);
    // Opens the sheet and returns at once; `onClose` runs when it has closed.
    static void showPointerInterceptor(Options options, std::function<void()> onClose);
    // The height the panel takes in a window of this height, for content of this height
    // (used only by a dynamic sheet).
    static double panelHeight(const Options& options, double windowHeight, double contentHeight);

    // The sheet open over this widget's window; nullptr when none.
    static DefaultModalBottomSheet* openOver(const QWidget* widget);
    ~DefaultModalBottomSheet() override;

    QString title() const;
    QWidget* content() const { return content_; }
    void close();
    // Closes the sheet with a result for `showForResult`.
    void closeWith(QVariant result);
    bool isClosed() const { return closed_; }
    // While held (its content busy), the barrier, Escape and the close button leave it open.
    void setHeld(bool held) { held_ = held; }
    bool isHeld() const { return held_; }
    // The sheet that holds this widget; nullptr when it is in none.
    static DefaultModalBottomSheet* holding(const QWidget* widget);
    SharedFuture<void> closedFuture() const { return closed_ ? SharedFuture<void>::ready() : done_.future(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    explicit DefaultModalBottomSheet(Options options, QWidget* window);
    static DefaultModalBottomSheet* open(Options& options);
    void layoutPanel();
    double contentHeight() const;
    // Grows the sheet by what its lists would scroll, within the window.
    void growForScrolling();
    void watchScrollBars();

    QPointer<QWidget> window_;
    // Gets the keyboard back when the sheet closes.
    QPointer<QWidget> previousFocus_;
    QPointer<QWidget> context_;
    QWidget* panel_ = nullptr;
    QLabel* title_ = nullptr;
    QWidget* content_ = nullptr;
    double heightFactor_;
    std::optional<double> fixedHeight_;
    bool dynamic_;
    bool dismissible_;
    bool held_ = false;
    std::optional<QVariant> result_;
    std::function<void()> onClosed_;
    AnimationController* grow_ = nullptr;
    double shownHeight_ = 0;
    double heightFrom_ = 0;
    double targetHeight_ = 0;
    // Added to the sheet's own height so that its lists show all their rows.
    double grownBy_ = 0;
    bool closed_ = false;
    Completer<void> done_;
};

#pragma once

#include <QEasingCurve>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QPalette>
#include <QVariant>
#include <QWidget>

#include "platform/shared_future.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AnimationController;

// The identity of one cover for its flight into the book details and back: exactly one
// list cover and one details cover carry equal tags.
class BookCoverTransition {
public:
    // One end of a flight: where the cover is in the window and how it looks.
    struct End {
        QPointer<QWidget> owner;
        std::function<QRect()> globalRect;
        std::function<QImage()> snapshot;
    };
    struct Opacities {
        double leaving = 1;
        double arriving = 0;
    };

    static constexpr int showDuration = 240;
    static constexpr int sheetDuration = 250;
    static constexpr int sheetReverseDuration = 200;

    QString tag;

    // The tag of a local book's cover on a page (the library: its view, "local", the id).
    static BookCoverTransition localBook(const QObject* page, qint64 bookId);
    // Marks `end` as a cover of this tag; the last marked live end of a tag is the one a
    // flight leaves from or arrives at. An end goes with its owner.
    void wrap(End end) const;
    static std::optional<End> endOf(const QString& tag);
    // The standard curve (0.4, 0, 0.2, 1) the flight runs on.
    static QEasingCurve curve();
    // The cross-fade at progress t (0 at the start, 1 at the end): the arriving cover
    // fades in from 0.15 to 0.5, then the leaving cover fades out until 0.85.
    static Opacities crossFade(double t);

    // Opens the details of a cover: loads the cover (the default cover when that fails),
    // gives up when `context` went away meanwhile, else runs `open` and flies the cover
    // from the tagged end it was tapped in to the end the details mark with the same
    // tag. False when nothing was opened.
    static QCoro::Task<bool> show(QPointer<QWidget> context, QString coverPath, std::optional<BookCoverTransition> transition,
                                  std::function<void()> open);

    // How a sheet of the details route looks; unset fields keep the sheet's defaults.
    struct SheetOptions {
        std::optional<QColor> backgroundColor;
        bool clip = true;
        std::optional<double> elevation;
        std::optional<int> cornerRadius; // the top corners' curve
        std::optional<QSize> constraints; // the greatest size
        int duration = sheetDuration;
        int reverseDuration = sheetReverseDuration;
    };
    // The details in the sheet route: the cover flies into them from its list end and
    // back when they close (also by a drag). The value the sheet was closed with; none
    // when `context` went away while the cover loaded or the sheet was dismissed.
    static QCoro::Task<std::optional<QVariant>> show(QPointer<QWidget> context, QString coverPath,
                                                     std::optional<BookCoverTransition> transition,
                                                     std::function<QWidget*()> builder, SheetOptions options);
    // Any content in the same sheet route, without a flying cover.
    static QCoro::Task<std::optional<QVariant>> showSheet(QPointer<QWidget> context, std::function<QWidget*()> builder,
                                                          SheetOptions options);
};

namespace detail {

// The sheet route: a layer over the whole window with the barrier and the sheet, which
// slides up from the bottom edge as it opens and down as it closes, and follows a drag.
class BookCoverDetailRoute : public QWidget {
    Q_OBJECT
public:
    enum class Status { dismissed, forward, reverse, completed };

    BookCoverDetailRoute(QWidget* window, std::function<QWidget*()> builder, BookCoverTransition::SheetOptions options);
    ~BookCoverDetailRoute() override;

    // The topmost open route over a widget's window; nullptr when none.
    static BookCoverDetailRoute* openOver(const QWidget* widget);
    // The cover flies back to `listEnd` when the route closes, from where the details show it.
    void setReturnFlight(QString tag, BookCoverTransition::End listEnd, QImage cover);

    void pop(std::optional<QVariant> value = std::nullopt);
    bool isPopped() const { return popped_; }
    SharedFuture<std::optional<QVariant>> poppedFuture() const { return done_.future(); }

    QWidget* sheet() const { return sheet_; }
    QWidget* content() const { return content_; }
    // The route's animation (linear) and the same through the sheet curve.
    double animationValue() const;
    double sheetValue() const;
    Status status() const;
    bool dragging() const { return dragging_; }
    bool userGestureInProgress() const { return gesture_; }
    bool listensToStatus() const { return statusListener_; }
    QColor barrierColor() const;
    QString barrierLabel() const { return accessibleName(); }
    int duration() const { return options_.duration; }
    int reverseDuration() const { return options_.reverseDuration; }

    // The sheet's drag: a downward movement in pixels, and the release speed in px/s.
    void dragStart();
    void dragUpdate(double deltaY);
    void dragEnd(double velocityY);

signals:
    void userGestureStarted();
    void userGestureEnded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPointer<QWidget> previousFocus_;
    void layoutSheet();
    void finishDrag(Status status);
    void flyBack();

    QPointer<QWidget> window_;
    BookCoverTransition::SheetOptions options_;
    QWidget* sheet_ = nullptr;
    QWidget* content_ = nullptr;
    AnimationController* controller_ = nullptr;
    bool reversing_ = false;
    bool dragging_ = false;
    bool gesture_ = false;
    bool statusListener_ = false;
    bool popped_ = false;
    double lastDragY_ = 0;
    double lastDragMs_ = 0;
    double velocity_ = 0;
    QString flightTag_;
    std::optional<BookCoverTransition::End> listEnd_;
    QImage cover_;
    Completer<std::optional<QVariant>> done_;
};

} // namespace detail

// The flying cover: a layer over the whole top-level window that moves a rectangle in a
// straight line from one cover to the other, painting snapshots of both cross-faded.
class BookCoverFlight : public QWidget {
    Q_OBJECT
public:
    BookCoverFlight(QWidget* window, QRect from, QImage leaving, QRect to, QImage arriving, int durationMs);
    // The flying rectangle at progress t (already through the curve).
    static QRectF rectAt(const QRectF& from, const QRectF& to, double t);
    double progress() const { return t_; }
    // Moves the flight to a time (tests and the end-frame picture); it keeps running.
    void jumpTo(int ms);
    int durationMs() const { return durationMs_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF from_;
    QRectF to_;
    QImage leaving_;
    QImage arriving_;
    double t_ = 0;
    int durationMs_;
    AnimationController* animation_;
};

#pragma once

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

class ReaderScrollController;

// The one animated turn of a paged view that is running (page-turn style "smooth"), so that
// a new request or a tap completes it at once instead of queueing behind it.
class SmoothPageTurnController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Animates the page view to the page (ease in and out) and remembers the turn while it
    // runs; an error of the animation reaches the caller.
    QCoro::Task<void> animateToPage(ReaderScrollController* pageController, int page, std::chrono::milliseconds duration);
    // Completes the remembered turn of this page view at once; false when there is none,
    // it belongs to another view, the view is detached, or (not interrupted by a pointer)
    // its animation has already ended. The turn is forgotten in every case.
    bool finish(ReaderScrollController* pageController, bool interruptedByPointer);
    bool hasActiveTurn(const ReaderScrollController* pageController) const;

private:
    struct Turn {
        QPointer<ReaderScrollController> pageController;
        int page = 0;
    };
    std::shared_ptr<Turn> current_;
};

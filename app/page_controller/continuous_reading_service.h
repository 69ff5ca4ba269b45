#pragma once

#include "app/model/book.h"
#include "app/model/continuous_reading_context.h"
#include "app/model/continuous_reading_target.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QScrollBar;
class StreamBookController;
struct CloudFileInfo;

// How a neighbour book is brought in.
struct ContinuousReadingOpenOptions {
    Qt::Orientation axis = Qt::Horizontal;
    bool pageTurn = false; // opened by turning past the end, not by a button
    bool reverse = false;  // the reader turns right to left (or bottom to top)
    // Fulfilled by the caller's own animation; the reader is replaced after it.
    std::function<QCoro::Task<>()> transitionCompleted;
};

// Going on from the open book into the next (or back into the previous) book of the list
// it was opened from. Holds one context for the whole application: pages that open books
// store it, every reader syncs it with the book it opened, and the turn view and button
// ask it for the neighbour at a boundary. UI thread only.
//
// Every operation that changes or re-examines the context raises the generation; an
// asynchronous rebuild stores its result only while the generation is the one it set, so
// the newest request wins. A context of fewer than two items is never kept.
class ContinuousReadingService {
public:
    enum class Transition { routeDefault, none, fade, fromRight, fromLeft, fromBelow, fromAbove };

    using OpenOptions = ContinuousReadingOpenOptions;

    // "button" or "pageTurn" (every other value of "continuousReadingMode").
    static QString mode();
    static bool usesPageTurn() { return mode() == QLatin1String("pageTurn"); }
    static bool returnEnabled();
    static bool continueEnabled();
    // Written by the settings controller when it loads and when the user changes them.
    static void setReturnEnabledCache(std::optional<bool> value);
    static void setContinueEnabledCache(std::optional<bool> value);

    static const std::optional<ContinuousReadingContext>& current();
    static qint64 generation();

    static void setContext(ContinuousReadingContext context);
    static void updateCurrentIndex(int index);
    static void updateItem(int index, ContinuousReadingItem item);
    // Forgets the context and the caches (tests, and the end of the application).
    static void reset();

    static ContinuousReadingContext localBooks(QString documentsPath, const QList<Book>& books, int currentIndex,
                                               QString sourceKey);
    // The local series positioned at the book; none when the series, its books or the
    // book are not found.
    static QCoro::Task<std::optional<ContinuousReadingContext>> localSeries(QString documentsPath, qint64 bookId,
                                                                            qint64 seriesId, QString sourceKey);

    // A series of a mount's books in the order its page shows them: each book with its
    // cached row (a placeholder without one), title and cover.
    static ContinuousReadingContext komgaSeries(QString documentsPath, const StreamBookController& stream, int currentIndex,
                                                const QList<CloudFileInfo>& files, const CloudMount& mount,
                                                QString sourceKey);

    // A reader opened this remote book (its remote path and unique id).
    static void syncCurrentStreamBook(const QString& remotePath, const QString& uniqueId);
    // A reader opened this local book: moves to it in the context, or rebuilds the
    // context from its series, or drops it.
    static QCoro::Task<> syncCurrentLocalBook(qint64 bookId, QString documentsPath);

    static std::optional<ContinuousReadingTarget> targetForPageTurn(std::optional<ContinuousReadingBoundary> boundary,
                                                                    bool forward);
    static std::optional<ContinuousReadingTarget> targetForBoundary(std::optional<ContinuousReadingBoundary> boundary);
    static std::optional<ContinuousReadingBoundary> boundaryForScrollRange(double minimum, double maximum, double offset);
    static std::optional<ContinuousReadingBoundary> boundaryForScrollBar(const QScrollBar* bar);

    static Transition transitionFor(const ContinuousReadingTarget& target, const OpenOptions& options);
    // Opens the target in place of the current reader. Errors of the book-open service
    // reach the caller; a remote item fails with an UnsupportedError until remote books
    // have their details sheet.
    static QCoro::Task<> openTarget(QPointer<QWidget> context, ContinuousReadingTarget target, OpenOptions options = {});

    // The book record a details sheet shows for a remote item.
    static Book streamItemToBook(const ContinuousReadingItem& item);

    // Tests: what opens a local book (the book-open service by default); empty restores it.
    using LocalOpener = std::function<QCoro::Task<>(QPointer<QWidget>, QString, Book, Transition,
                                                    std::function<QCoro::Task<>()>)>;
    static void setLocalOpener(LocalOpener opener);

private:
    static void store(std::optional<ContinuousReadingContext> context);
};

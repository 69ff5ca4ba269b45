#pragma once

#include <QEasingCurve>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QVariantAnimation;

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
};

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
    QVariantAnimation* animation() const { return animation_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF from_;
    QRectF to_;
    QImage leaving_;
    QImage arriving_;
    double t_ = 0;
    QVariantAnimation* animation_;
};

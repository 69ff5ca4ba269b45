#pragma once

#include "app/model/reader_scroll_position.h"

#include <QList>
#include <QObject>
#include <QPointer>

// The controller of a scrolled view: the positions of the views attached to it (one in
// normal use), and page moves for paged views.
class ReaderScrollController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void attach(ReaderScrollPosition* position);
    void detach(ReaderScrollPosition* position);
    QList<ReaderScrollPosition*> positions() const;
    bool hasClients() const { return !positions().isEmpty(); }
    // The one attached position, or nullptr when none or several are attached.
    ReaderScrollPosition* singlePosition() const;

    // Paged views: a page is one viewport long.
    double page() const;
    SharedFuture<AnimationOutcome> animateToPage(int page, std::chrono::milliseconds duration, AnimationCurve curve);
    void jumpToPage(int page);

signals:
    void attachmentChanged();

private:
    QList<QPointer<ReaderScrollPosition>> positions_;
};

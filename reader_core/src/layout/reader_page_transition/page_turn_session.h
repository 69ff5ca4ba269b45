#pragma once

#include "reader_core/src/layout/page_layout/reader_layout_page.h"
#include "reader_core/src/layout/reader_page_transition/reader_page_scene.h"

#include <QColor>
#include <QSizeF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// What the page-turn controller needs of the reader session: where it stands, whether it
// can move, a way to hold its background work, and a look at the coming page.
class PageTurnSession {
public:
    using PreviewBuild = std::function<ReaderPageScenePtr(const std::shared_ptr<const ReaderLayoutPage>&)>;

    virtual ~PageTurnSession() = default;

    // The location text of the published position, none before the first.
    virtual std::optional<QString> location() const = 0;
    virtual QSizeF viewportSize() const = 0;
    // The reading-direction setting: "ltr", "rtl" or "auto".
    virtual QString readDirection() const = 0;
    // The direction found for the book, used when the setting is "auto".
    virtual bool rightToLeft() const = 0;
    virtual bool isDoublePage() const = 0;
    virtual bool scrolled() const = 0;
    virtual bool atBookStart() const = 0;
    virtual bool atBookEnd() const = 0;
    virtual QColor pageBackgroundColor() const = 0;
    // Holds prefetch and pagination until the returned function is called (nestable).
    virtual std::function<void()> pausePrefetch() = 0;
    // Builds a scene of the page one step forward or back; none when there is no such
    // page or the session scrolls.
    virtual QCoro::Task<ReaderPageScenePtr> previewPage(bool forward, PreviewBuild build) = 0;
};

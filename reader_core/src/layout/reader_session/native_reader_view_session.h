#pragma once

#include "platform/shared_future.h"
#include "reader_core/src/layout/reader_page_transition/page_turn_session.h"
#include "reader_core/src/layout/reader_view/reader_continuous_source.h"
#include "reader_core/src/layout/reader_view/reader_view_session.h"

#include <QPointer>

#include <map>

class NativeReaderSession;

// The open book's session as the reader view and the page-turn controller see it: the
// page, the selection and the scroll state, with the session's notifications passed on,
// and the session's moves made from the view. Pages handed out are copies made once per
// notification, so the painters can compare them by identity. Everything answers safely
// once the session is gone.
class NativeReaderViewSession : public ReaderViewSession, public ReaderContinuousSource, public PageTurnSession {
public:
    explicit NativeReaderViewSession(NativeReaderSession* session);
    ~NativeReaderViewSession() override;
    NativeReaderViewSession(const NativeReaderViewSession&) = delete;
    NativeReaderViewSession& operator=(const NativeReaderViewSession&) = delete;

    NativeReaderSession* session() const { return session_; }

    // ReaderViewSession and PageTurnSession share rightToLeft() and atBookEnd().
    const ReaderLayoutSettings& settings() const override;
    std::shared_ptr<const ReaderLayoutPage> page() const override;
    bool rightToLeft() const override;
    int imageRevision() const override { return imageRevision_; }
    std::optional<ReaderSelection> selection() const override;
    void select(const SourceRange& range) override;
    void clearSelection() override;
    bool showsNode(const ReaderNode* node) const override;
    std::function<void()> listen(std::function<void()> listener) override;

    std::shared_ptr<ReaderLayout> layout() const override;
    bool seamlessScroll() const override;
    double scrollOffset() const override;
    int scrollGeneration() const override;
    std::vector<ReaderScrollSection> scrollSections() const override;
    int scrollAnchorSection() const override;
    bool horizontalScroll() const override;
    bool reverseScroll() const override;
    bool atBookEnd() const override;
    const ReaderContinuousSource* continuousSource() const override { return this; }

    double seamlessOffset() const override;
    std::shared_ptr<const ReaderLayoutPage> scrollPageAt(double offset) const override;
    std::shared_ptr<const SourceRange> selectionRange() const override;

    // The view's scroll reports, passed to the session's queue.
    SharedFuture<void> scrollTo(double offset, std::shared_ptr<ReaderLayout> layout);
    SharedFuture<void> scrollContinuouslyTo(double offset, int generation);

    // The page-turn side (native_reader_view_session_turns.cpp).
    std::optional<QString> location() const override;
    QSizeF viewportSize() const override;
    QString readDirection() const override;
    bool isDoublePage() const override;
    bool scrolled() const override;
    bool atBookStart() const override;
    QColor pageBackgroundColor() const override;
    std::function<void()> pausePrefetch() override;
    QCoro::Task<ReaderPageScenePtr> previewPage(bool forward, PreviewBuild build) override;

private:
    void changed();
    static QCoro::Task<ReaderPageScenePtr> preview(QPointer<NativeReaderSession> session, bool forward,
                                                   PreviewBuild build);

    QPointer<NativeReaderSession> session_;
    ReaderLayoutSettings fallback_;
    QMetaObject::Connection connection_;
    std::map<int, std::function<void()>> listeners_;
    int nextListener_ = 0;
    int imageRevision_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Made on demand and dropped on every notification.
    mutable std::shared_ptr<const ReaderLayoutPage> page_;
    mutable const ReaderLayoutPage* copiedFrom_ = nullptr;
    mutable std::optional<std::pair<double, std::shared_ptr<const ReaderLayoutPage>>> scrollPage_;
};

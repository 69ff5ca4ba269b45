#pragma once

#include "reader_core/src/layout/reader_page_transition/page_turn_session.h"
#include "reader_core/src/layout/reader_view/reader_view_session.h"

#include <QPointer>

class NativeReaderSession;

// The open book's session as the reader view and the page-turn controller see it. The
// page shown is copied once per session change, so the view can hold it past a move.
class NativeReaderSessionBridge : public ReaderViewSession, public PageTurnSession {
public:
    explicit NativeReaderSessionBridge(NativeReaderSession* session);
    ~NativeReaderSessionBridge() override;

    NativeReaderSession* session() const { return session_; }

    // ReaderViewSession and PageTurnSession share settings(), rightToLeft() and friends.
    const ReaderLayoutSettings& settings() const override;
    std::shared_ptr<const ReaderLayoutPage> page() const override;
    bool rightToLeft() const override;
    int imageRevision() const override { return revision_; }
    std::optional<ReaderSelection> selection() const override;
    void select(const SourceRange& range) override;
    void clearSelection() override;
    bool showsNode(const ReaderNode* node) const override;
    std::function<void()> listen(std::function<void()> listener) override;

    std::optional<QString> location() const override;
    QSizeF viewportSize() const override;
    QString readDirection() const override;
    bool isDoublePage() const override;
    bool scrolled() const override;
    bool atBookStart() const override;
    bool atBookEnd() const override;
    QColor pageBackgroundColor() const override;
    std::function<void()> pausePrefetch() override;
    QCoro::Task<ReaderPageScenePtr> previewPage(bool forward, PreviewBuild build) override;

private:
    static QCoro::Task<ReaderPageScenePtr> preview(QPointer<NativeReaderSession> session, bool forward,
                                                   PreviewBuild build);

    QPointer<NativeReaderSession> session_;
    ReaderLayoutSettings fallback_;
    int revision_ = 0;
    mutable const ReaderLayoutPage* copiedFrom_ = nullptr;
    mutable int copiedAt_ = -1;
    mutable std::shared_ptr<const ReaderLayoutPage> copy_;
    QMetaObject::Connection connection_;
};

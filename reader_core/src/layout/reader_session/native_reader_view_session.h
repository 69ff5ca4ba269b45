#pragma once

#include "reader_core/src/layout/reader_view/reader_continuous_source.h"
#include "reader_core/src/layout/reader_view/reader_view_session.h"

#include <QPointer>

#include <map>

class NativeReaderSession;

// The reader view's window on a NativeReaderSession: the page, the selection and the
// scroll state, with the session's notifications passed on. Pages handed out are copies
// made once per notification, so the painters can compare them by identity.
class NativeReaderViewSession : public ReaderViewSession, public ReaderContinuousSource {
public:
    explicit NativeReaderViewSession(NativeReaderSession* session);
    ~NativeReaderViewSession() override;
    NativeReaderViewSession(const NativeReaderViewSession&) = delete;
    NativeReaderViewSession& operator=(const NativeReaderViewSession&) = delete;

    NativeReaderSession* session() const { return session_; }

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

private:
    void changed();

    QPointer<NativeReaderSession> session_;
    QMetaObject::Connection connection_;
    std::map<int, std::function<void()>> listeners_;
    int nextListener_ = 0;
    int imageRevision_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Made on demand and dropped on every notification.
    mutable std::shared_ptr<const ReaderLayoutPage> page_;
    mutable std::optional<std::pair<double, std::shared_ptr<const ReaderLayoutPage>>> scrollPage_;
};

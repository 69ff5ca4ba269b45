#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class AnimationClock;

// Whether the progress preview strip shows, the page it is centred on, and whether that
// page has rested 120 ms, after which the tiles may load their expensive images.
class ReaderProgressPreviewController : public QObject {
    Q_OBJECT
public:
    static constexpr double settleMs = 120;

    explicit ReaderProgressPreviewController(AnimationClock* clock = nullptr, QObject* parent = nullptr);
    ~ReaderProgressPreviewController() override;

    bool visible() const { return visible_; }
    int page() const { return page_; }
    int settledPage() const { return settledPage_; }
    bool settled() const { return settled_; }

    void show(int page, const std::function<void()>& rebuild);
    void hide(const std::function<void()>& rebuild);
    void dispose();

private:
    void tick();
    void stopTimer();

    QPointer<AnimationClock> clock_;
    bool visible_ = false;
    int page_ = 0;
    int settledPage_ = 0;
    bool settled_ = false;
    bool timing_ = false;
    double started_ = 0;
    int timedPage_ = 0;
    std::function<void()> rebuild_;
};

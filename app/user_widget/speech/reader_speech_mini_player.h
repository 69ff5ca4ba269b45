#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class BlurredBarSurface;
class QLabel;
class QToolButton;
class ReaderSpeechCover;
class ReaderSpeechSessionController;

// The bar that keeps a read-aloud session within reach once its reader closed: cover,
// title and author (opening the player page), play or pause, and stop. Compact below 240
// wide. It follows the registered session and holds no state of its own.
class ReaderSpeechMiniPlayer : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 64;
    static constexpr int compactBelow = 240;

    explicit ReaderSpeechMiniPlayer(ReaderSpeechSessionController& session, QWidget* parent = nullptr);

    bool isCompact() const { return width() < compactBelow; }
    BlurredBarSurface* surface() const { return surface_; }
    // What the book part does when pressed (the main page opens the player page).
    void setOnOpen(std::function<void()> onOpen) { onOpen_ = std::move(onOpen); }

    void sync();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applySizes();

    QPointer<ReaderSpeechSessionController> session_;
    BlurredBarSurface* surface_;
    QWidget* bookPart_;
    ReaderSpeechCover* cover_;
    QLabel* title_;
    QLabel* author_;
    QToolButton* playPause_;
    QToolButton* stop_;
    std::function<void()> onOpen_;
    bool compact_ = false;
    bool sized_ = false;
};

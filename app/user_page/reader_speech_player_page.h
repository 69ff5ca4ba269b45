#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QScrollArea;
class QSlider;
class QStackedWidget;
class QToolButton;
class QVariantAnimation;
class QVBoxLayout;
class ReaderSpeechCover;
class ReaderSpeechSessionController;

// Opens the player page over the navigator's top page (the mini player's book part).
void openReaderSpeechPlayerPage();

// The full-window player of a session that goes on without its reader: the cover or the
// sentences of the section being read, the book, the progress slider, the transport
// buttons, the voice, speed and pause-timer sheets and "Return to book". It holds no
// speech state; it redraws on the session's notifications and closes itself once when
// the session ends while it is on top.
class ReaderSpeechPlayerPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int wideFrom = 800;

    explicit ReaderSpeechPlayerPage(ReaderSpeechSessionController& session, QWidget* parent = nullptr);
    ~ReaderSpeechPlayerPage() override;

    bool isShowingText() const { return showingText_; }
    bool isFollowing() const { return following_; }
    // The large cover's height for a body of this size (the wide and the stacked view).
    static int largeCoverHeight(int bodyWidth, int bodyHeight);
    // Halves round away from zero: 0.125 shows "13%".
    static QString percentText(double value);
    QScrollArea* textView() const { return textScroll_; }
    // The row of the current sentence in the text view; none when there is none.
    QWidget* currentRow() const { return currentRow_; }
    QWidget* largeCover() const;
    QWidget* coverDetails() const { return coverDetails_; }
    int blurs() const { return blurs_; }

    void sync();
    void toggleText();
    void followCurrentSentence();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Details;
    QWidget* buildDetails(bool metadata, Details& into);
    void syncDetails(Details& block, double value);
    void rebuildRows();
    void layoutBody();
    void scheduleCloseIfEnded();
    void showSpeedSheet();
    void showTimerSheet();
    void showVoiceSheet();
    void seekTo(double fraction);
    const QImage& blurredCover();

    QPointer<ReaderSpeechSessionController> session_;
    bool showingText_ = false;
    bool following_ = true;
    bool closeScheduled_ = false;
    std::optional<QString> lastCurrentLocation_;
    std::optional<double> draggedProgress_;
    bool programmaticScroll_ = false;

    QToolButton* currentButton_ = nullptr;
    QToolButton* toggle_ = nullptr;
    QWidget* body_ = nullptr;
    QStackedWidget* views_ = nullptr;
    QWidget* coverView_ = nullptr;
    ReaderSpeechCover* largeCover_ = nullptr;
    QWidget* coverDetails_ = nullptr;
    QWidget* textPage_ = nullptr;
    QLabel* textChapter_ = nullptr;
    QScrollArea* textScroll_ = nullptr;
    QWidget* rowsHost_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    QWidget* currentRow_ = nullptr;
    QList<QString> rowLocations_;
    QVariantAnimation* follow_ = nullptr;

    struct Details {
        QLabel* title = nullptr;
        QLabel* author = nullptr;
        QLabel* chapter = nullptr;
        QSlider* slider = nullptr;
        QLabel* percent = nullptr;
        QToolButton* playPause = nullptr;
        QToolButton* returnToBook = nullptr;
    };
    Details coverBlock_;
    Details textBlock_;

    QImage blurred_;
    QString blurredKey_;
    int blurs_ = 0;
};

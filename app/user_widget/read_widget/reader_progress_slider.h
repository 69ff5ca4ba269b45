#pragma once

#include "app/model/reader_progress_range.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class PcReaderMenuIconAction;
class QLabel;
class QTimer;

namespace detail {
class ReaderProgressTrack;
class ReaderProgressBubble;
} // namespace detail

// An observable outside value of the slider: a reader whose position changes without a
// rebuild of its menu (the comic and PDF readers) sets it, and the slider follows it at
// the end of the next frame unless a drag is on.
class ReaderProgressValue : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    double value() const { return value_; }
    void setValue(double value)
    {
        if (value != value_) {
            value_ = value;
            emit changed();
        }
    }

signals:
    void changed();

private:
    double value_ = 0;
};

// The reading-progress control of the reader menu: a painted track between the previous
// and next chapter buttons. It draws a local value over the span its range shows and
// reports drags as book fractions through that range, so one control serves a whole-book
// and a chapter bar. A drag is direct past an 18 px slop, keeps its distance to the thumb
// when pressed within 24 px of it, and turns fine (at most a page per 6 px) with Shift or
// after the pointer was held still for 400 ms.
class ReaderProgressSlider : public QWidget {
    Q_OBJECT
public:
    struct Config {
        double value = 0; // the outside value, in the measure of the range's start/end
        QPointer<ReaderProgressValue> controller; // when set, its value wins over `value`
        std::function<std::optional<ReaderProgressRange>()> rangeBuilder; // absent: the full range
        bool reversed = false;
        std::function<std::optional<QString>(double)> chapterTitleAt; // absent: no bubble
        bool chapterPreviewEnabled = false;
        std::function<void()> onPreviousChapter; // absent: the button is disabled
        std::function<void()> onNextChapter;
        int pageCount = 0;
        QString semanticLabel;
        std::function<void(double)> onChangeStart;
        std::function<void(double)> onChanged;
        std::function<void(double)> onChangeEnd; // after the next frame
    };

    static constexpr double inset = 14;
    static constexpr double slop = 18;
    static constexpr double grabRadius = 24;
    static constexpr int holdMs = 400;

    explicit ReaderProgressSlider(Config config, QWidget* parent = nullptr);
    ~ReaderProgressSlider() override;

    // A rebuild: the value follows the outside value again unless a drag is on.
    void setConfig(Config config);
    const Config& config() const { return config_; }

    double localValue() const { return local_; }
    bool dragging() const { return dragging_; }
    bool fineDragging() const;
    QString progressText() const;
    QString feedbackText() const;
    QWidget* track() const;
    PcReaderMenuIconAction* leftButton() const { return left_; }
    PcReaderMenuIconAction* rightButton() const { return right_; }
    // The chapter bubble while it is shown, else null.
    QWidget* bubble() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class detail::ReaderProgressTrack;

    double externalLocal() const;
    void subscribe();
    void controllerChanged();
    double trackWidth() const;
    double reported() const { return active_.toBook(local_); }
    bool shiftPressed() const;
    void press(QPointF at, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);
    void move(QPointF at, Qt::KeyboardModifiers modifiers);
    void release(QPointF at);
    void endDrag();
    void positionAt(double x);
    void updateValue(double value);
    void tick(double value);
    int hapticStep(double value) const;
    void holdFired();
    void refresh();
    void placeBubble();

    Config config_;
    double local_ = 0;
    bool dragging_ = false;
    ReaderProgressRange active_ = ReaderProgressRange::full;
    std::optional<int> hapticStep_;
    QTimer* hold_;
    QPointF down_;
    QPointF last_;
    bool moved_ = false;
    bool holdFine_ = false;
    bool fine_ = false;
    bool shift_ = false;
    double grabOffset_ = 0;
    double fineStep_ = 0;
    PcReaderMenuIconAction* left_;
    PcReaderMenuIconAction* right_;
    detail::ReaderProgressTrack* track_;
    QLabel* feedback_;
    QPointer<detail::ReaderProgressBubble> bubble_;
    QPointer<ReaderProgressValue> subscribed_;
    QMetaObject::Connection subscription_;
    bool syncScheduled_ = false;
};

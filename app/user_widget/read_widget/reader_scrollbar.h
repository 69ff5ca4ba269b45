#pragma once

#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>

#include <optional>

class QAbstractScrollArea;

namespace detail {
class ReaderScrollbarThumb;
}

// The readers' scroll bar: a thin thumb drawn over the side of a scrolling view, bound to
// the view's scroll position. The view's own platform scroll bars are always off; without
// `enabled` the view shows no bar at all. Absent options keep the defaults: the thumb shows
// while the view scrolls or the pointer is on it, it can be dragged, and it sits on the
// right (bottom for a horizontal position).
class ReaderScrollbar : public QWidget {
    Q_OBJECT
public:
    struct Config {
        // The child's scroll position: its vertical or horizontal scroll bar.
        QScrollBar* controller = nullptr;
        bool enabled = false;
        // The scrolling view, or a view around it (a zoomable page around a strip).
        QWidget* child = nullptr;
        std::optional<bool> thumbVisibility;
        std::optional<bool> interactive;
        std::optional<Qt::Edge> orientation;
    };
    static constexpr int thickness = 6;
    static constexpr int margin = 2;
    static constexpr int minThumbLength = 24;
    static constexpr int fadeDelayMs = 600;

    explicit ReaderScrollbar(Config config, QWidget* parent = nullptr);
    // The contents lists' bar: on the right, always shown, draggable.
    static Config contentsScrollbar(QAbstractScrollArea* list);

    QWidget* child() const { return config_.child; }
    bool scrollbarEnabled() const { return config_.enabled; }
    void setScrollbarEnabled(bool enabled);
    Qt::Edge edge() const;
    bool isInteractive() const { return config_.interactive.value_or(true); }
    // Whether the thumb is on show now, and where, in this widget's coordinates.
    bool thumbShown() const;
    QRect thumbRect() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class detail::ReaderScrollbarThumb;
    void place();
    void wake();
    // The thumb within the strip of the given length.
    std::pair<double, double> thumbSpan(double length) const;
    void dragTo(double along, double grabbed);
    void pageTowards(double along);

    Config config_;
    QPointer<QScrollBar> bar_;
    detail::ReaderScrollbarThumb* thumb_ = nullptr;
    QTimer fade_;
    bool awake_ = false;
};

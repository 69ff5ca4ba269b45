#pragma once

#include <QPointF>
#include <QWidget>

#include <functional>
#include <optional>

class ZoomablePage;

// The zoom-and-pan surface of a text book's full-screen picture. While the content is at
// its fitted size a horizontal drag is not a pan: it steps to the neighbouring picture
// through `onStep`, so one surface both zooms and swipes.
class NovelImageViewer : public QWidget {
    Q_OBJECT
public:
    NovelImageViewer(QWidget* content, bool reduceVisualEffects, QWidget* parent = nullptr);

    ZoomablePage* zoomablePage() const { return zoomable_; }
    QWidget* content() const { return content_; }
    bool reduceVisualEffects() const { return reduceVisualEffects_; }
    // Back to the fitted size, at once when visual effects are reduced.
    void resetZoom();
    // The travel a drag needs to step, in pixels.
    static constexpr double stepDistance = 48;
    static constexpr double fittedScale = 1.001;

    std::function<void()> onTap;
    std::function<void()> onSecondaryTap;
    // +1 for the next picture (a drag to the left), -1 for the previous one.
    std::function<void(int step)> onStep;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* content_;
    ZoomablePage* zoomable_;
    bool reduceVisualEffects_;
    std::optional<QPointF> dragStart_;
};

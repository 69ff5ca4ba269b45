#pragma once

#include "app/model/reader_scroll_position.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

#include <functional>

class ReaderScrollController;

// A continuous strip of pages, down (vertical) or across (horizontal, right to left when
// reversed), whose offset is a ReaderScrollPosition attached to the given controller. Only
// the pages in the viewport and within the build-ahead distance exist; the others are
// made when the strip reaches them and dropped when it leaves them. The wheel and mouse
// drags move it unless the position refuses user offsets.
class PdfScrollView : public QWidget {
    Q_OBJECT
public:
    struct Options {
        bool vertical = true;
        bool reversed = false;
        int itemCount = 0;
        // The logical size of an item given the viewport.
        std::function<QSizeF(int index, QSizeF viewport)> itemSize;
        std::function<QWidget*(int index, QWidget* parent)> itemBuilder;
        // How far past the viewport items are built, in viewports' lengths.
        double buildAhead = 2.0;
        double initialOffset = 0.0;
    };

    PdfScrollView(Options options, ReaderScrollController* controller, QWidget* parent = nullptr);
    ~PdfScrollView() override;

    ReaderScrollPosition* position() const { return position_; }
    QWidget* itemAt(int index) const { return items_.value(index); }
    QList<int> builtItems() const { return items_.keys(); }
    // The item whose area holds the point of the strip's own coordinates; -1 when none.
    int itemIndexAt(QPointF point) const;
    void relayout();

    // On every offset change and when a drag ends.
    std::function<void()> onScroll;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void measure();
    void placeItems();
    double viewportLength() const;
    double itemStart(int index) const { return starts_.value(index); }

    Options options_;
    QPointer<ReaderScrollController> controller_;
    ReaderScrollPosition* position_;
    QList<double> starts_;
    QList<double> lengths_;
    QMap<int, QPointer<QWidget>> items_;
    bool pressed_ = false;
    QPointF lastPoint_;
};

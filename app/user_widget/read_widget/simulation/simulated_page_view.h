#pragma once

#include "app/user_widget/read_widget/simulation/simulated_page_curl_geometry.h"
#include "app/user_widget/read_widget/simulation/simulated_page_curl_painter.h"
#include "app/user_widget/read_widget/simulation/simulated_page_mapping.h"
#include "app/user_widget/pointer_event_once.h"
#include "reader_core/src/layout/page_turn_animation_speed.h"
#include "reader_core/src/layout/simulated_page_turn/simulated_frame_canvas.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class AnimationClock;
class SimulatedPageTurnState;
class ZoomablePage;

// The page view of the comic and PDF readers in the "simulated" turn style: one page or one
// spread at a time, turned with a page curl that the reader drags or that the view animates,
// zoomable like any page. The neighbouring pages stay built but hidden, so they are ready
// when a turn reveals them.
class SimulatedPageView : public QWidget {
    Q_OBJECT
public:
    struct Options {
        int pageCount = 0;
        int currentPage = 0;
        bool doublePage = false;
        bool rightToLeft = false;
        bool firstPageSolo = false;
        bool doubleTapZoomEnabled = true;
        QColor backgroundColor = Qt::white;
        std::function<QWidget*(int actualPage)> pageBuilder;
        // The page on the leaf's back; the page itself when absent.
        std::function<QWidget*(int actualPage)> turnSurfaceBuilder;
        std::function<std::optional<QColor>(int actualPage)> pageBackgroundColorFor;
        // Asked at each animation start; its factor feeds animationSpeedScale when that is absent.
        std::function<PageTurnAnimationSpeed()> animationSpeed;
        std::function<double()> animationSpeedScale;
        std::shared_ptr<SimulatedPageCurlGeometry> geometry; // a PageTurnCurlGeometry of its own when absent
        std::shared_ptr<SimulatedPageCurlPainter> painter;   // PageTurnCurlPainter when absent
        AnimationClock* clock = nullptr;
    };

    explicit SimulatedPageView(Options options, QWidget* parent = nullptr);
    ~SimulatedPageView() override;

    std::function<void(int actualPage)> onPageChanged;
    std::function<void(QPoint globalPosition)> onTapUp;
    std::function<void(int actualPage)> onLongPressPage;
    std::function<void(int actualPage)> onSecondaryTapPage;
    std::function<void(bool zoomed)> onZoomChanged;
    std::function<void(double scale)> onScaleChanged;
    std::function<void()> onTurnStart;
    std::function<void()> onTurnEnd;
    std::function<std::optional<bool>(QPoint globalPosition)> allowDoubleTapAt;

    bool animateToNextPage();
    bool animateToPrevPage();
    void jumpToPage(int actualPage);
    // The owner rebuilt its state.
    void setOwnerPage(int currentPage, bool doublePage, bool firstPageSolo);

    SimulatedPageTurnState& state() const { return *state_; }
    ZoomablePage* zoomablePage() const { return zoom_; }
    // The widget of a logical page (built on demand, kept while it is a neighbour).
    QWidget* logicalPageWidget(int logical);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class SimulatedPageStack;
    void showCurrent();
    void paintTurn(QPainter& painter);
    QWidget* buildContent(int logical, const std::function<QWidget*(int)>& builder, QWidget* parent);
    QColor pageBackground(int actualPage) const;
    QImage grabLogical(int logical, bool back);

    Options options_;
    std::unique_ptr<SimulatedPageTurnState> state_;
    ZoomablePage* zoom_ = nullptr;
    QWidget* stack_ = nullptr;
    QWidget* spine_ = nullptr;
    std::map<std::tuple<bool, bool, int>, QPointer<QWidget>> built_;
    struct TurnImages {
        int logical = -1;
        int neighbour = -1;
        QImage current;
        QImage revealed;
        QImage back;
        bool backMirrored = false;
        // Where the turn's frames are painted; its buffer goes with the turn.
        SimulatedFrameCanvas canvas;
    };
    TurnImages turn_;
    PointerEventOnce once_;
};

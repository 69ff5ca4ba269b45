#pragma once

#include <QPointF>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QPropertyAnimation;

// One page of the series pager: shows its details page once loaded, a spinner meanwhile
// and "Retry" when the load failed. Each slot loads its page once.
class SeriesBookInfoPageSlot : public QWidget {
    Q_OBJECT
public:
    using Loader = std::function<QCoro::Task<QWidget*>()>;
    SeriesBookInfoPageSlot(Loader loader, QWidget* initialPage, std::function<void()> onClose, QWidget* parent = nullptr);

    QWidget* page() const { return page_; }
    bool isLoading() const { return loading_; }
    bool failed() const { return failed_; }
    // Loads the page again after a failure.
    void retry();
    // A page beside the current one takes no input of its own.
    void setInteractive(bool interactive);

private:
    QCoro::Task<> load();
    void showState();

    Loader loader_;
    std::function<void()> onClose_;
    QPointer<QWidget> page_;
    QWidget* panel_ = nullptr;
    bool loading_ = false;
    bool failed_ = false;
    bool interactive_ = true;
};

// The details of every book of a series side by side: on a window at least 800 wide
// each page takes 652 of its width and the neighbours show beside it.
class SeriesBookInfoPager : public QWidget {
    Q_OBJECT
public:
    using PageLoader = std::function<QCoro::Task<QWidget*>(int index)>;
    using PageKey = std::function<QVariant(int index)>;

    static constexpr int kPageWidth = 640;
    static constexpr int kSwitchMs = 260;
    static constexpr double kClickSlop = 18;

    SeriesBookInfoPager(int count, int initialIndex, PageKey key, PageLoader load, QWidget* initialPage = nullptr,
                        QWidget* parent = nullptr);

    static bool isWide(double windowWidth) { return windowWidth >= 800; }
    static double viewportFraction(double windowWidth);
    // Whether a click at `x` beside the pages closes the pager.
    static bool closesFromEmptySide(double x, double windowWidth, int currentIndex, int count);
    // The narrow window's extra shift of page `index` while the pages stand at `position`.
    static double smallScreenPageOffset(int index, double position, int settledIndex);

    int currentIndex() const { return currentIndex_; }
    int count() const { return slots_.size(); }
    SeriesBookInfoPageSlot* slotAt(int index) const { return slots_.value(index); }
    void switchToPage(int index);
    // As wide as the window and 0.8 of its height: the sheet it opens in takes this.
    QSize sizeHint() const override;

signals:
    void closeRequested();
    void currentChanged(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutPages();
    void updateInteraction();
    double offsetFor(int index) const;

    QWidget* strip_;
    QList<SeriesBookInfoPageSlot*> slots_;
    QPropertyAnimation* animation_ = nullptr;
    int currentIndex_;
    std::optional<QPointF> downAt_;
};

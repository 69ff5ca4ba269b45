#pragma once

#include "app/user_widget/read_widget/reader_raw_image.h"

#include "app/service/decoded_image_cache.h"
#include "app/user_widget/enhanced_page_state.h"
#include "app/user_widget/resampled_image.h"
#include "app/user_widget/read_widget/reader_velocity_tracker.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QSet>

#include <functional>
#include <optional>

class AnimationClock;
class QPainter;
class ReaderScrollController;
class ReaderScrollPosition;

// One continuous strip of comic pages, top to bottom or side by side (reversed for right
// to left). Items are not widgets: the view asks its model where each item lies (prefix
// sums, so any offset maps to an item by binary search) and paints the visible ones from
// the shared `DecodedImageCache`, holding no picture of its own. Pictures within the cache
// extent are decoded ahead on the image workers, a few at a time, and only while their
// decoded bytes fit the cache; an item without its picture shows an empty box of its
// extent, so the strip never shifts when a picture arrives. Its offset is a
// ReaderScrollPosition attached to the controller, moved by drags, flings, the wheel,
// the scroll bar and the reader's jumps alike.
class ComicScrollView : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum class Axis { vertical, horizontal };
    struct Item {
        QString path;
        int decodeWidth = 0;
        // Shown while the picture at the decode width is not there yet (a zoom changed it).
        int fallbackWidth = 0;
        bool split = false;       // both halves stacked, each half the item's extent / 2
        bool leftHalfFirst = true;
    };
    struct Model {
        std::function<int()> count;
        std::function<double(int)> offsetOf; // start of item i; offsetOf(count) is the strip's length
        std::function<int(double)> itemAt;
        std::function<Item(int)> item;
        // Decoded bytes of an item's picture when known, else 0.
        std::function<qsizetype(int)> estimatedBytes;
        // While set (a jump settling) items are empty boxes and nothing is decoded.
        std::function<bool()> placeholdersOnly;
        // The smooth filter of an item on screen (its path and width are the item's own);
        // none draws the decoded picture.
        std::function<ResampledImage::Config(int)> resampling;
        // The enhanced copy of an item on screen, keyed by its path; none while
        // enhancement is off. Split items are never enhanced.
        std::function<std::optional<EnhancedPageState::Inputs>(int)> enhancement;
        // The reader's image effects, drawn over every item; none draws them plain.
        std::function<ReaderImageEffects()> effects;
    };

    ComicScrollView(ReaderScrollController* controller, Model model, Axis axis, bool reversed,
                    AnimationClock* clock = nullptr, QWidget* parent = nullptr);
    ~ComicScrollView() override;

    ReaderScrollPosition* position() const { return position_; }
    Axis axis() const { return axis_; }
    // The column width of the vertical strip (centred); 0 fills the viewport.
    void setPageWidth(double width);
    // How far beyond the viewport pictures are decoded ahead.
    void setCacheExtent(double extent);
    void setDragEnabled(bool enabled) { dragEnabled_ = enabled; }
    bool dragEnabled() const { return dragEnabled_; }
    void setScrollBarShown(bool shown);
    // The model changed (extents, items, the jump flag): relayout and repaint.
    void refresh();
    // A page that failed loads again where it stands (its bytes are there now).
    void retryFailed(const QString& source);
    // The strip at once to the offset, or a fling at the velocity (pixels per second).
    void fling(double velocity);

    // Items the viewport shows now, in strip order.
    QList<int> visibleItems() const;
    QRectF itemRect(int index) const;
    Item item(int index) const { return model_.item(index); }
    int pendingLoads() const { return static_cast<int>(pending_.size()); }
    // Why the item's picture could not be read; none while it could (or is not tried yet).
    std::optional<QString> failure(int index) const;
    double viewportExtent() const;
    // The filter and the enhancement of an item on screen; null for other items.
    ResampledImage* resampler(int index) const;
    EnhancedPageState* enhancement(int index) const;
    // Where the enhancement badge of an item stands while it works; empty otherwise.
    QRectF badgeRect(int index) const;

    // Every scroll update, and once more when a drag or fling ends (end = true).
    std::function<void(bool end)> onScroll;
    std::function<void(QPoint globalPosition)> onTap;
    std::function<void(int item, QPoint globalPosition)> onContextMenu;

    static constexpr int kMaxPendingLoads = 4;
    static constexpr int kDragSlop = 8;
    // A fling runs this far per unit of release velocity (seconds) and decelerates.
    static constexpr double kFlingTime = 0.35;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;

private:
    struct Extras {
        QString path;
        ResampledImage* resampler = nullptr;
        EnhancedPageState* enhancement = nullptr;
    };
    // A page that arrives as bytes says itself what went wrong (ownText).
    void paintBrokenPage(QPainter& painter, const QRectF& box, const QString& error, bool ownText = false) const;
    // Filters and enhancement follow the items on screen; the others let theirs go.
    void syncExtras();
    void dropExtras(Extras& extras);
    const QImage* betterPicture(int index) const;
    void updateExtents();
    void syncScrollBar();
    void scheduleLoads();
    void startLoads();
    double along(QPointF point) const;
    double crossOffset() const;
    int count() const { return model_.count ? model_.count() : 0; }
    static QCoro::Task<> load(QPointer<ComicScrollView> view, DecodedImageCache::Key key);

    QPointer<ReaderScrollController> controller_;
    Model model_;
    Axis axis_;
    bool reversed_;
    ReaderScrollPosition* position_;
    double pageWidth_ = 0.0;
    double cacheExtent_ = 0.0;
    bool dragEnabled_ = true;
    bool syncingBar_ = false;
    bool loadsScheduled_ = false;
    // Pages that could not be read, with the error to show in their place.
    QHash<QString, QString> failed_;
    QHash<DecodedImageCache::Key, bool> pending_;
    QHash<int, Extras> extras_;
    bool painting_ = false;

    bool pressed_ = false;
    bool dragging_ = false;
    QPointF pressPoint_;
    double pressPixels_ = 0.0;
    ReaderVelocityTracker velocity_;
    QElapsedTimer clock_;
    // The last effect output per item (the slot index of a split item's half).
    QHash<qint64, ReaderRawImage::EffectCache> effectCaches_;
};

#pragma once

#include "reader_core/src/image_index/reader_image_entry.h"
#include "platform/shared_future.h"
#include "reader_core/src/layout/reader_assets/reader_graphic.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class NativeReaderSession;
class QLabel;
class QListView;
class QProgressBar;
class QPushButton;
class QStackedLayout;
class ReaderAssets;

namespace detail {
class ImageTocModel;
}

// The "Images" tab of the contents panel: every image of the book as a tile, found by the
// session's image index and shown in batches (at most one rebuild per 80 ms). Thumbnails
// are decoded at most 384 px in a cache of 40 of the grid's own, and only while their tile
// is on screen. A tap moves the reader to the image.
class NativeImageTocGrid : public QWidget {
    Q_OBJECT
public:
    using Navigate = std::function<QCoro::Task<>(QString location)>;
    static constexpr int publishMs = 80;
    static constexpr int thumbnailSize = 384;
    static constexpr int cacheSize = 40;

    NativeImageTocGrid(NativeReaderSession* session, Navigate navigate, QWidget* parent = nullptr);
    ~NativeImageTocGrid() override;

    // Starts a fresh scan; the images found before come back first.
    void load();
    void tap(int row);

    QListView* view() const { return view_; }
    int shownCount() const;
    bool loading() const { return loading_; }
    bool navigating() const { return navigating_; }
    std::optional<QString> error() const { return error_; }
    QPushButton* retryButton() const { return retry_; }
    bool showsEmptyState() const;
    // The tile's label: the image's text, or its position counted from 1.
    QString labelAt(int row) const;
    // The tile's graphic once loaded, and its load failure.
    ReaderGraphicPtr graphicAt(int row) const;
    std::optional<QString> tileErrorAt(int row) const;
    ReaderAssets* assets() const { return assets_.get(); }

    QSize tileSize() const { return tileSize_; }
    // The tile painter asks for the graphics of the tiles it draws.
    void want(int row);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Tile {
        ReaderGraphicPtr graphic;
        std::optional<QString> error;
        bool loading = false;
    };
    static QCoro::Task<> loadRun(QPointer<NativeImageTocGrid> self);
    static QCoro::Task<> tileRun(QPointer<NativeImageTocGrid> self, std::shared_ptr<ReaderAssets> assets, ReaderImageEntry entry);
    static QCoro::Task<> navigateRun(QPointer<NativeImageTocGrid> self, QString location);
    void received(const ReaderImageEntry& entry);
    void publish();
    void refresh();
    void layoutGrid();
    // Lets go of the thumbnails of tiles that left the screen.
    void trim();
    bool onScreen(int row) const;

    NativeReaderSession* session_;
    Navigate navigate_;
    std::shared_ptr<ReaderAssets> assets_;
    std::vector<ReaderImageEntry> entries_;
    std::map<QString, Tile> tiles_; // by location
    QTimer publish_;
    std::optional<QString> error_;
    bool loading_ = true;
    bool navigating_ = false;
    int generation_ = 0;
    std::optional<SharedFuture<void>> scanDone_;
    QSize tileSize_{140, 200};
    QProgressBar* strip_;
    QWidget* errorRow_;
    QLabel* errorLabel_;
    QPushButton* retry_;
    QStackedLayout* stack_;
    QWidget* spinner_;
    QWidget* empty_;
    QListView* view_;
    std::unique_ptr<detail::ImageTocModel> model_;
};

#pragma once

#include "reader_core/src/image_index/reader_image_entry.h"
#include "reader_core/src/layout/page_layout/reader_hit.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"

#include <QByteArray>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class NovelImageViewer;
class NovelPictureView;
class PagerController;
class PagerView;
class QToolButton;
class ReaderAssets;

// The pictures of an open text book, full screen, opened on the tapped one: that picture
// at once, and once the book's image index has found it, a pager over every picture in
// reading order, which follows a swipe on the viewer and steps on the arrow keys. Only
// the shown picture and its two neighbours are held, decoded from a small store of the
// gallery's own.
class NovelImageGallery : public QWidget {
    Q_OBJECT
public:
    struct Params {
        QPointer<NativeReaderSession> session;
        // The tapped picture's hit; always given.
        std::optional<ReaderHit> hit;
        QByteArray bytes;
        std::function<QCoro::Task<>(QString location)> onNavigate;
        std::function<void(QByteArray bytes)> onSave;
        // Closes the full-screen preview around the gallery.
        std::function<void()> onClose;
        bool reduceVisualEffects = false;
    };

    explicit NovelImageGallery(Params params, QWidget* parent = nullptr);
    ~NovelImageGallery() override;

    NovelImageViewer* viewer() const { return viewer_; }
    // The shown picture: the tapped one until it is found, then the pager's current page
    // (nullptr while the pager has not built it).
    NovelPictureView* picture() const;
    // None until the tapped picture is found.
    PagerView* pager() const { return pager_; }
    QToolButton* saveButton() const { return save_; }
    QToolButton* locateButton() const { return locate_; }
    QToolButton* retryButton() const { return retry_; }
    QToolButton* pageRetryButton() const { return pageRetry_; }

    const std::vector<ReaderImageEntry>& images() const { return images_; }
    // The shown picture's place among `images`; none until the tapped one is found.
    std::optional<int> currentIndex() const { return current_; }
    // The indexes whose pictures are held, loaded or loading.
    std::vector<int> heldPages() const;
    const QString& location() const { return location_; }
    // The shown picture's bytes; empty while it loads or after a failure.
    QByteArray currentBytes() const;
    // Steps by one picture either way; false when there is none to step to.
    bool step(int delta);
    void retryScan();

    // At most this many graphics in the gallery's store: the shown one and its neighbours.
    static constexpr int kHeldImages = 3;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct PageData {
        std::optional<QByteArray> bytes;
        std::optional<QString> svg;
        std::optional<QString> error;
    };

    static QCoro::Task<> scanRun(QPointer<NovelImageGallery> self, int generation);
    static QCoro::Task<> loadRun(QPointer<NovelImageGallery> self, int index, std::shared_ptr<PageData> data,
                                 std::shared_ptr<ReaderAssets> assets, ReaderImageEntry entry);
    void startScan();
    void received(const ReaderImageEntry& entry);
    void loadNeighbours();
    void loadPage(int index);
    void makePager();
    void pageChanged(int page);
    QWidget* buildPage(int index, QWidget* parent);
    void fillPage(NovelPictureView* view, int index) const;
    static void showData(NovelPictureView* view, const PageData& data, const QString& svgBase);
    // Shows a page's data on its view, and the controls when it is the shown one.
    void showPage(int index);
    void showCurrent();
    std::shared_ptr<PageData> currentData() const;
    void placeControls();
    void saveShown();
    void locate();

    Params params_;
    std::shared_ptr<ReaderAssets> assets_;
    QString location_;
    QString anchorPath_;
    std::optional<QString> anchorMarkup_;
    std::vector<ReaderImageEntry> images_;
    std::map<int, std::shared_ptr<PageData>> pages_;
    std::shared_ptr<PageData> initial_;
    std::optional<int> current_;
    int scanGeneration_ = 0;
    int scanCount_ = 0;
    std::optional<QString> scanError_;

    QWidget* content_ = nullptr;
    NovelPictureView* initialPicture_ = nullptr;
    PagerController* pagerController_ = nullptr;
    PagerView* pager_ = nullptr;
    NovelImageViewer* viewer_ = nullptr;
    QToolButton* save_ = nullptr;
    QToolButton* locate_ = nullptr;
    QToolButton* retry_ = nullptr;
    QToolButton* pageRetry_ = nullptr;
};

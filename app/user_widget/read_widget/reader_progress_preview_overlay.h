#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <optional>

class AnimationClock;

// One tile of the progress preview strip.
struct ReaderProgressPreviewPage {
    int page = 0;
    QImage image;
    QString caption;
    QString positionText; // "3 / 120"
    bool isCenter = false;
    bool isPlaceholder = false;
};

// The strip of pages around the slider position above the bottom menu while the slider is
// dragged. A change of the centre page slides the new row in (160 ms) from the side the
// reader moves to. The backdrop behind it is blurred once per drag, not per frame.
class ReaderProgressPreviewOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr double slideMs = 160;

    explicit ReaderProgressPreviewOverlay(AnimationClock* clock = nullptr, QWidget* parent = nullptr);
    ~ReaderProgressPreviewOverlay() override;

    // Odd, 3..9: as many tiles of at least 110 px with 8 px gaps as fit.
    static int pageCountForWidth(double width);
    // The pages around `centre` of a book of `pageCount`, placeholders past either end.
    static QList<ReaderProgressPreviewPage> pagesAround(int centre, int pageCount, int count, bool reversed);
    static std::optional<int> anchorOf(const QList<ReaderProgressPreviewPage>& pages);

    void setPages(QList<ReaderProgressPreviewPage> pages, bool reversed);
    // What lies behind the strip, taken at the start of a drag; blurred here once.
    void setBackdrop(const QImage& behind);
    const QList<ReaderProgressPreviewPage>& pages() const { return pages_; }
    int generation() const { return generation_; }
    double direction() const { return direction_; }
    // 0 at the start of a slide, 1 once settled.
    double slideProgress() const;
    const QImage& backdrop() const { return backdrop_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void tick();
    void paintRow(QPainter& painter, const QList<ReaderProgressPreviewPage>& pages, const QRectF& row) const;

    QPointer<AnimationClock> clock_;
    QList<ReaderProgressPreviewPage> pages_;
    QList<ReaderProgressPreviewPage> outgoing_;
    QImage backdrop_;
    int generation_ = 0;
    double direction_ = 1;
    std::optional<double> slideStart_;
};

#pragma once

#include "app/user_widget/read_widget/reader_raw_image.h"

#include "app/model/image_enhancement_method.h"

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class ComicPageImage;
class QPainter;
class QTimer;
class PhysicalPixelPageCornerOverlay;

// The enhanced copy of a comic page, laid over the page image it belongs to. The page
// shows its source at once; after a short delay the enhancement service is asked for the
// 2x page, a sparkle badge sits in the page's top-right corner while it works, and the
// result is drawn over the source through the same fit, half and trim. A result already
// cached shows at once without the badge. Failures leave the source on screen.
class Waifu2xImage : public QWidget {
    Q_OBJECT
public:
    // The badge's side: a 16 px sparkle in a padding of 4.
    static constexpr int kBadgeSide = 16 + 2 * 4;
    // The badge drawn into a box of kBadgeSide, for views that paint their pages themselves.
    static void paintBadge(QPainter& painter, const QRect& box, const QWidget* themed);
    // The badge as a widget ("waifu2x_processing", with its tooltip), for a corner overlay.
    static QWidget* createBadge();

    struct Inputs {
        std::optional<QString> imagePath;  // local comics
        std::optional<QByteArray> imageBytes; // streamed comics, with sourceKey
        QString sourceKey;
        ImageEnhancementMethod method = ImageEnhancementMethod::sharpen;
        bool isScrollMode = false;
        int generation = 0;
        bool waifu2xActive = false; // otherwise only cached results are shown
    };

    explicit Waifu2xImage(ComicPageImage* page);
    ~Waifu2xImage() override;

    void setInputs(const Inputs& inputs);
    const Inputs& inputs() const { return inputs_; }
    const QImage& enhanced() const { return enhanced_; }
    bool isProcessing() const { return processing_; }
    QWidget* badge() const { return badge_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString currentKey() const;
    void tryEnhance();
    void setProcessing(bool on);
    void showEnhanced(QImage image);
    void startEnhance(QString key, int id, int generation);
    void loadCachedImage(QString key, int id);

    QPointer<ComicPageImage> page_;
    Inputs inputs_;
    bool created_ = false;
    QImage enhanced_;
    bool processing_ = false;
    QString lastKey_;
    QTimer* startTimer_;
    int requestId_ = 0;
    QWidget* badge_;
    QPointer<PhysicalPixelPageCornerOverlay> overlay_;
    ReaderRawImage::EffectCache effectCache_;
};

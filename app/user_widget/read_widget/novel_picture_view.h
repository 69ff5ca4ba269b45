#pragma once

#include <QImage>
#include <QWidget>

#include <memory>

class ReaderSvgPicture;

// One picture of a text book fitted whole into the widget and centred: decoded pixels, or
// an SVG picture drawn at the widget's own resolution, or a line of text while there is
// neither (loading, a failure).
class NovelPictureView : public QWidget {
    Q_OBJECT
public:
    explicit NovelPictureView(QWidget* parent = nullptr);

    void setImage(QImage image);
    void setSvg(std::shared_ptr<ReaderSvgPicture> picture);
    void setMessage(QString message);
    // Bytes the toolkit could not decode but the image pipeline can convert (AVIF, some
    // WebP): a progress mark while the PNG copy is made once, then the copy, or the failure.
    void showConverted(const QByteArray& bytes);

    const QImage& image() const { return image_; }
    const std::shared_ptr<ReaderSvgPicture>& svg() const { return svg_; }
    const QString& message() const { return message_; }
    // The picture's size before fitting; empty without one.
    QSizeF pictureSize() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    std::shared_ptr<ReaderSvgPicture> svg_;
    QString message_;
};

#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>

// The cover of a read-aloud session: the image file cropped to fill ("cover") or fitted
// inside ("contain"), clipped to a rounded rectangle; the default cover when there is no
// file or it does not decode.
class ReaderSpeechCover : public QWidget {
    Q_OBJECT
public:
    enum class Fit { cover, contain };

    ReaderSpeechCover(Fit fit, double radius, QWidget* parent = nullptr);

    void setCoverPath(const std::optional<QString>& path);
    const std::optional<QString>& coverPath() const { return path_; }
    // The decoded image (the default cover when the file is missing or broken).
    const QImage& image() const { return image_; }
    static QImage load(const std::optional<QString>& path);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Fit fit_;
    double radius_;
    std::optional<QString> path_;
    bool loaded_ = false;
    QImage image_;
};

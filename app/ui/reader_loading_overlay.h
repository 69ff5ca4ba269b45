#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <optional>

class AnimationController;
struct StreamBook;

// Covers a reader with the book's cover, its title and a spinner while the book opens.
// Hidden, it fades out over 500 ms and lets clicks through at once; the spinner runs only
// while it is shown.
class ReaderLoadingOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int fadeMs = 500;

    ReaderLoadingOverlay(QString coverPath, QString title, QWidget* parent = nullptr);

    // The overlay for a book: a remote book's cached cover, else the given cover, else
    // the cover the library keeps for the local book.
    static ReaderLoadingOverlay* forBook(const QString& documentsPath, qint64 bookId,
                                         const std::optional<StreamBook>& streamBook, const QString& title,
                                         const std::optional<QString>& coverPath, QWidget* parent = nullptr);
    static QString coverFor(const QString& documentsPath, qint64 bookId, const std::optional<StreamBook>& streamBook,
                            const std::optional<QString>& coverPath);

    void setShown(bool shown);
    bool shown() const { return shown_; }
    const QString& coverPath() const { return coverPath_; }
    // Whether the cover file could be read (otherwise a plain cover is drawn).
    bool hasCoverImage() const { return !cover_.isNull(); }
    double opacity() const;
    // A cover decoded elsewhere (off the UI thread), drawn in place of the file's.
    void setCoverImage(QImage cover);
    // Where the cover is drawn, and its size in device pixels: the size to decode it at.
    QRectF coverRect() const;
    QSize coverPixelSize() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double contentScale() const;

    QString coverPath_;
    QString title_;
    QImage cover_;
    bool shown_ = true;
    AnimationController* fade_;
    QTimer spin_;
    int spinStep_ = 0;
};

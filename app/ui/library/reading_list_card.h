#pragma once

#include "app/model/reading_list.h"
#include "app/model/reading_list_scope.h"

#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

class CoverImageCache;

// The card of one reading list: a collage of up to five member covers (a book icon for an
// empty list), its name and its book count, tinted by its first book's colour. A click
// runs the tap action; a card without one ignores clicks.
class ReadingListCard : public QWidget {
    Q_OBJECT
public:
    // The width of a card in the home page's row.
    static constexpr int cardWidth = 168;
    static constexpr double aspectRatio = 0.75;

    static ReadingListCard* forList(QString documentsPath, ReadingList list, std::function<void()> onTap,
                                    ReadingListScope scope, bool selected = false, QWidget* parent = nullptr);
    // Columns of a list grid of this width (the available width less 24): at least one.
    static int columns(double width);
    // Where each cover lies in a cover area of the card width and the area height.
    static QList<QRectF> collageRects(double cardWidth, double areaHeight, int covers);
    // The file behind a cover key; none when the key is not one this scope's covers use
    // or (stream) no cached cover exists.
    static std::optional<QString> coverPath(const QString& documentsPath, const ReadingListScope& scope, const QString& key);

    const ReadingList& list() const { return list_; }
    const ReadingListScope& scope() const { return scope_; }
    bool isSelected() const { return selected_; }
    // The count line: "3 Books".
    QString countText() const;
    QColor backgroundColor() const;
    QColor borderColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    ReadingListCard(QString documentsPath, ReadingList list, std::function<void()> onTap, ReadingListScope scope,
                    bool selected, QWidget* parent);
    struct Colors {
        QColor background;
        QColor text;
        QColor border;
    };
    Colors colors() const;

    QString documentsPath_;
    ReadingList list_;
    std::function<void()> onTap_;
    ReadingListScope scope_;
    bool selected_;
    CoverImageCache* covers_;
};

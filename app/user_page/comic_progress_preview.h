#pragma once

#include <QPointer>
#include <QWidget>

class ComicReadPageController;

// The strip of page thumbnails above the progress slider while it is dragged: the page
// under the slider in the middle, its neighbours beside it (placeholders past either end),
// each with its file name and number. It runs right to left with the reading direction,
// except in the vertical strip. Thumbnails are decoded 240 pixels wide.
class ComicProgressPreview : public QWidget {
    Q_OBJECT
public:
    struct Tile {
        int page = 0;
        QString fileName;
        QString label;
        bool centre = false;
        bool placeholder = false;
    };

    explicit ComicProgressPreview(ComicReadPageController* controller, QWidget* parent = nullptr);

    // Shows the strip around the page (or moves it there).
    void showAt(int page);
    // Above the slider, across the reading page.
    void place();
    int previewedPage() const { return page_; }
    const QList<Tile>& tiles() const { return tiles_; }

    // An odd count of 118-pixel tiles that fit the width, from 3 to 9.
    static int pageCountForWidth(double width);
    // The strip's height in a window of that height.
    static int heightForWindow(int windowHeight);
    static constexpr int kThumbnailWidth = 240;

private:
    void rebuild();

    QPointer<ComicReadPageController> controller_;
    int page_ = 0;
    QList<Tile> tiles_;
};

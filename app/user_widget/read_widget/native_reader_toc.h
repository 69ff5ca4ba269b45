#pragma once

#include "app/user_widget/read_widget/native_image_toc_grid.h"

#include <QWidget>

#include <functional>

class NativeReaderSession;
class QTabWidget;

// The navigation panel of the text reader: chapters, images, bookmarks and annotations in
// four tabs that stay alive while another is shown. The image grid is built on the first
// visit of its tab, so a book nobody looks at there is never scanned for images.
class NativeReaderToc : public QWidget {
    Q_OBJECT
public:
    struct Views {
        QWidget* chapters = nullptr;
        QWidget* bookmarks = nullptr;
        QWidget* annotations = nullptr;
    };
    NativeReaderToc(NativeReaderSession* session, Views views, NativeImageTocGrid::Navigate navigateToImage,
                    QWidget* parent = nullptr);

    QTabWidget* tabs() const { return tabs_; }
    // Null until the "Images" tab was first shown.
    NativeImageTocGrid* imageGrid() const { return grid_; }

private:
    void tabChanged(int index);

    NativeReaderSession* session_;
    NativeImageTocGrid::Navigate navigate_;
    QTabWidget* tabs_;
    NativeImageTocGrid* grid_ = nullptr;
};

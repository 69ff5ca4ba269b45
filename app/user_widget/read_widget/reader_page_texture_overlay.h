#pragma once

#include "reader_core/src/layout/reader_page_texture/reader_page_texture_painter.h"

#include <QWidget>

// The page texture laid over whatever lies below it. It takes no pointer input and
// offers nothing to accessibility; with no texture it takes no space.
class ReaderPageTextureOverlay : public QWidget {
    Q_OBJECT
public:
    explicit ReaderPageTextureOverlay(ReaderPageTexture texture, QWidget* parent = nullptr);

    ReaderPageTexture texture() const { return painter_.texture; }
    void setTexture(ReaderPageTexture texture);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyKind();

    ReaderPageTexturePainter painter_;
};

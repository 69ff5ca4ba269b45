#pragma once

#include "reader_core/src/layout/reader_page_texture/reader_page_texture.h"

#include <QColor>
#include <QWidget>

class ReaderPageTextureOverlay;

// A strip of page in the editing colours with the texture over it, so a theme can be
// judged before it is saved.
class ReaderPageTexturePreview : public QWidget {
    Q_OBJECT
public:
    ReaderPageTexturePreview(ReaderPageTexture texture, QColor background, QColor text, QWidget* parent = nullptr);

    ReaderPageTexture texture() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QColor background_;
    QColor text_;
    ReaderPageTextureOverlay* overlay_;
};

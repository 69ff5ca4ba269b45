#pragma once

#include "reader_core/src/layout/reader_page_texture/reader_page_texture.h"

#include <QSizeF>

class QPainter;

// Paints a texture over (0, 0, size) with one fill of a repeating tile. Each kind's tile
// is drawn and rasterised once per run and shared by every painter.
class ReaderPageTexturePainter {
public:
    explicit ReaderPageTexturePainter(ReaderPageTexture texture) : texture(texture) {}

    ReaderPageTexture texture;

    // Throws when the tile cannot be rendered; nothing is kept then, so the next paint retries.
    void paint(QPainter& canvas, QSizeF size) const;
    bool shouldRepaint(const ReaderPageTexturePainter& old) const { return old.texture != texture; }

    // Logical size of one repeat of the pattern.
    static constexpr double tileExtent = 180.0;
    // How many tiles this run has rendered, for checking that they are shared.
    static int renderedTileCount();
};

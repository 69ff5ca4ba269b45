#include "app/ui/reader_loading_overlay.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPalette>

namespace {

QColor at(const QImage& shot, QPointF point)
{
    return shot.pixelColor(point.toPoint());
}

} // namespace

// A real cover fills its place; a picture far smaller than that (a 16-pixel file icon)
// stays at its own size on the plain ground instead of being blown up into a blur.
TEST(ReaderLoadingOverlayTest, OnlyARealCoverIsStretchedOverTheCoverPlace)
{
    struct Case {
        QSize picture;
        bool fillsThePlace;
    };
    const Case cases[] = {{QSize(200, 300), true}, {QSize(16, 16), false}, {QSize(0, 0), false}};
    for (const Case& test : cases) {
        ReaderLoadingOverlay overlay(QString(), QStringLiteral("A Book"));
        QPalette palette = overlay.palette();
        palette.setColor(QPalette::Mid, QColor(0x80, 0x80, 0x80));
        overlay.setPalette(palette);
        overlay.resize(400, 600);
        if (!test.picture.isEmpty()) {
            QImage cover(test.picture, QImage::Format_RGB32);
            cover.fill(QColor(0xff, 0, 0));
            overlay.setCoverImage(cover);
        }
        const QImage shot = overlay.grab().toImage();
        const QRectF place = overlay.coverRect();
        const QPointF nearCorner = place.topLeft() + QPointF(place.width() * 0.15, place.height() * 0.15);
        EXPECT_EQ(at(shot, nearCorner), test.fillsThePlace ? QColor(0xff, 0, 0) : QColor(0x80, 0x80, 0x80))
            << test.picture.width();
        if (!test.picture.isEmpty()) {
            EXPECT_EQ(at(shot, place.center()), QColor(0xff, 0, 0)) << "the picture is drawn either way";
        }
    }
}

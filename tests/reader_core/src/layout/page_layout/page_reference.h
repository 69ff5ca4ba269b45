#pragma once

#include "reader_core/src/layout/page_layout/reader_layout_page.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>

// A page painted on white, as the reader shows it.
inline QImage renderPage(const ReaderLayoutPage& page)
{
    QImage image(page.size.toSize(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter canvas(&image);
    canvas.setRenderHint(QPainter::Antialiasing);
    page.paint(canvas);
    return image;
}

// The page against its reference under tests/fixtures/page_layout: rasterisers differ by
// a little antialiasing, a moved line or a lost glyph by far more. TARVO_UPDATE_REFERENCE
// writes the reference instead.
inline void expectLooksLike(const QImage& image, const QString& name)
{
    const QString reference = fixturePath(QStringLiteral("page_layout/") + name);
    if (qEnvironmentVariableIsSet("TARVO_UPDATE_REFERENCE")) {
        image.save(reference);
    }
    QImage expected(reference);
    ASSERT_FALSE(expected.isNull()) << "missing " << reference.toStdString();
    expected = expected.convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(expected.size(), image.size()) << name.toStdString();
    double difference = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            difference += std::abs(qGray(image.pixel(x, y)) - qGray(expected.pixel(x, y)));
        }
    }
    EXPECT_LT(difference / (image.width() * image.height()), 1.5) << name.toStdString();
}

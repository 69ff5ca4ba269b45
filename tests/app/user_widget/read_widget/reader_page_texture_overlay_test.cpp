/*
 * Checks the page texture in three places: the overlay on the page, the setting that selects it
 * and the preview. Painting is judged by comparing rendered images with a plain one, so the tests
 * show that a texture draws something but do not fix its pattern.
 */
#include "app/user_widget/read_widget/reader_page_texture_overlay.h"

#include "app/generated/l10n.h"
#include "app/user_widget/read_widget/reader_page_texture_preview.h"
#include "app/user_widget/read_widget/reader_page_texture_settings.h"
#include "app/user_widget/settings/settings_items.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

TEST(ReaderPageTextureOverlayTest, TakesNoSpaceWithoutATextureAndLetsPointersThrough)
{
    QWidget page;
    page.resize(200, 200);
    ReaderPageTextureOverlay overlay(ReaderPageTexture::none, &page);
    EXPECT_EQ(overlay.sizeHint(), QSize(0, 0));
    // The page is never shown, so isVisible() would be false in any case; isHidden() tells whether
    // the overlay itself was hidden.
    EXPECT_TRUE(overlay.isHidden());
    EXPECT_TRUE(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));

    overlay.setTexture(ReaderPageTexture::paper);
    EXPECT_FALSE(overlay.isHidden());
    overlay.resize(200, 200);
    QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    overlay.render(&image);
    // The reference has the same size and format, so the images can differ only in what the
    // overlay painted.
    QImage white(200, 200, QImage::Format_ARGB32_Premultiplied);
    white.fill(Qt::white);
    EXPECT_NE(image, white);
}

TEST(ReaderPageTextureSettingsTest, OffersTheFourTexturesAndReportsAChoiceButNotAnEmptyOne)
{
    std::vector<ReaderPageTexture> chosen;
    ReaderPageTextureSettings settings(ReaderPageTexture::parchment, [&](ReaderPageTexture t) { chosen.push_back(t); });
    EXPECT_EQ(settings.item()->shownTitle(), S::texts().pageTextureParchment());
    settings.choose(QString());
    // This also shows that building the settings with parchment reports nothing.
    EXPECT_TRUE(chosen.empty());
    // Parchment is among the reported values although the settings started with it.
    for (const char* value : {"none", "paper", "parchment", "linen"}) {
        settings.choose(QLatin1String(value));
    }
    EXPECT_EQ(chosen, (std::vector{ReaderPageTexture::none, ReaderPageTexture::paper, ReaderPageTexture::parchment,
                                   ReaderPageTexture::linen}));
}

TEST(ReaderPageTexturePreviewTest, PaintsTheTextOnTheBackgroundWithTheTextureOver)
{
    const QColor background(0x20, 0x40, 0x60);
    // Keeps the picture without a texture for the next pass, so none has to come before linen in
    // the loop.
    QImage plain;
    for (const ReaderPageTexture texture : {ReaderPageTexture::none, ReaderPageTexture::linen}) {
        ReaderPageTexturePreview preview(texture, background, Qt::white);
        preview.resize(300, 100);
        // The preview keeps a height of 64 although 100 was asked for, which makes row 32 below
        // its middle.
        EXPECT_EQ(preview.height(), 64);
        const QImage image = preview.grab().toImage();
        // The text sits in the middle, the corners show the page.
        bool lit = false;
        for (int x = 0; x < image.width() && !lit; ++x) {
            // The background has a lightness of 64, so a value above 200 comes from the white
            // text.
            lit = image.pixelColor(x, 32).lightness() > 200;
        }
        EXPECT_TRUE(lit);
        if (texture == ReaderPageTexture::none) {
            EXPECT_EQ(image.pixelColor(1, 1), background);
            plain = image;
        } else {
            EXPECT_NE(image, plain);
        }
    }
}

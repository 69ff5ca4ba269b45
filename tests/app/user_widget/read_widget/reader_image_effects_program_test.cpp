/*
 * Runs the reader's image effects on small generated pictures and checks the resulting pixels.
 * ReaderImageEffects holds the settings, inputs() packs them with the sizes and the source
 * rectangle into a list of floats, and the program's run() makes an image of the destination size
 * from that list. A later test puts ReaderRawImage on top and counts how often it runs the
 * program. The last one checks the box-fit arithmetic separately.
 */
#include "app/model/box_fit.h"
#include "app/user_widget/read_widget/reader_image_effects_program.h"
#include "app/user_widget/read_widget/reader_raw_image.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <functional>

using E = ReaderImageEffect;
using P = ReaderImageParameter;

namespace {

// A page-like picture: a gradient with a dark bar, every pixel different enough to show
// what an effect does.
QImage page(QSize size = {48, 32})
{
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            // The bar is four pixels wide around the middle: columns 22 to 25 at the default width
            // of 48.
            const bool bar = x >= size.width() / 2 - 2 && x < size.width() / 2 + 2;
            // The gradient stays within a byte at the default size: red falls from 200 to 106 and
            // green rises from 60 to 153. A picture more than 101 pixels wide would push red below
            // 0.
            image.setPixel(x, y, bar ? qRgb(20, 20, 30) : qRgb(200 - x * 2, 60 + y * 3, 120 + (x * y) % 50));
        }
    }
    return image;
}

QImage run(const QImage& image, const ReaderImageEffects& effects, QSize destination = {}, QRectF source = {})
{
    // An empty destination or source stands for the picture's own size or its whole area, so this
    // helper cannot pass on an empty one.
    const QSize d = destination.isEmpty() ? image.size() : destination;
    const QRectF s = source.isEmpty() ? QRectF(image.rect()) : source;
    return ReaderImageEffectsProgram::run(image, ReaderImageEffectsProgram::inputs(d, image.size(), s, effects));
}

double meanLevel(const QImage& image)
{
    double sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            sum += qRed(p) + qGreen(p) + qBlue(p);
        }
    }
    // The mean runs over all three channels on a scale of 0 to 255. The picture must have pixels,
    // or this divides by zero.
    return sum / (3.0 * image.width() * image.height());
}

} // namespace

TEST(ReaderImageEffectsProgramTest, EveryEffectAtItsNeutralValuesLeavesThePictureAlone)
{
    ReaderImageEffects effects;
    for (const ReaderImageEffectInfo& e : ReaderImageEffects::effects()) {
        // The with... calls return a changed copy, so the result has to be assigned back.
        effects = effects.withEnabled(e.effect, true);
    }
    for (const ReaderImageParameterInfo& p : ReaderImageEffects::parameters()) {
        effects = effects.withValue(p.parameter, ReaderImageEffects::neutral(p.parameter));
    }
    // A strong tint colour must not matter while the tint strength is neutral.
    effects = effects.withTintColor(qRgb(10, 200, 90));
    ASSERT_TRUE(effects.isIdentity());
    const QImage source = page();
    // The match is exact: even a rounding error of one level in a neutral effect would fail here.
    EXPECT_EQ(run(source, effects), source);
}

TEST(ReaderImageEffectsProgramTest, EachEffectChangesThePictureItsOwnWay)
{
    const QImage source = page();
    // The checks below refer to this level and to the source by reference, so both are declared
    // before the rows.
    const double level = meanLevel(source);
    struct Row {
        const char* name;
        ReaderImageEffects effects;
        std::function<bool(const QImage&)> holds;
    };
    const ReaderImageEffects none;
    const auto at = [](const QImage& image, int x, int y) { return image.pixelColor(x, y); };
    // The sample points suit their effects. For contrast, the bar's red of 20 must fall while the
    // green of 153 at (0, 31), above the middle, must rise. Sharpening is read at column 21, just
    // left of the bar, where the edge makes the bright side overshoot. The hue check uses (0, 0),
    // where red is 200 and blue 120 before the turn.
    const std::vector<Row> rows = {
        {"brighter", none.withEnabled(E::adjustment, true).withValue(P::brightness, 0.3),
         [&](const QImage& out) { return meanLevel(out) > level + 50; }},
        {"more contrast", none.withEnabled(E::adjustment, true).withValue(P::contrast, 2.0),
         [&](const QImage& out) { return at(out, 24, 5).red() < 20 && at(out, 0, 31).green() > at(source, 0, 31).green(); }},
        {"monochrome", none.withEnabled(E::monochrome, true),
         [&](const QImage& out) {
             const QColor c = at(out, 3, 7);
             return c.red() == c.green() && c.green() == c.blue();
         }},
        {"gamma lifts the middle", none.withEnabled(E::gamma, true).withValue(P::gamma, 2.0),
         [&](const QImage& out) { return at(out, 10, 10).red() > at(source, 10, 10).red() + 20; }},
        {"sharpen overshoots at the bar", none.withEnabled(E::sharpen, true).withValue(P::sharpenStrength, 2.0),
         [&](const QImage& out) { return at(out, 21, 10).red() > at(source, 21, 10).red() + 30; }},
        {"hue turns red to cyan", none.withEnabled(E::tone, true).withValue(P::hue, 180.0),
         [&](const QImage& out) { return at(out, 0, 0).red() < at(out, 0, 0).blue(); }},
        {"no saturation is grey", none.withEnabled(E::tone, true).withValue(P::saturation, 0.0),
         [&](const QImage& out) {
             const QColor c = at(out, 40, 20);
             // Equal within one level, since each channel is rounded on its own.
             return std::abs(c.red() - c.green()) <= 1 && std::abs(c.green() - c.blue()) <= 1;
         }},
        {"full tint follows the tint colour",
         none.withEnabled(E::tone, true).withTintColor(qRgb(255, 0, 0)).withValue(P::tintStrength, 1.0),
         [&](const QImage& out) { return at(out, 5, 5).green() == 0 && at(out, 5, 5).blue() == 0 && at(out, 5, 5).red() > 0; }},
        {"vignette darkens the corners only",
         none.withEnabled(E::shadow, true).withValue(P::shadowStrength, 1.0).withValue(P::shadowRadius, 0.2),
         [&](const QImage& out) {
             // The corner must lose more than half its red, while a pixel near the centre, inside
             // the radius, must not change at all.
             return at(out, 0, 0).red() < at(source, 0, 0).red() / 2 && at(out, 23, 16) == at(source, 23, 16);
         }},
    };
    for (const Row& row : rows) {
        // An identity row would leave the picture as it was and say nothing about its effect.
        ASSERT_FALSE(row.effects.isIdentity()) << row.name;
        const QImage out = run(source, row.effects);
        ASSERT_EQ(out.size(), source.size()) << row.name;
        EXPECT_TRUE(row.holds(out)) << row.name;
        // Alpha passes through every effect.
        EXPECT_EQ(qAlpha(out.pixel(3, 3)), 255) << row.name;
    }
}

TEST(ReaderImageEffectsProgramTest, SamplesTheSourceRectangleByNearestTexel)
{
    QImage checker(4, 4, QImage::Format_RGB32);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            checker.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        }
    }
    // The strength is barely above zero, so an effect is switched on while its influence stays
    // within the tolerance of 1 used below.
    const ReaderImageEffects effects = ReaderImageEffects().withEnabled(E::shadow, true).withValue(P::shadowStrength, 0.0001);
    // The right half, enlarged four times: blocks of four by four device pixels.
    const QImage out = run(checker, effects, {8, 16}, QRectF(2, 0, 2, 4));
    ASSERT_EQ(out.size(), QSize(8, 16));
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 8; ++x) {
            // Integer division maps four output pixels to one texel, starting at source column 2.
            // For x = 5, y = 0 the sum is 2 + 1 + 0 = 3, which is odd and so white. Blended edges
            // between the blocks would fail the tolerance.
            const bool white = (2 + x / 4 + y / 4) % 2;
            EXPECT_NEAR(qRed(out.pixel(x, y)), white ? 255 : 0, 1) << x << "," << y;
        }
    }
    // A destination beyond the pixel limit, or an empty one, draws nothing.
    EXPECT_TRUE(run(checker, effects, {70000, 70000}).isNull());
    // A picture without pixels gives a null image even when the inputs themselves are valid.
    EXPECT_TRUE(ReaderImageEffectsProgram::run(QImage(), ReaderImageEffectsProgram::inputs({4, 4}, {4, 4}, {0, 0, 4, 4}, effects)).isNull());
}

TEST(ReaderImageEffectsProgramTest, InputsCarryTheEffectiveValuesInOrder)
{
    // Brightness gets a value but its effect stays off, while gamma is both set and switched on,
    // so the two show the difference between a stored value and an effective one.
    const ReaderImageEffects effects =
        ReaderImageEffects().withValue(P::brightness, 0.4).withEnabled(E::gamma, true).withValue(P::gamma, 2.5);
    const ReaderImageEffectsProgram::Inputs in =
        ReaderImageEffectsProgram::inputs(QSizeF(300, 200), QSize(600, 400), QRectF(10, 20, 580, 360), effects);
    // The list starts with the destination size, the image size, and then the source rectangle as
    // x, y, width and height. The positions are a contract: a value inserted here would shift
    // everything behind it.
    const std::array<float, 8> geometry = {300, 200, 600, 400, 10, 20, 580, 360};
    for (size_t i = 0; i < geometry.size(); ++i) {
        EXPECT_FLOAT_EQ(in[i], geometry[i]) << i;
    }
    EXPECT_FLOAT_EQ(in[8], 0.0f); // brightness with its effect off: neutral
    EXPECT_FLOAT_EQ(in[9], 1.0f);
    EXPECT_FLOAT_EQ(in[12], 2.5f);
    EXPECT_FLOAT_EQ(in[18], 0.5f);
    EXPECT_FLOAT_EQ(in[19], 1.0f);
    // Values on a scale of 255 are passed as fractions between 0 and 1.
    EXPECT_FLOAT_EQ(in[20], 226.0f / 255.0f);
    EXPECT_FLOAT_EQ(in[21], 180.0f / 255.0f);
}

TEST(ReaderRawImageTest, RunsTheProgramOnlyForEffectsThatChangeThePicture)
{
    ReaderRawImage view;
    // Exactly twice the 48 x 32 picture, so with contain it fills the view and the pixel sampled
    // below lies on the picture, not on a margin.
    view.resize(96, 64);
    view.setImage(page());
    view.setFit(BoxFit::contain);
    QImage target(96, 64, QImage::Format_ARGB32);
    view.render(&target);
    // Without effects the picture is drawn directly and the program is not run.
    EXPECT_EQ(view.effectRuns(), 0);

    view.setEffects(ReaderImageEffects().withEnabled(E::monochrome, true));
    view.render(&target);
    view.render(&target);
    // Two renders with the same effects cost one run, because the second reuses the result.
    EXPECT_EQ(view.effectRuns(), 1);
    const QColor c = target.pixelColor(10, 10);
    EXPECT_EQ(c.red(), c.green());
    view.setEffects(ReaderImageEffects().withEnabled(E::monochrome, true).withValue(P::monochromeStrength, 0.5));
    view.render(&target);
    // A new strength for the same effect must discard the kept result, or the view would go on
    // showing the old picture.
    EXPECT_EQ(view.effectRuns(), 2);
}

TEST(BoxFitTest, FitsContentByEveryMode)
{
    const QSizeF tall(100, 200);
    const QSizeF box(400, 300);
    struct Row {
        BoxFit fit;
        QSizeF source;
        QSizeF destination;
    };
    // Source is the part of the content that is shown, destination the size it takes in the box.
    // Cover scales by 400 / 100 = 4, so only 400 / 4 by 300 / 4 = 100 x 75 of the content is
    // visible. FitHeight scales by 300 / 200 = 1.5 to 150 x 300, and scaleDown leaves content that
    // already fits at its own size.
    const std::vector<Row> rows = {
        {BoxFit::fill, tall, box},
        {BoxFit::contain, tall, {150, 300}},
        {BoxFit::cover, {100, 75}, box},
        {BoxFit::fitWidth, {100, 75}, box},
        {BoxFit::fitHeight, tall, {150, 300}},
        {BoxFit::none, tall, tall},
        {BoxFit::scaleDown, tall, tall},
    };
    for (const Row& row : rows) {
        const FittedSizes fitted = applyBoxFit(row.fit, tall, box);
        EXPECT_EQ(fitted.source, row.source) << int(row.fit);
        EXPECT_EQ(fitted.destination, row.destination) << int(row.fit);
    }
    // Content larger than the box is reduced: 800 x 600 is halved to 400 x 300.
    EXPECT_EQ(applyBoxFit(BoxFit::scaleDown, {800, 600}, box).destination, QSizeF(400, 300));
    // Content without a width gives an empty destination rather than a division by zero.
    EXPECT_EQ(applyBoxFit(BoxFit::contain, {0, 10}, box).destination, QSizeF(0, 0));
    // Against the right edge x is 100 - 10 = 90, and centred vertically y is (50 - 10) / 2 = 20.
    EXPECT_EQ(BoxAlignment::centerRight().inscribe({10, 10}, {0, 0, 100, 50}), QRectF(90, 20, 10, 10));
}

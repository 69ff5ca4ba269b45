/*
 * Lets the user choose one opaque colour and hands it to a callback. The panel keeps the current
 * colour as RGB and, beside it, the hue in degrees with saturation and value from 0 to 1. Drags on
 * the spectrum or the hue slider go through setFromHsv, presets and typed hex through setCurrent,
 * and both end in refreshShown, which pushes the state into the child widgets. Those widgets only
 * paint and emit signals; they do not change the state themselves. Confirming reads the hex field
 * again, so text that does not parse keeps the dialog open.
 */
#include "app/user_widget/app_theme_color_picker.h"

#include "app/generated/l10n.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/outlined_text_field.h"
#include "app/user_widget/pc_dialog_styles.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

// Width divided by height: at 460 wide the area is 297 high.
constexpr double kSpectrumAspect = 1.55;
constexpr int kDetailsWidth = 240;
// Inclusive: at exactly 600 the two columns still stand side by side.
constexpr int kWideFrom = 600;

void paintPickerCheckMark(QPainter& painter, const QRectF& box, QColor color)
{
    QPainterPath path;
    path.moveTo(box.left() + box.width() * 0.26, box.top() + box.height() * 0.52);
    path.lineTo(box.left() + box.width() * 0.43, box.top() + box.height() * 0.68);
    path.lineTo(box.left() + box.width() * 0.75, box.top() + box.height() * 0.34);
    QPen pen(color, std::max(2.0, box.width() * 0.09));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

// Black on light colours and white on dark ones, so the mark stays visible on the colour it is
// drawn over.
QColor pickerCheckColorOn(QColor color)
{
    return AppThemeColorPicker::isLightColor(color) ? QColor(Qt::black) : QColor(Qt::white);
}

// A square of the current colour with its check mark.
class PickerPreviewSquare : public QWidget {
public:
    using QWidget::QWidget;
    void setColor(QColor color)
    {
        color_ = color;
        update();
    }
    QSize sizeHint() const override { return {56, 56}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ColorScheme scheme = DesktopTheme::of(this);
        painter.setPen(QPen(scheme.role(QStringLiteral("outlineVariant")), 1));
        painter.setBrush(color_);
        // A pen is centred on its path, so half a pixel of inset keeps the 1 pixel outline whole
        // inside the widget.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(box, 8, 8);
        paintPickerCheckMark(painter, box.adjusted(12, 12, -12, -12), pickerCheckColorOn(color_));
    }

private:
    QColor color_;
};

// Positions from a drag can lie outside the widget; clamping makes them stick to the nearest edge.
double pickerUnit(double value)
{
    return std::clamp(value, 0.0, 1.0);
}

} // namespace

// ---- text forms ---------------------------------------------------------------------------

std::optional<QColor> AppThemeColorPicker::parseHex(const QString& text)
{
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1Char('#'))) {
        // Just one "#" is removed; a second one stays in the digits and fails the match below.
        digits.remove(0, 1);
    }
    static const QRegularExpression six(QStringLiteral("^[0-9A-Fa-f]{6}$"));
    if (!six.match(digits).hasMatch()) {
        return std::nullopt;
    }
    // The match guarantees six hex digits, so toUInt cannot fail here. The top byte makes the
    // colour opaque: " #ff8000 " becomes 0xFFFF8000.
    return QColor::fromRgba(0xFF000000u | digits.toUInt(nullptr, 16));
}

QString AppThemeColorPicker::colorHex(QColor color)
{
    // The mask drops alpha, and the zero padding keeps six digits for small numbers: pure blue is
    // 0x0000FF and gives "#0000FF", not "#FF".
    return QLatin1Char('#') + QStringLiteral("%1").arg(color.rgb() & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper();
}

bool AppThemeColorPicker::isLightColor(QColor color)
{
    // Turns an 8-bit sRGB channel into linear light, since luminance may only be summed from
    // linear values.
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const double luminance =
        0.2126 * channel(color.red()) + 0.7152 * channel(color.green()) + 0.0722 * channel(color.blue());
    // The limit lies at a luminance of about 0.337. Grey 128 has about 0.216, so it counts as
    // dark; pure green has 0.7152, so it counts as light.
    return (luminance + 0.05) * (luminance + 0.05) > 0.15;
}

const QList<QColor>& AppThemeColorPicker::presets()
{
    // Built once, on the first call, so the returned reference stays valid. The order is the order
    // of the swatches in the panel's grid, and the constructor from a plain number makes each
    // colour opaque.
    static const QList<QColor> colors = {QColor(0xD32F2F), QColor(0xF57C00), QColor(0xFBC02D), QColor(0x388E3C),
                                         QColor(0x00897B), QColor(0x0288D1), QColor(0x3F51B5), QColor(0x7B1FA2),
                                         QColor(0xC2185B), QColor(0x546E7A)};
    return colors;
}

// ---- the dialog ---------------------------------------------------------------------------

DesktopDialog* AppThemeColorPicker::show(QWidget* context, QColor initial, std::function<void(QColor)> picked,
                                         const QString& title, bool interceptPointers)
{
    Q_UNUSED(interceptPointers);
    // Without a context no dialog is made and `picked` is not called, so callers must expect a
    // null result.
    if (!context) {
        return nullptr;
    }
    const S& texts = DesktopDialog::textsAt(context);
    auto* dialog = new DesktopDialog(context, title);
    dialog->setObjectName(QStringLiteral("appThemeColorPicker"));
    // An invalid starting colour is replaced by white, which gives the field a readable hex text
    // from the start.
    auto* panel = new AppThemeColorPickerPanel(initial.isValid() ? initial : QColor(Qt::white));
    // At most 720 wide: the dialog's own insets come off its 720, so a fixed 720 was cut off
    // at the right (presets and hex field).
    panel->setMaximumWidth(720);
    panel->setFixedHeight(480);
    dialog->setContent(panel);
    // The button and the panel's signal each hold a copy of `confirm`; the shared pointer makes
    // both copies see the same callback, and so see when it is used up.
    auto once = std::make_shared<std::function<void(QColor)>>(std::move(picked));
    const auto confirm = [dialog, panel, once]() {
        const std::optional<QColor> color = panel->validatedColor();
        // With unreadable text the dialog stays open and validatedColor has already shown the
        // error. A dialog that is already closed hands over nothing.
        if (!color || dialog->isClosed()) {
            return;
        }
        // The callback is taken out and the shared one emptied before the dialog closes, so a
        // second confirmation, even one arriving during close or inside the callback, finds
        // nothing to call.
        const std::function<void(QColor)> handOver = std::move(*once);
        *once = nullptr;
        // Closing comes first, so the callback runs after the close request and may open something
        // of its own.
        dialog->close(true);
        if (handOver) {
            handOver(*color);
        }
    };
    dialog->addAction(texts.cancel(), [dialog] { dialog->close(); });
    dialog->addAction(texts.sure(), confirm);
    // With the dialog as the context object, Qt drops this connection when the dialog is
    // destroyed, so `confirm` cannot run on a dead pointer.
    QObject::connect(panel, &AppThemeColorPickerPanel::submitted, dialog, confirm);
    dialog->open();
    return dialog;
}

// ---- spectrum -----------------------------------------------------------------------------

namespace detail {

ColorSpectrumArea::ColorSpectrumArea(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("colorSpectrum"));
    setCursor(Qt::CrossCursor);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int ColorSpectrumArea::heightForWidth(int width) const
{
    return static_cast<int>(std::lround(width / kSpectrumAspect));
}

// Takes the hue in degrees and the other two from 0 to 1. It emits nothing, so the panel can push
// its state here without starting another round.
void ColorSpectrumArea::setHsv(double hue, double saturation, double value)
{
    hue_ = hue;
    saturation_ = saturation;
    value_ = value;
    update();
}

void ColorSpectrumArea::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    QPainterPath clip;
    clip.addRoundedRect(area, 8, 8);
    painter.setClipPath(clip);
    // Three layers build the area: the pure hue, white fading out to the right for saturation,
    // then black growing downwards for value. The top right corner is therefore the pure hue, and
    // the whole bottom edge is black.
    painter.fillRect(area, QColor::fromHsvF(static_cast<float>(hue_ / 360.0), 1.0f, 1.0f));
    QLinearGradient white(area.topLeft(), area.topRight());
    white.setColorAt(0, Qt::white);
    white.setColorAt(1, QColor(255, 255, 255, 0));
    painter.fillRect(area, white);
    QLinearGradient black(area.topLeft(), area.bottomLeft());
    black.setColorAt(0, QColor(0, 0, 0, 0));
    black.setColorAt(1, Qt::black);
    painter.fillRect(area, black);
    // The clip is lifted so that the rounded corners do not cut the thumb.
    painter.setClipping(false);
    const QPointF thumb(area.left() + saturation_ * area.width(), area.top() + (1.0 - value_) * area.height());
    painter.setBrush(Qt::NoBrush);
    // The wider black ring under the white one leaves a thin dark edge, so the thumb shows on
    // light and dark colours alike.
    painter.setPen(QPen(Qt::black, 3));
    painter.drawEllipse(thumb, 9, 9);
    painter.setPen(QPen(Qt::white, 2));
    painter.drawEllipse(thumb, 9, 9);
}

void ColorSpectrumArea::pick(QPointF position)
{
    if (width() <= 0 || height() <= 0) {
        return;
    }
    // Value grows upwards while y grows downwards, hence the 1 minus. In an area 460 by 297, the
    // point (115, 0) gives saturation 0.25 and value 1.
    emit dragged(pickerUnit(position.x() / width()), pickerUnit(1.0 - position.y() / height()));
}

void ColorSpectrumArea::mousePressEvent(QMouseEvent* event)
{
    pick(event->position());
}

void ColorSpectrumArea::mouseMoveEvent(QMouseEvent* event)
{
    // Qt keeps sending moves to the pressed widget when the pointer leaves it, so a drag goes on
    // outside and pick clamps it.
    if (event->buttons() & Qt::LeftButton) {
        pick(event->position());
    }
}

// ---- hue slider ---------------------------------------------------------------------------

ColorHueSlider::ColorHueSlider(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("colorHueSlider"));
    setFixedHeight(40);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ColorHueSlider::setColor(double hue, QColor color)
{
    hue_ = hue;
    color_ = color;
    update();
}

void ColorHueSlider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 10 pixels at each end leave room for the thumb. pick uses the same margin, and the two
    // must change together or the thumb drifts from the pointer.
    const QRectF track = QRectF(rect()).adjusted(10, 12, -10, -12);
    QLinearGradient hues(track.topLeft(), track.topRight());
    for (int step = 0; step <= 6; ++step) {
        // Seven stops a sixth apart run red, yellow, green, cyan, blue, magenta and red again;
        // between neighbours just one channel changes, so straight blending follows the hue
        // circle. The last hue is held just under 1, which still shows as red.
        hues.setColorAt(step / 6.0, QColor::fromHsvF(static_cast<float>(std::min(step / 6.0, 0.9999)), 1.0f, 1.0f));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(hues);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const QPointF thumb(track.left() + hue_ / 360.0 * track.width(), track.center().y());
    painter.setBrush(color_);
    painter.setPen(QPen(Qt::white, 3));
    painter.drawEllipse(thumb, 13, 13);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0, 0, 0, 90), 1));
    painter.drawEllipse(thumb, 14.5, 14.5);
}

void ColorHueSlider::pick(double x)
{
    const double left = 10;
    // At least 1, so a slider of 20 pixels or less does not divide by zero or by a negative width.
    const double span = std::max(1.0, width() - 20.0);
    // At width 460 the span is 440, so x = 230 gives 0.5 and 180 degrees. Points past the ends
    // give 0 or 360.
    emit dragged(pickerUnit((x - left) / span) * 360.0);
}

void ColorHueSlider::mousePressEvent(QMouseEvent* event)
{
    pick(event->position().x());
}

void ColorHueSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton) {
        pick(event->position().x());
    }
}

// ---- preset swatch ------------------------------------------------------------------------

ColorPresetSwatch::ColorPresetSwatch(QColor color, QWidget* parent) : QAbstractButton(parent), color_(color)
{
    setToolTip(AppThemeColorPicker::colorHex(color));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(34, 34);
}

void ColorPresetSwatch::setMarked(bool marked)
{
    marked_ = marked;
    update();
}

void ColorPresetSwatch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = DesktopTheme::of(this);
    const double border = marked_ ? 3 : 1;
    // The inset is half the border, so the thick border of a marked swatch grows inwards and the
    // widget keeps its size.
    const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    painter.setPen(QPen(marked_ ? scheme.onSurface() : scheme.role(QStringLiteral("outlineVariant")), border));
    painter.setBrush(color_);
    painter.drawRoundedRect(box, 6, 6);
    if (marked_) {
        paintPickerCheckMark(painter, box.adjusted(6, 6, -6, -6), pickerCheckColorOn(color_));
    }
}

} // namespace detail

// ---- panel --------------------------------------------------------------------------------

AppThemeColorPickerPanel::AppThemeColorPickerPanel(QColor initial, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("appThemeColorPickerPanel"));
    const S& texts = DesktopDialog::textsAt(parent ? parent : this);
    columns_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    columns_->setContentsMargins(0, 0, 0, 0);
    columns_->setSpacing(20);

    auto* spectrumColumn = new QVBoxLayout;
    spectrumColumn->setSpacing(12);
    // Created without a parent; the layout gives it to the panel, which then owns it.
    spectrum_ = new detail::ColorSpectrumArea;
    hueSlider_ = new detail::ColorHueSlider;
    spectrumColumn->addWidget(spectrum_);
    spectrumColumn->addWidget(hueSlider_);
    spectrumColumn->addStretch(1);
    columns_->addLayout(spectrumColumn, 1);

    auto* details = new QWidget;
    details->setObjectName(QStringLiteral("colorPickerDetails"));
    details->setFixedWidth(kDetailsWidth);
    auto* detailColumn = new QVBoxLayout(details);
    detailColumn->setContentsMargins(0, 0, 0, 0);
    detailColumn->setSpacing(16);
    auto* previewRow = new QHBoxLayout;
    previewRow->setSpacing(12);
    auto* square = new PickerPreviewSquare;
    square->setFixedSize(56, 56);
    previewSquare_ = square;
    previewRow->addWidget(square);
    auto* previewTexts = new QVBoxLayout;
    previewTexts->setSpacing(2);
    previewHex_ = new QLabel;
    previewHex_->setObjectName(QStringLiteral("colorPreviewHex"));
    QFont bold = previewHex_->font();
    bold.setBold(true);
    bold.setPixelSize(16);
    previewHex_->setFont(bold);
    previewRgb_ = new QLabel;
    previewRgb_->setObjectName(QStringLiteral("colorPreviewRgb"));
    previewTexts->addWidget(previewHex_);
    previewTexts->addWidget(previewRgb_);
    previewRow->addLayout(previewTexts, 1);
    detailColumn->addLayout(previewRow);

    auto* presetGrid = new QGridLayout;
    presetGrid->setSpacing(10);
    for (int i = 0; i < AppThemeColorPicker::presets().size(); ++i) {
        auto* swatch = new detail::ColorPresetSwatch(AppThemeColorPicker::presets().at(i));
        swatches_.append(swatch);
        // Five to a row: index 7 goes to row 1, column 2.
        presetGrid->addWidget(swatch, i / 5, i % 5);
        connect(swatch, &QAbstractButton::clicked, this, [this, swatch]() { setCurrent(swatch->color(), true); });
    }
    detailColumn->addLayout(presetGrid);

    PcDialogStyles::InputDecorationOptions decoration;
    decoration.labelText = texts.appThemeHex();
    decoration.hintText = QStringLiteral("#RRGGBB");
    hex_ = new OutlinedTextField(PcDialogStyles::outlinedInputDecoration(this, decoration));
    hex_->setObjectName(QStringLiteral("colorHexField"));
    detailColumn->addWidget(hex_);
    detailColumn->addStretch(1);
    columns_->addWidget(details, 0);

    // Each drag replaces just the parts its widget controls and takes the rest from the stored
    // state.
    connect(spectrum_, &detail::ColorSpectrumArea::dragged, this,
            [this](double saturation, double value) { setFromHsv(hue_, saturation, value); });
    connect(hueSlider_, &detail::ColorHueSlider::dragged, this,
            [this](double hue) { setFromHsv(hue, saturation_, value_); });
    // textEdited fires for the user's edits but not for setText, so the panel's own rewrites do
    // not come back here. While the text is incomplete the last readable colour stays current, and
    // a readable one is taken without rewriting the field, which leaves the typed text and cursor
    // alone.
    connect(hex_->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
        hex_->setErrorText(QString());
        if (const std::optional<QColor> color = AppThemeColorPicker::parseHex(text)) {
            setCurrent(*color, false);
        }
    });
    connect(hex_->lineEdit(), &QLineEdit::returnPressed, this, &AppThemeColorPickerPanel::submitted);

    QColor start = initial;
    start.setAlpha(255);
    // Must come last: it writes to the field, spectrum, slider, preview and swatches made above.
    setCurrent(start, true);
}

bool AppThemeColorPickerPanel::isWide() const
{
    return columns_->direction() == QBoxLayout::LeftToRight;
}

void AppThemeColorPickerPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The direction is set only when it differs, so ordinary resizing does not disturb the layout.
    const QBoxLayout::Direction wanted = width() >= kWideFrom ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (columns_->direction() != wanted) {
        columns_->setDirection(wanted);
    }
}

// Keeps the given numbers instead of reading them back from the colour. At value 0 the colour is
// black and its RGB holds no hue or saturation, yet dragging up again returns to the same tint. A
// hue of 360 is kept too, so the slider's thumb stays at the right end.
void AppThemeColorPickerPanel::setFromHsv(double hue, double saturation, double value)
{
    hue_ = hue;
    saturation_ = saturation;
    value_ = value;
    current_ = QColor::fromHsvF(static_cast<float>(std::min(hue / 360.0, 1.0)), static_cast<float>(saturation),
                                static_cast<float>(value));
    current_.setAlpha(255);
    // QColor keeps hue, saturation and value as integers: hold the dragged ones as given.
    current_ = QColor::fromRgb(current_.rgb());
    hex_->lineEdit()->setText(AppThemeColorPicker::colorHex(current_));
    hex_->lineEdit()->setCursorPosition(hex_->lineEdit()->text().size());
    hex_->setErrorText(QString());
    refreshShown();
}

// Derives hue, saturation and value from the RGB: #3F51B5 gives about 231 degrees, 0.65 and 0.71.
// Pass false for `rewriteField` while the user is typing in it.
void AppThemeColorPickerPanel::setCurrent(QColor color, bool rewriteField)
{
    current_ = QColor::fromRgb(color.rgb());
    const QColor hsv = current_.toHsv();
    // A grey has no hue of its own: the slider stays where it was.
    if (hsv.hsvHueF() >= 0) {
        hue_ = hsv.hsvHueF() * 360.0;
    }
    saturation_ = hsv.hsvSaturationF();
    value_ = hsv.valueF();
    if (rewriteField) {
        hex_->lineEdit()->setText(AppThemeColorPicker::colorHex(current_));
        hex_->lineEdit()->setCursorPosition(hex_->lineEdit()->text().size());
        hex_->setErrorText(QString());
    }
    refreshShown();
}

void AppThemeColorPickerPanel::refreshShown()
{
    spectrum_->setHsv(hue_, saturation_, value_);
    hueSlider_->setColor(hue_, current_);
    // The cast holds because the constructor stores a PickerPreviewSquare here; that class is
    // local to this source, so the member has the plain widget type.
    static_cast<PickerPreviewSquare*>(previewSquare_)->setColor(current_);
    previewHex_->setText(AppThemeColorPicker::colorHex(current_));
    previewRgb_->setText(QStringLiteral("RGB  %1  /  %2  /  %3").arg(current_.red()).arg(current_.green()).arg(current_.blue()));
    for (detail::ColorPresetSwatch* swatch : swatches_) {
        // Compared by RGB, so a dragged or typed colour that equals a preset marks it as well.
        swatch->setMarked(swatch->color().rgb() == current_.rgb());
    }
}

// Reads the field, not current_, which may still hold an earlier colour: after typing "#12" the
// result is empty and the error is shown, although the preview has a colour.
std::optional<QColor> AppThemeColorPickerPanel::validatedColor()
{
    const std::optional<QColor> color = AppThemeColorPicker::parseHex(hex_->lineEdit()->text());
    if (!color) {
        hex_->setErrorText(DesktopDialog::textsAt(this).appThemeHexInvalid());
    }
    return color;
}

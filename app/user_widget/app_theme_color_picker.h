#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class DesktopDialog;
class OutlinedTextField;
class QBoxLayout;
class QLabel;

// The colour dialog: a saturation and value area for the hue, a hue slider, ten preset
// swatches and a hex field, over `context`'s window. "Confirm" (or Enter in the field)
// hands the colour the field shows, opaque, to `picked` once; any other way out hands
// nothing. Returns the open dialog; its result completes when it has closed.
class AppThemeColorPicker {
public:
    // `interceptPointers`: the desktop dialog already keeps every pointer event from the
    // page underneath, embedded views included, so it changes nothing here.
    static DesktopDialog* show(QWidget* context, QColor initial, std::function<void(QColor)> picked,
                               const QString& title, bool interceptPointers = false);

    // Trimmed, one optional leading "#", then exactly six hexadecimal digits.
    static std::optional<QColor> parseHex(const QString& text);
    // "#" and six upper-case digits; alpha is not shown.
    static QString colorHex(QColor color);
    // By WCAG relative luminance: light when (L + 0.05)^2 > 0.15.
    static bool isLightColor(QColor color);
    static const QList<QColor>& presets();
};

namespace detail {

// Saturation left to right, value bottom to top, for one hue.
class ColorSpectrumArea : public QWidget {
    Q_OBJECT
public:
    explicit ColorSpectrumArea(QWidget* parent = nullptr);
    void setHsv(double hue, double saturation, double value);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {460, heightForWidth(460)}; }

signals:
    void dragged(double saturation, double value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void pick(QPointF position);
    double hue_ = 0;
    double saturation_ = 0;
    double value_ = 0;
};

// The full hue circle left to right; its thumb shows the current colour.
class ColorHueSlider : public QWidget {
    Q_OBJECT
public:
    explicit ColorHueSlider(QWidget* parent = nullptr);
    void setColor(double hue, QColor color);
    QSize sizeHint() const override { return {460, 40}; }

signals:
    void dragged(double hue);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void pick(double x);
    double hue_ = 0;
    QColor color_;
};

class ColorPresetSwatch : public QAbstractButton {
    Q_OBJECT
public:
    ColorPresetSwatch(QColor color, QWidget* parent = nullptr);
    QColor color() const { return color_; }
    void setMarked(bool marked);
    bool isMarked() const { return marked_; }
    QSize sizeHint() const override { return {34, 34}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
    bool marked_ = false;
};

} // namespace detail

// The picker's content, as the dialog shows it.
class AppThemeColorPickerPanel : public QWidget {
    Q_OBJECT
public:
    explicit AppThemeColorPickerPanel(QColor initial, QWidget* parent = nullptr);

    QColor currentColor() const { return current_; }
    OutlinedTextField* hexField() const { return hex_; }
    detail::ColorSpectrumArea* spectrum() const { return spectrum_; }
    detail::ColorHueSlider* hueSlider() const { return hueSlider_; }
    const QList<detail::ColorPresetSwatch*>& swatches() const { return swatches_; }
    QLabel* previewHex() const { return previewHex_; }
    QLabel* previewRgb() const { return previewRgb_; }
    // Side by side from 600 wide, else stacked.
    bool isWide() const;

    // The colour the field parses to; none, with the field's error shown, when it does not.
    std::optional<QColor> validatedColor();
    QSize sizeHint() const override { return {720, 480}; }

signals:
    // Enter in the hex field.
    void submitted();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setFromHsv(double hue, double saturation, double value);
    void setCurrent(QColor color, bool rewriteField);
    void refreshShown();

    QColor current_;
    double hue_ = 0;
    double saturation_ = 0;
    double value_ = 0;
    QBoxLayout* columns_ = nullptr;
    detail::ColorSpectrumArea* spectrum_ = nullptr;
    detail::ColorHueSlider* hueSlider_ = nullptr;
    QWidget* previewSquare_ = nullptr;
    QLabel* previewHex_ = nullptr;
    QLabel* previewRgb_ = nullptr;
    QList<detail::ColorPresetSwatch*> swatches_;
    OutlinedTextField* hex_ = nullptr;
};

/*
 * Encodes the text once, in the constructor, into a square grid of booleans stored row by row;
 * painting only scales that grid. If encoding fails, width_ stays 0 and the widget shows plain
 * white.
 */
#include "app/user_widget/qr_code_view.h"

#include <QPainter>

#include <qrencode.h>

namespace {
constexpr int kQuietModules = 4;
}

QrCodeView::QrCodeView(const QString& text, int side, QWidget* parent) : QWidget(parent), text_(text), side_(side)
{
    setAccessibleDescription(text);
    setFixedSize(side, side);
    const QByteArray utf8 = text.toUtf8();
    if (QRcode* code = QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1)) {
        width_ = code->width;
        dark_.resize(width_ * width_);
        for (int i = 0; i < width_ * width_; ++i) {
            // The lowest bit of a libqrencode byte is the module's colour; the other bits tell its
            // role and are masked off.
            dark_[i] = (code->data[i] & 1) != 0;
        }
        QRcode_free(code);
    }
}

bool QrCodeView::isDark(int x, int y) const
{
    // The range test comes first, so coordinates outside the code read as light.
    return x >= 0 && y >= 0 && x < width_ && y < width_ && dark_[y * width_ + x];
}

QSize QrCodeView::sizeHint() const
{
    return QSize(side_, side_);
}

void QrCodeView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (width_ == 0) {
        return;
    }
    // A 25-module code at side 200: total 33, module 6, drawn side 150, margins of 25 pixels, just
    // over the 24 needed.
    const int total = width_ + 2 * kQuietModules;
    // Whole pixels per module keep the edges crisp for a camera.
    const int module = std::max(1, std::min(width(), height()) / total);
    const int offsetX = (width() - width_ * module) / 2;
    const int offsetY = (height() - width_ * module) / 2;
    for (int y = 0; y < width_; ++y) {
        for (int x = 0; x < width_; ++x) {
            if (dark_[y * width_ + x]) {
                painter.fillRect(offsetX + x * module, offsetY + y * module, module, module, Qt::black);
            }
        }
    }
}

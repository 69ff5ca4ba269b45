#pragma once

#include <QString>
#include <QVector>
#include <QWidget>

// A QR code of one text, drawn square in black on white with its quiet zone, at the
// largest whole module size that fits. The text is also its accessible description.
class QrCodeView : public QWidget {
    Q_OBJECT
public:
    explicit QrCodeView(const QString& text, int side = 200, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    // Modules per side (0 when the text could not be encoded) and one module's darkness.
    int modules() const { return width_; }
    bool isDark(int x, int y) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    int side_;
    int width_ = 0;
    QVector<bool> dark_;
};

#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QTextLayout;

namespace detail {

// The body of the default toast: the message centred in a rounded, bordered box with a
// soft shadow. Its contents margins are the shadow's room.
class DefaultToast : public QWidget {
    Q_OBJECT
public:
    DefaultToast(QString message, QColor background, QColor textColor, QColor borderColor, QWidget* parent = nullptr);

    const QString& message() const { return message_; }
    QColor background() const { return background_; }
    QColor textColor() const { return textColor_; }
    QColor borderColor() const { return borderColor_; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the message out in lines of at most `width`; returns the text's height.
    int layoutText(QTextLayout& layout, int width) const;

    QString message_;
    QColor background_;
    QColor textColor_;
    QColor borderColor_;
};

} // namespace detail

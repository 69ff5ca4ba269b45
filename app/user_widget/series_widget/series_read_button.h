#pragma once

#include <QAbstractButton>

#include <optional>

// The pill-shaped start or continue button of a series: a title, an optional subtitle,
// and a spinner instead of both while loading.
class SeriesReadButton : public QAbstractButton {
public:
    static constexpr int maxWidth = 390;

    SeriesReadButton(QString title, std::optional<QString> subtitle, bool loading, QWidget* parent = nullptr);

    const QString& title() const { return title_; }
    const std::optional<QString>& subtitle() const { return subtitle_; }
    bool isLoading() const { return loading_; }
    QSize sizeHint() const override { return {maxWidth, 50}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString title_;
    std::optional<QString> subtitle_;
    bool loading_;
};

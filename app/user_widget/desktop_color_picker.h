#pragma once

#include "app/user_widget/desktop_color_option.h"

#include <QList>
#include <QMargins>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace detail {
class ColorPickerCell;
}

// A framed grid of colour swatches with captions. Tapping a swatch selects it; with an
// edit action, a pencil, a long press and a right click edit it; with a delete action a
// trash can deletes it.
class DesktopColorPicker : public QWidget {
    Q_OBJECT
public:
    struct Config {
        QString title;
        std::optional<QString> selectedId;
        QList<DesktopColorOption> options;
        std::function<QString(const QString&)> labelOf;
        std::function<void(const QString&)> onSelected;
        QMargins margin;
        std::function<void(const QString&)> onEdit;
        QString editTooltip;
        std::function<void(const QString&)> onDelete;
        QString deleteTooltip;
        double minItemWidth = 54;
        bool showTitle = true;
    };

    explicit DesktopColorPicker(Config config, QWidget* parent = nullptr);

    const Config& config() const { return config_; }
    void setSelectedId(std::optional<QString> id);
    // Columns for a grid area: as many cells of at least `minItemWidth` as fit, at least
    // one and no more than there are options.
    static int columnsFor(double availableWidth, double minItemWidth, int optionCount);
    int columns() const { return columns_; }
    const QList<detail::ColorPickerCell*>& cells() const { return cells_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect frameRect(int width) const;
    int titleHeight() const;
    int gridHeight(int gridWidth) const;
    void layoutCells();

    Config config_;
    QLabel* title_ = nullptr;
    QList<detail::ColorPickerCell*> cells_;
    int columns_ = 1;
};

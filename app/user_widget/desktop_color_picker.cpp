/*
 * Builds one cell per colour option and arranges the cells in an even grid inside a painted frame,
 * below an optional title. Geometry has one source: frameRect works out the frame for a given
 * width, heightForWidth reports its lower edge, layoutCells places the cells in it and paintEvent
 * draws it. A change to the frame's arithmetic therefore reaches size, placement and painting
 * together. The selection lives in config_ and is pushed to the cells, which get copies of the
 * callbacks when they are built.
 */
#include "app/user_widget/desktop_color_picker.h"

#include "app/user_widget/color_picker_cell.h"
#include "app/user_widget/desktop_theme.h"

#include <QLabel>
#include <QPainter>

#include <cmath>

namespace {

constexpr int framePadding = 12;
constexpr int titleGap = 8;

} // namespace

DesktopColorPicker::DesktopColorPicker(Config config, QWidget* parent) : QWidget(parent), config_(std::move(config))
{
    setObjectName(QStringLiteral("desktopColorPicker"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    const ColorScheme scheme = DesktopTheme::of(parent);
    if (config_.showTitle) {
        title_ = new QLabel(config_.title, this);
        title_->setTextFormat(Qt::PlainText);
        QFont font = title_->font();
        font.setPixelSize(13);
        font.setBold(true);
        title_->setFont(font);
        QPalette palette = title_->palette();
        palette.setColor(QPalette::WindowText,
                         DesktopTheme::roleOr(scheme, QStringLiteral("onSurfaceVariant"), QStringLiteral("onSurface")));
        title_->setPalette(palette);
    }
    detail::ColorPickerCell::Actions actions{config_.onSelected, config_.onEdit, config_.editTooltip, config_.onDelete,
                                             config_.deleteTooltip};
    for (const DesktopColorOption& option : config_.options) {
        // Without a labelOf callback the id itself serves as the caption.
        const QString caption = config_.labelOf ? config_.labelOf(option.id) : option.id;
        auto* cell = new detail::ColorPickerCell(option, caption, config_.selectedId == option.id, actions, this);
        cells_.append(cell);
    }
}

void DesktopColorPicker::setSelectedId(std::optional<QString> id)
{
    config_.selectedId = std::move(id);
    for (detail::ColorPickerCell* cell : cells_) {
        // An empty optional equals no id, so passing std::nullopt clears the mark on every cell.
        cell->setSelected(config_.selectedId == cell->option().id);
    }
}

int DesktopColorPicker::columnsFor(double availableWidth, double minItemWidth, int optionCount)
{
    // With no options the bounds below would be 1 and 0, an invalid range for qBound.
    if (optionCount <= 0) {
        return 1;
    }
    // A width of 296 with cells of at least 54 gives 5.48, so 5 columns; a minimum of zero or less
    // puts all options in one row.
    const double whole = minItemWidth > 0 ? std::floor(availableWidth / minItemWidth) : optionCount;
    return static_cast<int>(qBound(1.0, whole, static_cast<double>(optionCount)));
}

int DesktopColorPicker::titleHeight() const
{
    return title_ ? title_->sizeHint().height() + titleGap : 0;
}

QRect DesktopColorPicker::frameRect(int width) const
{
    const QMargins& m = config_.margin;
    const int gridWidth = qMax(0, width - m.left() - m.right() - 2 * framePadding);
    // The title sits above the top margin, so its height is added to the margin rather than
    // contained in it.
    return {m.left(), titleHeight() + m.top(), width - m.left() - m.right(), gridHeight(gridWidth) + 2 * framePadding};
}

int DesktopColorPicker::gridHeight(int gridWidth) const
{
    if (cells_.isEmpty()) {
        return 0;
    }
    const int columns = columnsFor(gridWidth, config_.minItemWidth, static_cast<int>(cells_.size()));
    // Rounds up so that a part-filled last row counts: 8 cells in 5 columns give 12 / 5 = 2 rows.
    const int rows = (static_cast<int>(cells_.size()) + columns - 1) / columns;
    return rows * detail::ColorPickerCell::cellHeight(config_.onEdit || config_.onDelete);
}

int DesktopColorPicker::heightForWidth(int width) const
{
    const QRect frame = frameRect(width);
    // QRect::bottom() is the last row inside the rectangle, hence the 1 to get a height.
    return frame.bottom() + 1 + config_.margin.bottom();
}

QSize DesktopColorPicker::sizeHint() const
{
    const QMargins& m = config_.margin;
    // Asks for at most six columns: 6 x 54 plus 24 of padding is 348 with zero margins.
    const int width = static_cast<int>(std::ceil(config_.minItemWidth * qMax<qsizetype>(1, qMin<qsizetype>(cells_.size(), 6)))) +
                      2 * framePadding + m.left() + m.right();
    return {width, heightForWidth(width)};
}

QSize DesktopColorPicker::minimumSizeHint() const
{
    return {config_.margin.left() + config_.margin.right() + 2 * framePadding + 1, 0};
}

void DesktopColorPicker::resizeEvent(QResizeEvent* event)
{
    layoutCells();
    QWidget::resizeEvent(event);
}

void DesktopColorPicker::layoutCells()
{
    if (title_) {
        title_->setGeometry(4, 0, qMax(0, width() - 4), title_->sizeHint().height());
    }
    const QRect frame = frameRect(width());
    const double gridWidth = qMax(0, frame.width() - 2 * framePadding);
    columns_ = columnsFor(gridWidth, config_.minItemWidth, static_cast<int>(cells_.size()));
    // columnsFor returns at least 1, so the division also holds for an empty picker.
    const double cellWidth = gridWidth / columns_;
    const int cellHeight = detail::ColorPickerCell::cellHeight(config_.onEdit || config_.onDelete);
    for (int i = 0; i < cells_.size(); ++i) {
        const int column = i % columns_;
        const int row = i / columns_;
        // Both edges are rounded from the exact position, so neighbours share an edge and errors
        // don't add up. At a cell width of 59.2 the edges fall at 0, 59, 118 and 178.
        const int left = frame.left() + framePadding + static_cast<int>(std::round(column * cellWidth));
        const int right = frame.left() + framePadding + static_cast<int>(std::round((column + 1) * cellWidth));
        cells_[i]->setGeometry(left, frame.top() + framePadding + row * cellHeight, right - left, cellHeight);
    }
}

void DesktopColorPicker::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = DesktopTheme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the 1 px outline on whole pixels and keeps it within the frame.
    const QRectF frame = QRectF(frameRect(width())).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(DesktopTheme::roleOr(scheme, QStringLiteral("surfaceContainerLow"), QStringLiteral("surface")));
    painter.setPen(QPen(DesktopTheme::withOpacity(scheme.role(QStringLiteral("outlineVariant")), 0.55), 1));
    painter.drawRoundedRect(frame, 4, 4);
}

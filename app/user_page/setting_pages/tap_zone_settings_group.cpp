/*
 * Shows the tap zone settings and edits the nine actions and the row and column proportions of the
 * custom grid. Edits go to the settings controller as detached tasks, and its changed signal leads
 * back to refresh, which rebuilds the head and, in custom mode, the cells. Grid, sliders and reset
 * button take their weights from shownWeights, which prefers a preview over the stored values. A
 * drag creates that preview in beginDrag, moves it in changeHandles, and drops it in endDrag,
 * where the result is sent to be stored.
 */
#include "app/user_page/setting_pages/tap_zone_settings_group.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/ui/reader_menu_icons.h"
#include "app/ui/settings_icons.h"
#include "app/user_page/setting_pages/settings_page_parts.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/settings/range_slider.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/tarvo_error.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

using Weights = ReaderTapZoneConfig::Weights;

// The three weights of an axis add up to 300, and none may fall below this, so a zone keeps at
// least 15% of its side.
constexpr int tapZoneMinWeight = 45;
// The furthest position of the upper handle: 300 less the minimum of 45 that the third zone needs.
constexpr int tapZoneSliderMax = 255;

// One tap action: the name used as its stored value, its text and its icon. The label is a pointer
// to member, so the text is looked up in the current language at each use.
struct TapActionEntry {
    const char* name;
    QString (S::*label)() const;
    ReaderMenuIcon icon;
};

// The order here is the order in the cells' menus. The first entry also lends its icon to a cell
// whose action isn't in the table.
const TapActionEntry tapActionTable[] = {
    {"previous", &S::tapZonePreviousPage, ReaderMenuIcon::previous},
    {"next", &S::tapZoneNextPage, ReaderMenuIcon::next},
    {"menu", &S::tapZoneMenu, ReaderMenuIcon::menu},
    {"none", &S::tapZoneNone, ReaderMenuIcon::close},
};

// An unknown action is shown by its raw name, where tapActionIcon throws for it.
QString tapActionLabel(const QString& action)
{
    for (const TapActionEntry& entry : tapActionTable) {
        if (action == QLatin1String(entry.name)) {
            return (S::current().*entry.label)();
        }
    }
    return action;
}

// Starts a setter without waiting for it. The callers don't redraw on its completion; the display
// follows from the controller's changed signal.
void runTapZoneSetting(QCoro::Task<> task)
{
    launchDetached(std::move(task), QStringLiteral("tap zone setting"));
}

// Places the nine cells by the weights; as high as its width / 2.1.
class TapZoneGrid : public QWidget {
public:
    using QWidget::QWidget;
    void setWeights(const Weights& rows, const Weights& columns)
    {
        rows_ = rows;
        columns_ = columns;
        place();
    }
    void setCells(QList<QWidget*> cells)
    {
        cells_ = std::move(cells);
        place();
    }
    bool hasHeightForWidth() const override { return true; }
    // At a width of 630 this gives 300, the same shape as the size hint.
    int heightForWidth(int width) const override { return int(std::lround(width / 2.1)); }
    QSize sizeHint() const override { return {630, 300}; }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }

private:
    // Cells are numbered row by row, so index 5 is the middle row's right cell. Positions are
    // summed as doubles and rounded per cell, so rounding errors don't add up across the grid.
    void place()
    {
        double y = 0;
        for (int row = 0; row < 3; ++row) {
            const double h = rows_[row] * height() / 300.0;
            double x = 0;
            for (int column = 0; column < 3; ++column) {
                const double w = columns_[column] * width() / 300.0;
                const int index = row * 3 + column;
                // The list is empty until the first setCells, and a resize or setWeights may come
                // before that.
                if (index < cells_.size()) {
                    // One pixel is taken off each side, which leaves a gap between neighbours.
                    // With weights of 100 at a width of 630 the first cell starts at 1 and is 208
                    // wide.
                    cells_[index]->setGeometry(QRectF(x, y, w, h).toRect().adjusted(1, 1, -1, -1));
                }
                x += w;
            }
            y += h;
        }
    }
    Weights rows_ = ReaderTapZoneConfig::defaultWeights;
    Weights columns_ = ReaderTapZoneConfig::defaultWeights;
    QList<QWidget*> cells_;
};

} // namespace

namespace detail {

// Builds the parts that stay for the widget's lifetime: the box for the head, the custom panel,
// the grid and both sliders. As the sliders are made only here, a refresh during a drag doesn't
// destroy the one being dragged.
TapZoneSettingsGroup::TapZoneSettingsGroup(SettingsPageController* settings, QWidget* parent)
    : QWidget(parent), settings_(settings)
{
    setObjectName(QStringLiteral("TapZoneSettingsGroup"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* headBox = new QWidget;
    head_ = new QVBoxLayout(headBox);
    head_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(headBox);

    custom_ = new QFrame;
    custom_->setObjectName(QStringLiteral("customTapZonePanel"));
    auto* column = new QVBoxLayout(custom_);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(10);
    auto* header = new QHBoxLayout;
    auto* caption = new QLabel(S::current().customTapZones());
    QFont bold = caption->font();
    bold.setBold(true);
    caption->setFont(bold);
    header->addWidget(caption, 1);
    reset_ = new QToolButton;
    reset_->setObjectName(QStringLiteral("resetTapZoneRatios"));
    reset_->setIcon(settingsIcon(SettingsIcon::refresh));
    reset_->setToolTip(S::current().resetTapZoneRatios());
    reset_->setAutoRaise(true);
    connect(reset_, &QToolButton::clicked, this, [this]() {
        if (settings_) {
            runTapZoneSetting(settings_->resetReaderTapZoneWeights());
        }
    });
    header->addWidget(reset_);
    column->addLayout(header);
    grid_ = new TapZoneGrid;
    grid_->setObjectName(QStringLiteral("tapZoneGrid"));
    grid_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    column->addWidget(grid_);
    column->addWidget(ratioSlider(true));
    column->addWidget(ratioSlider(false));
    layout->addWidget(custom_);

    if (settings_) {
        connect(settings_, &SettingsPageController::changed, this, &TapZoneSettingsGroup::refresh);
    }
    // Must come last, since it uses the panel, the grid, the sliders and their lines created
    // above.
    refresh();
}

// Turns two handle positions into three weights. From {100, 100, 100}, handles at 80 and 200 give
// {80, 120, 100}. The shown weights must themselves add up to 300 with none below 45, or the
// bounds given to std::clamp could cross.
Weights TapZoneSettingsGroup::ratioWeights(const Weights& shown, double start, double end)
{
    const int upper = shown[0] + shown[1];
    // The lower handle is limited by the upper one as last shown, not by the new end. With {100,
    // 100, 100} shown, a start of 190 stops at 155, leaving the middle zone its 45.
    const int s = std::clamp(int(std::lround(start)), tapZoneMinWeight, upper - tapZoneMinWeight);
    // The upper handle gives way to the lower one: a start of 100 with an end of 110 puts the end
    // at 145, for weights {100, 45, 155}.
    const int e = std::clamp(int(std::lround(end)), s + tapZoneMinWeight, tapZoneSliderMax);
    return {s, e - s, 300 - e};
}

// Also labels the slider's handles, where the value is a position and not a single weight: a
// handle at 200 reads 66.7%, the share of the first two zones together.
QString TapZoneSettingsGroup::ratioPercent(double weight)
{
    const double percent = weight * 100.0 / 300.0;
    const double tenths = std::round(percent * 10.0) / 10.0;
    // Whole percentages drop the decimal; the tolerance absorbs floating-point error. A weight of
    // 150 gives "50%", while 125 gives 41.666... and so "41.7%".
    if (std::abs(percent - std::round(percent)) < 1e-9) {
        return QString::number(qint64(std::llround(percent))) + QLatin1Char('%');
    }
    return QString::number(tenths, 'f', 1) + QLatin1Char('%');
}

QIcon TapZoneSettingsGroup::tapActionIcon(const QString& action)
{
    for (const TapActionEntry& entry : tapActionTable) {
        if (action == QLatin1String(entry.name)) {
            return readerMenuIcon(entry.icon, 18);
        }
    }
    throw ArgumentError(QStringLiteral("Unsupported reader tap action: ") + action);
}

// Stored weights are read from the main controller, although changes are written through the
// settings controller. If no main controller is registered, the defaults stand in.
Weights TapZoneSettingsGroup::shownWeights(bool rows) const
{
    if (const auto& held = preview(rows)) {
        return *held;
    }
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    if (!main) {
        return ReaderTapZoneConfig::defaultWeights;
    }
    return rows ? main->readerTapZoneRowWeights() : main->readerTapZoneColumnWeights();
}

void TapZoneSettingsGroup::refresh()
{
    rebuildHead();
    // A mode other than "custom", or a missing controller, hides the whole panel. Its grid and
    // sliders are then left as they are until custom mode is shown again.
    const bool custom = settings_ && settings_->readerTapZoneMode() == QLatin1String("custom");
    custom_->setVisible(custom);
    if (custom) {
        rebuildGrid();
        showSlider(true);
        showSlider(false);
    }
}

void TapZoneSettingsGroup::rebuildHead()
{
    // Cleared before the controller is checked, so without one the head is left empty.
    clearSettingsRows(head_);
    if (!settings_) {
        return;
    }
    const S& texts = S::current();
    // The callbacks hold their own guarded pointer, so they depend neither on this group nor on
    // the controller being alive.
    QPointer<SettingsPageController> settings = settings_;
    QList<SelectMenuItem<QString>> modes;
    for (const auto& [title, value] : {std::pair{texts.tapZoneDefault(), QStringLiteral("default")},
                                       std::pair{texts.tapZoneCustom(), QStringLiteral("custom")}}) {
        SelectMenuItem<QString> item;
        item.title = title;
        item.value = value;
        modes.append(item);
    }
    // The item needs one of its two values selected, so an unrecognised mode appears as the
    // default, in line with the test in refresh.
    const QString mode = settings_->readerTapZoneMode() == QLatin1String("custom") ? QStringLiteral("custom")
                                                                                    : QStringLiteral("default");
    auto* modeItem = new SelectionSettingsItem(settingsIcon(SettingsIcon::textFormat), texts.tapZoneMode(), mode, modes,
                                               [settings](const QString& value) {
                                                   if (settings) {
                                                       runTapZoneSetting(settings->setReaderTapZoneMode(value));
                                                   }
                                               });
    modeItem->setObjectName(QStringLiteral("tapZoneModeItem"));
    auto* doubleTap = new SwitchSettingsItem(settingsIcon(SettingsIcon::textFormat), texts.disableDoubleTapZoomInPageTurnAreas(),
                                             settings_->disableDoubleTapZoomInPageTurnAreas(), [settings](bool on) {
                                                 if (settings) {
                                                     runTapZoneSetting(settings->setDisableDoubleTapZoomInPageTurnAreas(on));
                                                 }
                                             });
    doubleTap->setObjectName(QStringLiteral("disableDoubleTapZoomItem"));
    head_->addWidget(settingsGroup(QString(), {modeItem, doubleTap}));
}

// Makes all nine cells anew, so that a changed action shows in its label, its icon and its menu's
// selection.
void TapZoneSettingsGroup::rebuildGrid()
{
    auto* grid = static_cast<TapZoneGrid*>(grid_);
    // Only direct children are the cells; what lies inside them goes with its parent. Deletion is
    // deferred because this can be reached from a choice in one of these very menus, whose code
    // may still be running.
    for (QWidget* old : grid_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        old->hide();
        old->deleteLater();
    }
    QList<QWidget*> cells;
    for (int i = 0; i < 9; ++i) {
        QWidget* cell = tapActionCell(i);
        cell->setParent(grid_);
        // Changing the parent hides a widget, so the cell has to be shown explicitly when the grid
        // is already visible.
        cell->show();
        cells.append(cell);
    }
    // Replaces the grid's pointers to the old cells before the event loop deletes them.
    grid->setCells(cells);
    grid->setWeights(shownWeights(true), shownWeights(false));
    // Reset is offered when either axis differs from the defaults. A preview counts too, so the
    // button follows a drag.
    reset_->setEnabled(shownWeights(true) != ReaderTapZoneConfig::defaultWeights ||
                       shownWeights(false) != ReaderTapZoneConfig::defaultWeights);
}

QWidget* TapZoneSettingsGroup::tapActionCell(int index)
{
    const QStringList actions = settings_ ? settings_->readerTapZoneActions() : ReaderTapZoneConfig::defaultActions();
    // A stored list with fewer than nine entries leaves the remaining cells at "none".
    const QString action = index < actions.size() ? actions[index] : QStringLiteral("none");
    QList<SelectMenuItem<QString>> items;
    for (const TapActionEntry& entry : tapActionTable) {
        SelectMenuItem<QString> item;
        item.title = (S::current().*entry.label)();
        item.value = QLatin1String(entry.name);
        item.icon = readerMenuIcon(entry.icon, 24);
        items.append(item);
    }
    const ColorScheme scheme = DesktopTheme::of(this);
    const QColor primary = DesktopTheme::roleOr(scheme, QStringLiteral("primary"), QStringLiteral("onSurface"));
    const QColor ground = DesktopTheme::roleOr(scheme, QStringLiteral("surfaceContainerLowest"), QStringLiteral("surface"));
    const QColor outline = DesktopTheme::roleOr(scheme, QStringLiteral("outlineVariant"), QStringLiteral("outline"));
    // Draws the closed state of the menu. Its captures are copies, so it needs neither this
    // function's locals nor the group when the menu calls it.
    const auto closed = [action, primary, ground, outline](const std::optional<QString>& title) -> QWidget* {
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("tapZoneCellBox"));
        box->setAttribute(Qt::WA_StyledBackground);
        // The selector by object name keeps the border and background off the labels inside the
        // box.
        box->setStyleSheet(QStringLiteral("#tapZoneCellBox { background: %1; border: 1px solid %2; border-radius: 6px; }")
                               .arg(DesktopTheme::css(ground), DesktopTheme::css(outline)));
        // A title passed by the menu wins over the action's label. The icon below follows the
        // captured action in either case, so it changes only when the cell is built again.
        const QString label = title.value_or(tapActionLabel(action));
        box->setToolTip(label);
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(4, 4, 4, 4);
        column->setSpacing(2);
        column->addStretch(1);
        auto* icon = new QLabel(box);
        QPixmap picture = readerMenuIcon(tapActionTable[0].icon, 18).pixmap(18, 18);
        for (const TapActionEntry& entry : tapActionTable) {
            if (action == QLatin1String(entry.name)) {
                picture = readerMenuIcon(entry.icon, 18).pixmap(18, 18);
            }
        }
        // The icons are drawn in black; the cell shows them in the primary colour.
        QPainter tint(&picture);
        // SourceIn keeps the icon's transparency and replaces its colour, so filling the whole
        // rectangle tints only the drawn shape.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(picture.rect(), primary);
        // Painting has to end before the pixmap is copied into the label.
        tint.end();
        icon->setPixmap(picture);
        icon->setAlignment(Qt::AlignCenter);
        column->addWidget(icon);
        auto* text = new QLabel(label, box);
        text->setObjectName(QStringLiteral("tapZoneCellLabel"));
        QFont font = text->font();
        font.setPixelSize(14);
        text->setFont(font);
        text->setAlignment(Qt::AlignCenter);
        text->setStyleSheet(QStringLiteral("color: %1;").arg(DesktopTheme::css(primary)));
        text->setMinimumWidth(0);
        // Without this a long label would set a minimum width for the box and could keep a narrow
        // column wider than its weight allows. The tooltip carries the full text.
        text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        column->addWidget(text);
        column->addStretch(1);
        return box;
    };
    QPointer<SettingsPageController> settings = settings_;
    SelectMenuCore::Options options;
    auto* menu = new SelectMenu<QString>(closed, items, action, [settings, index](const QString& chosen) {
        if (settings) {
            runTapZoneSetting(settings->setReaderTapZoneAction(index, chosen));
        }
    }, options);
    menu->setObjectName(QStringLiteral("tap-zone-") + QString::number(index));
    return menu;
}

// Creates one axis' text line and slider, and stores them in the members that showSlider later
// reads through.
QWidget* TapZoneSettingsGroup::ratioSlider(bool rows)
{
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* line = new QLabel;
    line->setObjectName(rows ? QStringLiteral("tapZoneRowLine") : QStringLiteral("tapZoneColumnLine"));
    column->addWidget(line);
    // The first two numbers repeat tapZoneMinWeight and tapZoneSliderMax and must change along
    // with them, or the handles could reach positions that ratioWeights pulls back.
    auto* slider = new RangeSlider(45, 255, 105);
    slider->setObjectName(rows ? QStringLiteral("tapZoneRowSlider") : QStringLiteral("tapZoneColumnSlider"));
    slider->setAccessibleName(rows ? S::current().tapZoneRowHeights() : S::current().tapZoneColumnWidths());
    slider->setLabel([](double value) { return ratioPercent(value); });
    connect(slider, &RangeSlider::dragStarted, this, [this, rows]() { beginDrag(rows); });
    connect(slider, &RangeSlider::valuesChanged, this,
            [this, rows](double start, double end) { changeHandles(rows, start, end); });
    connect(slider, &RangeSlider::dragEnded, this, [this, rows]() { endDrag(rows); });
    column->addWidget(slider);
    (rows ? rowSlider_ : columnSlider_) = slider;
    (rows ? rowLine_ : columnLine_) = line;
    return box;
}

void TapZoneSettingsGroup::showSlider(bool rows)
{
    const Weights weights = shownWeights(rows);
    QLabel* line = rows ? rowLine_ : columnLine_;
    const QString title = rows ? S::current().tapZoneRowHeights() : S::current().tapZoneColumnWidths();
    line->setText(title + QStringLiteral("  ") + ratioPercent(weights[0]) + QStringLiteral(" / ") +
                  ratioPercent(weights[1]) + QStringLiteral(" / ") + ratioPercent(weights[2]));
    // The handles stand on the borders between zones, so the second is a running sum: {80, 120,
    // 100} puts them at 80 and 200, with the line reading 26.7% / 40% / 33.3%.
    slider(rows)->setValues(weights[0], weights[0] + weights[1]);
}

// Sets the preview of one axis, or with nullopt drops it and returns to the stored weights. The
// grid needs both axes for its layout, while only the slider of the changed axis is redrawn.
void TapZoneSettingsGroup::setPreviewWeights(bool rows, std::optional<Weights> weights)
{
    (rows ? rowPreview_ : columnPreview_) = weights;
    static_cast<TapZoneGrid*>(grid_)->setWeights(shownWeights(true), shownWeights(false));
    reset_->setEnabled(shownWeights(true) != ReaderTapZoneConfig::defaultWeights ||
                       shownWeights(false) != ReaderTapZoneConfig::defaultWeights);
    showSlider(rows);
}

// Starts from the weights on display. From here until endDrag, the existence of the preview is
// what marks a drag of this axis; the other axis has its own.
void TapZoneSettingsGroup::beginDrag(bool rows)
{
    setPreviewWeights(rows, shownWeights(rows));
}

void TapZoneSettingsGroup::changeHandles(bool rows, double start, double end)
{
    // During a drag the base is the preview from the previous step, so the limit on the lower
    // handle moves along with the upper one.
    const Weights next = ratioWeights(shownWeights(rows), start, end);
    if (preview(rows)) {
        setPreviewWeights(rows, next); // follows the drag; nothing is stored yet
        return;
    }
    // A change that arrives without beginDrag has no endDrag to store it, so it is sent at once.
    if (settings_) {
        runTapZoneSetting(settings_->setReaderTapZoneWeights(next, rows));
    }
}

void TapZoneSettingsGroup::endDrag(bool rows)
{
    // Copied before the reset, as preview returns a reference to the member being cleared. Left in
    // place, the preview would go on hiding the stored weights, and later changes would be taken
    // for part of a drag.
    const std::optional<Weights> held = preview(rows);
    (rows ? rowPreview_ : columnPreview_).reset();
    // No redraw on this path: the widgets keep the last dragged weights until refresh runs. With
    // nothing held or no controller, the display is put back to the stored weights.
    if (held && settings_) {
        runTapZoneSetting(settings_->setReaderTapZoneWeights(*held, rows));
    } else {
        setPreviewWeights(rows, std::nullopt);
    }
}

} // namespace detail

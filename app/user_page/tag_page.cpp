/*
 * Shows the tags as tiles, in groups or in one grid, under a command bar whose actions follow the
 * current mode. The tags, the selection and the loading and error states belong to the tag
 * controller; the page mirrors them and rebuilds its body in refresh whenever the tag controller
 * or the main controller reports a change. Taps, edits, creation and deletion go to the tag
 * controller or to dialogs, many of them as coroutines that hold guarded pointers. Since a rebuild
 * can be caused by a click on a widget it replaces, the old bar and body are hidden and deleted
 * later.
 */
#include "app/user_page/tag_page.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/reading_lists_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/service/reader_book_route.h"
#include "app/service/shown_task.h"
#include "app/ui/library/empty_list_state.h"
#include "app/ui/library/library_page_settings.h"
#include "app/user_page/reading_list_page.h"
#include "app/user_page/category_book_page.h"
#include "app/user_page/full_scan_monitor_page.h"
#include "app/user_widget/book_detail_style.h"
#include "app/user_widget/confirmation_dialog.h"
#include "app/user_widget/desktop_page_command_bar.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/flat_metadata_status.h"
#include "app/user_widget/more_menu_widget.h"
#include "app/user_widget/show_default_toast.h"
#include "app/user_widget/sort_menu_widget.h"
#include "app/user_widget/tag_edit_sheet.h"
#include "app/user_widget/tag_group_manage_sheet.h"
#include "app/user_widget/tag_group_row.h"
#include "app/user_widget/tag_name_dialog.h"
#include "platform/controller_registry.h"
#include "platform/page_navigator.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace detail {

// Tiles at most 195 wide and 52 high, 10 apart, as many to a row as fit; each stretches
// to share the row.
class TagTileGridLayout : public QLayout {
public:
    static constexpr int gap = 10;
    explicit TagTileGridLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
    // A layout owns its items, so they are deleted here; the tiles themselves are children of the
    // grid widget and are deleted with it.
    ~TagTileGridLayout() override
    {
        while (QLayoutItem* item = takeAt(0)) {
            delete item;
        }
    }
    // Each tile is counted with one gap, and the width gets an extra gap because the last tile has
    // none. Rounding up keeps a tile from exceeding its greatest width: 600 gives 610 / 205, so 3
    // columns of about 193, while 610 gives 620 / 205, so 4 columns of 145.
    static int columnsFor(int width)
    {
        return std::max(1, int(std::ceil(double(width + gap) / double(TagListTile::maxWidth + gap))));
    }
    void addItem(QLayoutItem* item) override { items_.append(item); }
    int count() const override { return int(items_.size()); }
    // Gives null outside the range, which is how the layout system finds the end of the items;
    // takeAt follows the same rule.
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override { return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr; }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    // Seven tiles at a width of 600 need 3 columns and 3 rows, so 3 * 52 + 2 * 10 = 176. Without
    // tiles the height is 0, since the formula would give -10.
    int heightForWidth(int width) const override
    {
        const int columns = columnsFor(width);
        const int rows = int((items_.size() + columns - 1) / columns);
        return rows == 0 ? 0 : rows * TagListTile::tileHeight + (rows - 1) * gap;
    }
    // The preferred size is one column of tiles at their greatest width.
    QSize sizeHint() const override { return {TagListTile::maxWidth, heightForWidth(TagListTile::maxWidth)}; }
    // The minimum height is 0 because the height needed depends on the width and is answered by
    // heightForWidth.
    QSize minimumSize() const override { return {60, 0}; }
    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        const int columns = columnsFor(rect.width());
        const double width = double(rect.width() - gap * (columns - 1)) / columns;
        for (int i = 0; i < items_.size(); ++i) {
            const int column = i % columns;
            const int row = i / columns;
            // Both edges are rounded from exact positions, so rounding errors do not add up along
            // the row. At a width of 600 with 3 columns the tiles span 0 to 193, 203 to 397 and
            // 407 to 600: the gaps stay at 10 and the last tile ends exactly at the edge.
            const int x = rect.x() + int(std::round(column * (width + gap)));
            const int right = rect.x() + int(std::round(column * (width + gap) + width));
            items_[i]->setGeometry(QRect(x, rect.y() + row * (TagListTile::tileHeight + gap), right - x, TagListTile::tileHeight));
        }
    }

private:
    QList<QLayoutItem*> items_;
};

// The tooltip doubles as the accessible name, since the glyph alone tells a screen reader little.
// The button is the context of the connection, so the callback goes away with it.
QToolButton* tagPageGlyphButton(const QString& name, const QString& glyph, const QString& tooltip, std::function<void()> onClick)
{
    auto* button = new QToolButton;
    button->setObjectName(name);
    button->setText(glyph);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    QObject::connect(button, &QToolButton::clicked, button, std::move(onClick));
    return button;
}

} // namespace detail

// --- TagListTile ---

TagListTile::TagListTile(QVariantMap tag, QColor barColor, bool selected, bool selectionMode, std::function<void()> onTap,
                         std::function<void()> onEdit, QWidget* parent)
    : QAbstractButton(parent), tag_(std::move(tag)), barColor_(barColor), selected_(selected), selectionMode_(selectionMode),
      onTap_(std::move(onTap)), onEdit_(std::move(onEdit))
{
    const QString name = tag_.value(QStringLiteral("tag_name")).toString();
    setText(name);
    setAccessibleName(name);
    setCheckable(true);
    // The button flips its own checked state on a click, but painting reads selected_, which stays
    // as constructed. The tile therefore looks different only after the page has built a new one.
    setChecked(selected_);
    // Hover tracking repaints the tile when the mouse enters or leaves; the fill chosen by
    // underMouse in paintEvent depends on that.
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setMinimumWidth(60);
    setFixedHeight(tileHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this]() {
        if (onTap_) {
            onTap_();
        }
    });
}

void TagListTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = DesktopTheme::of(this);
    const QColor primary = DesktopTheme::roleOr(scheme, QStringLiteral("primary"), QStringLiteral("primary"));
    const QColor surface = DesktopTheme::roleOr(scheme, QStringLiteral("surface"), QStringLiteral("surface"));
    const QColor muted = DesktopTheme::roleOr(scheme, QStringLiteral("onSurfaceVariant"), QStringLiteral("onSurface"));
    QColor fill;
    if (selected_) {
        // The tint is mixed into the surface colour by hand to get an opaque fill. With an alpha
        // of 0.12, a surface channel of 1.0 and a primary channel of 0.5 give 0.88 + 0.06 = 0.94.
        const QColor tint = DesktopTheme::withOpacity(primary, 0.12);
        const double a = tint.alphaF();
        fill = QColor::fromRgbF(surface.redF() * (1 - a) + tint.redF() * a, surface.greenF() * (1 - a) + tint.greenF() * a,
                                surface.blueF() * (1 - a) + tint.blueF() * a);
    } else if (underMouse()) {
        fill = DesktopTheme::roleOr(scheme, QStringLiteral("surfaceContainerHighest"), QStringLiteral("surface"));
    } else {
        fill = DesktopTheme::roleOr(scheme, QStringLiteral("surfaceContainerLow"), QStringLiteral("surface"));
    }
    // Half a pixel of inset puts the antialiased outline on pixel centres.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(hasFocus() && focusPolicy() != Qt::NoFocus ? QPen(primary, 1.5) : Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, 8, 8);

    // x is the left edge of the next part. The bar starts at 12, the glyph at 26 and the name at
    // 53, and the name ends 10 before the right edge; a tile 195 wide leaves it 132 pixels.
    double x = 12;
    painter.setPen(Qt::NoPen);
    painter.setBrush(barColor_);
    painter.drawRoundedRect(QRectF(x, (tileHeight - 28) / 2.0, 4, 28), 2, 2);
    x += 4 + 10;
    const QColor ink = selected_ ? primary : muted;
    QString glyph;
    // During multi-selection the glyph is a filled or empty circle; otherwise it marks the current
    // tag.
    if (selectionMode_) {
        glyph = selected_ ? QStringLiteral("●") : QStringLiteral("○");
    } else {
        glyph = selected_ ? QStringLiteral("🏷") : QStringLiteral("⌑");
    }
    QFont glyphFont = font();
    glyphFont.setPixelSize(16);
    painter.setFont(glyphFont);
    painter.setPen(ink);
    painter.drawText(QRectF(x, 0, 19, tileHeight), Qt::AlignCenter, glyph);
    x += 19 + 8;
    QFont nameFont = font();
    nameFont.setPixelSize(14);
    nameFont.setWeight(selected_ ? QFont::DemiBold : QFont::Medium);
    painter.setFont(nameFont);
    const QRectF textRect(x, 0, width() - x - 10, tileHeight);
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetrics(nameFont).elidedText(text(), Qt::ElideRight, int(textRect.width())));
}

// A left press starts a timer of half a second if the tile can be edited. The flag is cleared
// first, so that an earlier long press does not swallow this click.
void TagListTile::mousePressEvent(QMouseEvent* event)
{
    longPressed_ = false;
    if (event->button() == Qt::LeftButton && onEdit_) {
        pressTimer_ = startTimer(500);
    }
    QAbstractButton::mousePressEvent(event);
}

void TagListTile::mouseReleaseEvent(QMouseEvent* event)
{
    // A release before the timer fires stops it, so a short press stays a tap.
    if (pressTimer_) {
        killTimer(pressTimer_);
        pressTimer_ = 0;
    }
    if (longPressed_) {
        // The long press edited: the release is no tap.
        setDown(false);
        event->accept();
        // Returning without the base handler keeps clicked from being emitted, and with it the tap
        // callback.
        return;
    }
    QAbstractButton::mouseReleaseEvent(event);
}

void TagListTile::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == pressTimer_) {
        // Object timers repeat until they are killed; this one has to fire once for a press.
        killTimer(pressTimer_);
        pressTimer_ = 0;
        // Set before the callback, so a release handled while the callback runs already counts as
        // the end of a long press.
        longPressed_ = true;
        if (onEdit_) {
            onEdit_();
        }
        return;
    }
    // Other timer ids belong to the base class, which uses timers of its own.
    QAbstractButton::timerEvent(event);
}

// The context menu event leads to the same edit callback as a long press, so a tile without that
// callback shows no reaction to it.
void TagListTile::contextMenuEvent(QContextMenuEvent* event)
{
    if (onEdit_) {
        onEdit_();
        event->accept();
    }
}

// --- TagPage ---

TagPage::TagPage(TagBookPageController& tags, StreamBookController* stream, QWidget* parent)
    : QWidget(parent), tags_(&tags), stream_(stream), area_(new QScrollArea)
{
    setObjectName(QStringLiteral("tagPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    area_->setObjectName(QStringLiteral("tagListArea"));
    area_->setWidgetResizable(true);
    area_->setFrameShape(QFrame::NoFrame);
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area_->viewport()->setAutoFillBackground(false);
    layout->addWidget(area_, 1);
    // Both controllers lead to the same full refresh; the bar and the status line decide for
    // themselves whether they have to change.
    connect(&tags, &TagBookPageController::changed, this, &TagPage::refresh);
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        connect(main, &MainController::changed, this, &TagPage::refresh);
    }
    refresh();
}

TagPage::~TagPage()
{
    // The selection lives in the tag controller and would outlast the page, so it is cancelled
    // here if the controller still exists.
    if (tags_) {
        tags_->cancelTagSelection(false);
    }
}

// The tiles do not depend on the stream, so the status line is the only part renewed; tapTag reads
// stream_ when a tap needs it.
void TagPage::attachStream(StreamBookController* stream)
{
    stream_ = stream;
    rebuildFlatStatus();
}

QList<TagListTile*> TagPage::tiles() const
{
    // Searches the current body. Tiles of a replaced body that still waits for its deletion are
    // not found, because refresh has taken that body out of the area.
    return area_->widget() ? area_->widget()->findChildren<TagListTile*>() : QList<TagListTile*>();
}

QStringList TagPage::sectionTitles() const
{
    QStringList titles;
    if (!area_->widget()) {
        return titles;
    }
    for (QLabel* label : area_->widget()->findChildren<QLabel*>(QStringLiteral("tagSectionTitle"))) {
        titles << label->text();
    }
    return titles;
}

// Builds a new command bar when something it displays has changed, and otherwise keeps the present
// one.
void TagPage::rebuildBar()
{
    if (!tags_) {
        return;
    }
    const S& s = S::texts();
    const bool selecting = tags_->isSelectingTags();
    // Compares counts and not ids. An empty tag list does not count as fully selected.
    const bool allSelected = selecting && !tags_->tags.isEmpty() && tags_->selectedTagIds.size() == tags_->tags.size();
    // The key joins the values the bar is built from: with the mode key m, a selection that holds
    // some of the tags gives m|1|0|0|0|0. A further condition in the code below must also enter
    // the key, or the bar would keep its old look when that condition changes.
    const QString key = QStringLiteral("%1|%2|%3|%4|%5|%6")
                            .arg(tags_->currentModeKey())
                            .arg(int(selecting))
                            .arg(int(allSelected))
                            .arg(int(tags_->selectedTagIds.isEmpty()))
                            .arg(int(tags_->tags.isEmpty()))
                            .arg(int(tags_->isReadOnly()));
    if (bar_ && key == barKey_) {
        return;
    }
    barKey_ = key;
    QPointer<TagPage> self(this);
    QPointer<TagBookPageController> tags = tags_;
    QList<QWidget*> actions;
    if (!selecting) {
        // The author filter and the Komga mode have neither multi-selection nor tag groups, so the
        // whole menu is left out there.
        if (!tags_->authorFilter && !tags_->isKomgaTagMode()) {
            QList<MoreMenuItem> entries;
            // Multi-selection is offered once there is a tag to select.
            if (!tags_->tags.isEmpty()) {
                entries.append({QStringLiteral("tagMultiSelect"), s.seriesMultiSelect(), QStringLiteral("✓"), QString(), [tags]() {
                                     if (tags) {
                                         tags->toggleTagSelectionMode();
                                     }
                                 }});
            }
            entries.append({QStringLiteral("tagGroups"), s.tagGroup(), QStringLiteral("📁"), QString(), [self, tags]() {
                                 if (self) {
                                     launchShown(TagGroupManageSheet::showSheet(QPointer<QWidget>(self.data()), tags),
                                                 QStringLiteral("tag groups"));
                                 }
                             }});
            auto* more = new MoreMenuWidget(std::move(entries), QStringLiteral("⋯"), s.pageActions());
            more->setObjectName(QStringLiteral("tag-page-more-menu"));
            actions.append(more);
        }
        SortMenuWidget::Options sort;
        sort.items = {{QStringLiteral("createTime"), s.sortByCreateTime(), QStringLiteral("🕒")},
                      {QStringLiteral("initial"), s.sortByInitial(), QStringLiteral("Aa")}};
        sort.methodKey = QStringLiteral("tagSortMethod");
        sort.ascendingKey = QStringLiteral("tagSortAscending");
        sort.defaultMethod = QStringLiteral("createTime");
        sort.localOnly = true;
        // A new sort order takes effect by loading the tags again; the resulting refresh redraws
        // the tiles.
        sort.onChanged = [tags]() -> QCoro::Task<> {
            if (tags) {
                co_await tags->updateTags();
            }
        };
        auto* sortButton = new SortMenuWidget(std::move(sort));
        sortButton->setObjectName(QStringLiteral("tagSort"));
        actions.append(sortButton);
        if (!tags_->isReadOnly()) {
            actions.append(detail::tagPageGlyphButton(QStringLiteral("tagCreate"), QStringLiteral("＋"), s.createLabel(), [self]() {
                if (self) {
                    launchShown(self->createTag(), QStringLiteral("create tag"));
                }
            }));
        }
    } else {
        actions.append(detail::tagPageGlyphButton(QStringLiteral("tagSelectAll"), allSelected ? QStringLiteral("●") : QStringLiteral("○"),
                                                  allSelected ? s.deselectAllTags() : s.selectAllTags(), [tags]() {
                                                      if (tags) {
                                                          tags->selectAllTags();
                                                      }
                                                  }));
        QToolButton* remove = detail::tagPageGlyphButton(QStringLiteral("tagDeleteSelected"), QStringLiteral("🗑"), s.delete_(), [self]() {
            if (self) {
                launchShown(self->deleteSelected(), QStringLiteral("delete tags"));
            }
        });
        // Needs no update of its own: the key records whether the selection is empty, so the first
        // tag selected and the last one removed both lead to a new bar.
        remove->setEnabled(!tags_->selectedTagIds.isEmpty());
        remove->setStyleSheet(QStringLiteral("QToolButton { color: %1; }")
                                  .arg(DesktopTheme::css(DesktopTheme::roleOr(DesktopTheme::of(this), QStringLiteral("error"),
                                                                              QStringLiteral("error")))));
        actions.append(remove);
        actions.append(detail::tagPageGlyphButton(QStringLiteral("tagCancelSelection"), QStringLiteral("✕"), s.cancelSeriesMultiSelect(),
                                                  [tags]() {
                                                      if (tags) {
                                                          tags->toggleTagSelectionMode();
                                                      }
                                                  }));
    }
    QWidget* title = nullptr;
    // With a reading lists controller registered the title is the widget built on it; otherwise it
    // is a plain label.
    if (auto* lists = ControllerRegistry::instance().tryFind<ReadingListsController>()) {
        title = new ClassificationTitle(*lists);
    } else {
        title = new QLabel(s.label());
    }
    auto* bar = new DesktopPageCommandBar(title, nullptr, actions);
    bar->setObjectName(QStringLiteral("desktop-tag-list-command-bar"));
    // The constructor installs a QVBoxLayout, and this cast relies on that.
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    if (bar_) {
        // replaceWidget returns the layout item of the old bar, which then belongs to the caller.
        // Deleting it frees the item and not the bar widget.
        delete layout->replaceWidget(bar_, bar);
        // Its menu may be the one whose action runs now.
        bar_->hide();
        bar_->deleteLater();
    } else {
        // The first bar goes to the top, above the scroll area the constructor has already added.
        layout->insertWidget(0, bar);
    }
    bar_ = bar;
}

void TagPage::rebuildFlatStatus()
{
    // The tags of a flat library are as complete as its metadata: the line says how far.
    StreamBookController* stream = stream_;
    const bool wanted = stream && tags_ && tags_->isFlatTagMode();
    // Acts when the line is wanted but absent, or present but no longer wanted, so repeated
    // refreshes leave an existing line alone.
    if (wanted == bool(flatStatus_)) {
        return;
    }
    if (!wanted) {
        flatStatus_->hide();
        flatStatus_->deleteLater();
        flatStatus_ = nullptr;
        return;
    }
    QPointer<TagPage> self(this);
    const QPointer<StreamBookController> scanned(stream);
    auto* status = new FlatMetadataStatus(stream, [self, scanned]() {
        if (self) {
            launchShown(FullScanMonitorPage::show(QPointer<QWidget>(self.data()), scanned), QStringLiteral("full scan"));
        }
    });
    status->setObjectName(QStringLiteral("tagFlatMetadataStatus"));
    auto* column = static_cast<QVBoxLayout*>(layout());
    // The line sits directly above the scroll area, wherever the command bar stands at that
    // moment.
    column->insertWidget(column->indexOf(area_), status);
    // The line was built on the stream, so it is removed when the stream is destroyed.
    connect(stream, &QObject::destroyed, status, &QObject::deleteLater);
    flatStatus_ = status;
}

// Needs a live tag controller, which refresh has checked before calling. The returned widget has
// no parent yet; the caller's layout adopts it.
QWidget* TagPage::buildGrid(const QList<QVariantMap>& list)
{
    auto* grid = new QWidget;
    auto* layout = new detail::TagTileGridLayout(grid);
    const QColor primary = DesktopTheme::roleOr(DesktopTheme::of(this), QStringLiteral("primary"), QStringLiteral("primary"));
    const bool selecting = tags_->isSelectingTags();
    // Where editing does not apply the callback stays empty, and this is what switches off long
    // press and context menu in the tile.
    const bool editable = !tags_->authorFilter && !tags_->isKomgaTagMode() && !selecting;
    QPointer<TagPage> self(this);
    for (const QVariantMap& tag : list) {
        const qint64 id = tag.value(QStringLiteral("tag_id")).toLongLong();
        // Marks the picked tags during multi-selection, and otherwise the one tag whose books are
        // shown.
        const bool selected = selecting ? tags_->selectedTagIds.contains(id) : tags_->isCurrentTag(tag);
        std::function<void()> edit;
        if (editable) {
            // The callbacks hold a copy of the tag and a guarded page, so neither the list passed
            // in nor the page has to outlive the tile.
            edit = [self, tag]() {
                if (self) {
                    self->editTag(tag);
                }
            };
        }
        auto* tile = new TagListTile(
            tag, BookDetailStyle::tagColorFromName(tag.value(QStringLiteral("tag_color")).toString(), primary), selected, selecting,
            [self, tag]() {
                if (self) {
                    launchShown(self->tapTag(tag), QStringLiteral("tag"));
                }
            },
            edit);
        tile->setObjectName(QStringLiteral("tagTile-") + tag.value(QStringLiteral("tag_id")).toString());
        layout->addWidget(tile);
    }
    return grid;
}

// Rebuilds the whole body from the controller's present state. It is both the slot for change
// signals and the first fill from the constructor.
void TagPage::refresh()
{
    if (!tags_ || refreshing_) {
        return;
    }
    // ensureDataForCurrentMode may report a change while it runs, and that signal would lead
    // straight back here. The flag drops the nested call; the outer one then reads the updated
    // state.
    refreshing_ = true;
    tags_->ensureDataForCurrentMode();
    refreshing_ = false;
    rebuildBar();
    rebuildFlatStatus();
    const S& s = S::texts();
    QWidget* body = nullptr;
    QString state;
    // The order matters: loading hides an earlier error or old tags, an error hides old tags, and
    // the empty state appears when none of the three applies.
    if (tags_->isLoadingTags) {
        state = QStringLiteral("loading");
        body = EmptyListState::loadingBody(s.loading());
    } else if (tags_->tagsError) {
        state = QStringLiteral("error");
        body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->addStretch();
        auto* icon = new QLabel(QStringLiteral("⚠"));
        QFont iconFont = icon->font();
        iconFont.setPixelSize(48);
        icon->setFont(iconFont);
        icon->setAlignment(Qt::AlignCenter);
        column->addWidget(icon);
        auto* text = new QLabel(*tags_->tagsError);
        text->setObjectName(QStringLiteral("tagListError"));
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignCenter);
        column->addWidget(text);
        auto* retry = new QPushButton(s.retry());
        retry->setObjectName(QStringLiteral("tagListRetry"));
        QPointer<TagBookPageController> tags = tags_;
        // The button is the context and the controller is guarded, so a retry needs neither the
        // page nor this body to be still in place.
        connect(retry, &QPushButton::clicked, retry, [tags]() {
            if (tags) {
                launchShown(tags->updateTags(), QStringLiteral("tags"));
            }
        });
        column->addWidget(retry, 0, Qt::AlignCenter);
        column->addStretch();
    } else if (!tags_->tags.isEmpty()) {
        state = QStringLiteral("tags");
        body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(16, 8, 16, 32);
        column->setSpacing(10);
        // This mode shows one grid without group headings.
        if (tags_->isKomgaTagMode()) {
            column->addWidget(buildGrid(tags_->tags));
        } else {
            // Tags without a group come first and have no heading.
            const QList<QVariantMap> ungrouped = tags_->ungroupedTags();
            if (!ungrouped.isEmpty()) {
                column->addWidget(buildGrid(ungrouped));
            }
            for (const QVariantMap& group : tags_->tagGroups) {
                const QList<QVariantMap> inGroup = tags_->tagsInGroup(group.value(QStringLiteral("group_id")).toLongLong());
                // A group without tags gets no heading either.
                if (inGroup.isEmpty()) {
                    continue;
                }
                column->addSpacing(6);
                column->addWidget(new TagGroupRow(group.value(QStringLiteral("group_name")).toString()));
                column->addWidget(buildGrid(inGroup));
            }
        }
        // Keeps the grids at the top when they are shorter than the area.
        column->addStretch();
    } else {
        state = QStringLiteral("empty");
        body = new EmptyListState(QIcon(), s.noLabel(), false);
        body->setObjectName(QStringLiteral("tagListEmpty"));
    }
    bodyState_ = state;
    body->setAutoFillBackground(false);
    // setWidget would delete the previous body at once, so it is taken out first and stays alive
    // until the event loop runs again.
    QWidget* old = area_->takeWidget();
    area_->setWidget(body);
    if (old) {
        // A tile's tap may be what runs now.
        old->hide();
        old->deleteLater();
    }
}

// The tag is taken by value, because the tile that passed it may be deleted by a refresh while the
// coroutine waits.
QCoro::Task<> TagPage::tapTag(QVariantMap tag)
{
    QPointer<TagPage> self(this);
    QPointer<TagBookPageController> tags = tags_;
    if (!tags) {
        co_return;
    }
    // During multi-selection a tap adds or removes the tag and does not navigate.
    if (tags->isSelectingTags()) {
        tags->toggleTagSelection(tag.value(QStringLiteral("tag_id")).toLongLong());
        co_return;
    }
    const QString route = tags->tagBooksRouteName(tag);
    PageNavigator* navigator = ReaderBookRoute::navigator();
    // Read before the wait, since selecting the tag makes it the current one and the comparison
    // would then no longer tell whether its books were already open.
    const bool shown = tags->isCurrentTag(tag) && navigator && navigator->topRouteName() == route;
    co_await tags->selectTagForNavigation(tag);
    // Nothing is pushed when the page or controller has gone, when the tag's books were already on
    // top, or on a large window.
    if (!self || !tags || shown || LibraryPageSettings::isLarge()) {
        co_return;
    }
    // The navigator is fetched again because pages may have changed during the wait. The second
    // test of the route stops two quick taps on one tag from pushing its page twice.
    navigator = ReaderBookRoute::navigator();
    if (navigator && navigator->topRouteName() != route) {
        navigator->push(new CategoryBookPage(tags.data(), self->stream_), route);
    }
}

void TagPage::editTag(const QVariantMap& tag)
{
    launchShown(TagEditSheet::showSheet(QPointer<QWidget>(this), tags_, tag), QStringLiteral("edit tag"));
}

// Returns true once the tag exists. A blank name, a missing controller and a refused name give
// false, the first and the last with a toast.
QCoro::Task<bool> TagPage::confirmCreate(QString typed)
{
    const S& s = S::texts();
    // A name of blanks would make a tag the edit sheet can never save.
    const QString name = typed.trimmed();
    // Tested after trimming, so a name of three blanks is refused and a name with blanks around it
    // is created without them.
    if (name.isEmpty()) {
        showDefaultToast(s.emptyToast());
        co_return false;
    }
    QPointer<TagBookPageController> tags = tags_;
    if (!tags) {
        co_return false;
    }
    if (!co_await tags->createTag(name)) {
        showDefaultToast(s.labelToast());
        co_return false;
    }
    // The controller may have gone during the creation. The tag has been made by then, so the
    // success toast follows in either case.
    if (tags) {
        co_await tags->updateTags();
    }
    showDefaultToast(s.createSuccess());
    co_return true;
}

QCoro::Task<> TagPage::createTag()
{
    QPointer<TagPage> self(this);
    const S& s = S::texts();
    TagNameDialog dialog;
    dialog.objectName = QStringLiteral("tagCreateDialog");
    dialog.title = s.createLabel();
    dialog.label = s.labelName();
    dialog.hint = s.inputLabelNameHint();
    // The inner function uses self without a test of its own and leaves that to whileAlive, which
    // is given the same page.
    dialog.confirm = TagNameDialog::whileAlive(self.data(), [self](QString name) { return self->confirmCreate(std::move(name)); });
    // The dialog object lives in the coroutine's frame and stays valid until run has completed.
    co_await dialog.run(QPointer<QWidget>(this));
}

// Asks before deleting, and returns at once when nothing is selected.
QCoro::Task<> TagPage::deleteSelected()
{
    QPointer<TagBookPageController> tags = tags_;
    if (!tags || tags->selectedTagIds.isEmpty()) {
        co_return;
    }
    const S& s = S::texts();
    // The count in the question is taken before the dialog opens; the deletion works on the
    // selection the controller holds when the answer arrives.
    const bool yes = co_await askConfirmation(this, s.delete_(), s.deleteSelectedTagsHint(tags->selectedTagIds.size()), s.delete_(), true);
    // After the wait the guarded controller is used and no member of the page, so the page itself
    // needs no test here.
    if (yes && tags) {
        co_await tags->deleteSelectedTags();
    }
}

/*
 * Shows bookmarks or annotations as a scrolling list of painted cards, or an empty state when
 * there are none. Entries flow from the inputs into a list model, and a delegate turns each one
 * into a BookmarkItem that measures and paints itself. The cards are not widgets, so the list
 * filters the mouse events of the view's viewport, finds the card under the pointer and runs the
 * entry's own open or delete action. Painting, tool tips and clicks share the same card and delete
 * rectangles, which keeps what is seen and what reacts in step.
 */
#include "app/user_widget/read_widget/reader_mark_list.h"

#include "app/ui/library/empty_list_state.h"
#include "app/ui/reader_menu_icons.h"
#include "app/user_widget/icon_tint.h"
#include "app/user_widget/desktop_theme.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QHelpEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolTip>

namespace {

constexpr int markPadding = 10;
constexpr int markGap = 5;
constexpr int badgeWidth = 40;
constexpr int badgeHeight = 20;
constexpr int deleteSize = 24;

QColor markRole(const QWidget* widget, const char* name, const char* fallback)
{
    return DesktopTheme::roleOr(DesktopTheme::of(widget), QLatin1String(name), QLatin1String(fallback));
}

// Sets the weight even when it is not bold. BookmarkItem::paint() derives each font from the
// painter's current one, so the description would otherwise inherit the bold title.
QFont sized(QFont font, int pixels, bool bold = false)
{
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// The wrapped description of at most two lines, the second cut with an ellipsis. A text
// of two parts (a note, then its passage) gives each part a line.
QString twoLines(const QString& text, const QFontMetrics& metrics, int width)
{
    if (width <= 0) {
        return {};
    }
    // A line break at the very start does not count as a separator; such a text takes the folding
    // path below. Further breaks in the second part become spaces, so the result never exceeds two
    // lines.
    if (const qsizetype at = text.indexOf(QLatin1Char('\n')); at > 0) {
        const QString rest = text.mid(at + 1).replace(QLatin1Char('\n'), QLatin1Char(' ')).trimmed();
        return metrics.elidedText(text.left(at).trimmed(), Qt::ElideRight, width) + QLatin1Char('\n') +
               metrics.elidedText(rest, Qt::ElideRight, width);
    }
    const QString folded = QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
    int cut = 0;
    // Finds the longest prefix that fits by adding one character at a time. It stops at the end of
    // the first line, so a long text costs no more than a short one.
    while (cut < folded.size() && metrics.horizontalAdvance(folded.left(cut + 1)) <= width) {
        ++cut;
    }
    if (cut >= folded.size()) {
        return folded;
    }
    // Breaks after the last space up to the cut: "hello world again" with 8 characters fitting
    // becomes "hello" and "world again". A space right at the cut counts too. Without a usable
    // space a long word is split where the width ends.
    const int space = folded.lastIndexOf(QLatin1Char(' '), cut);
    if (space > 0) {
        cut = space + 1;
    }
    return folded.left(cut).trimmed() + QLatin1Char('\n') + metrics.elidedText(folded.mid(cut), Qt::ElideRight, width);
}

} // namespace

QString BookmarkItem::badgeText(double percent)
{
    return QString::number(percent, 'f', 2);
}

// Must match the vertical steps of paint(): the 9 is the 4 pixels above the divider and the 5
// below it. Two description lines are reserved whatever the text, so the height does not depend on
// the entry. With a title no higher than 24 and a line spacing of 17 it is 20 + 24 + 9 + 34 = 87.
int BookmarkItem::height() const
{
    const QFontMetrics description(sized(QApplication::font(), 14));
    const int head = std::max(badgeHeight, std::max(deleteSize, QFontMetrics(sized(QApplication::font(), 16, true)).height()));
    return 2 * markPadding + head + (type == BookmarkType::novel ? 9 + 2 * description.lineSpacing() : 0);
}

// QRect::right() is the last pixel inside, hence the + 1. A card 300 wide at 0 has right 299, so
// the square covers 266 to 289 and leaves the 10 pixel padding.
QRect BookmarkItem::deleteRect(const QRect& card)
{
    return {card.right() - markPadding - deleteSize + 1, card.top() + markPadding, deleteSize, deleteSize};
}

// Paints the badge, the title and the delete icon in a head row and, for a novel, the divider and
// the description under it. The painter's state is saved because the caller goes on using the same
// painter.
void BookmarkItem::paint(QPainter& painter, const QRect& full, const QWidget* themed, bool pressed) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF card = full;
    if (pressed) {
        // The card gives under the finger.
        const QPointF c = card.center();
        // Shrinks the card to 93 % around its centre. Everything below is placed from `card`, so
        // the contents move inwards with it.
        card = QRectF(c.x() - card.width() * 0.465, c.y() - card.height() * 0.465, card.width() * 0.93, card.height() * 0.93);
    }
    const QColor container = markRole(themed, "primaryContainer", "primary");
    const QColor onContainer = markRole(themed, "onPrimaryContainer", "onPrimary");
    painter.setPen(Qt::NoPen);
    painter.setBrush(container);
    painter.drawRoundedRect(card, 10, 10);
    const QRectF inner = card.adjusted(markPadding, markPadding, -markPadding, -markPadding);
    const double head = std::max<double>(badgeHeight, deleteSize);
    const QRectF badge(inner.left(), inner.top() + (head - badgeHeight) / 2, badgeWidth, badgeHeight);
    painter.setPen(QPen(onContainer, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(badge, 5, 5);
    painter.setFont(sized(painter.font(), 10));
    painter.drawText(badge, Qt::AlignCenter, badgeText(percent));
    const QRect bin = deleteRect(card.toRect());
    // The device pixel ratio is passed along so that the icon suits the resolution of the screen.
    painter.drawPixmap(bin, tintedIconPixmap(readerMenuIcon(ReaderMenuIcon::remove, bin.height()), bin.size(),
                                             painter.device()->devicePixelRatioF(), onContainer));
    const QFont titleFont = sized(painter.font(), 16, true);
    painter.setFont(titleFont);
    painter.setPen(onContainer);
    // The title takes what remains between the badge and the delete icon, with 10 pixels clear on
    // either side, and is elided to that.
    const QRectF titleBox(badge.right() + 10, inner.top(), bin.left() - 10 - (badge.right() + 10), head);
    painter.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(titleFont).elidedText(title, Qt::ElideRight, int(titleBox.width())));
    if (type == BookmarkType::novel) {
        const double divider = inner.top() + head + 4;
        painter.setPen(QPen(DesktopTheme::withOpacity(onContainer, 0.2), 1));
        painter.drawLine(QPointF(inner.left(), divider), QPointF(inner.right(), divider));
        const QFont font = sized(painter.font(), 14);
        painter.setFont(font);
        painter.setPen(markRole(themed, "primary", "primary"));
        const QRectF text(inner.left(), divider + 5, inner.width(), inner.bottom() - divider - 5);
        // twoLines() has already broken the text, so no word wrap is requested; drawText() follows
        // the line break it contains.
        painter.drawText(text, Qt::AlignLeft | Qt::AlignTop, twoLines(description, QFontMetrics(font), int(text.width())));
    }
    painter.restore();
}

namespace detail {

// Holds the entries for the view. They are replaced as a whole, and the reset makes the view drop
// its indexes and measure the rows again.
class MarkListModel : public QAbstractListModel {
public:
    void reset(QList<ReaderMarkListEntry> entries)
    {
        beginResetModel();
        entries_ = std::move(entries);
        endResetModel();
    }
    // The list is flat: a valid parent has no children.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(entries_.size()); }
    // Serves text and accessibility roles only. The delegate reads the entry itself through at(),
    // so the cards do not depend on these roles.
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= entries_.size()) {
            return {};
        }
        const ReaderMarkListEntry& entry = entries_.at(index.row());
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
            return entry.title;
        }
        if (role == Qt::AccessibleDescriptionRole) {
            return BookmarkItem::badgeText(entry.percent) + QStringLiteral(", ") + entry.description;
        }
        return {};
    }
    // Does no range check; the row must be below rowCount().
    const ReaderMarkListEntry& at(int row) const { return entries_.at(row); }

private:
    QList<ReaderMarkListEntry> entries_;
};

// Measures and paints the rows as cards. It keeps a plain pointer to the model, which is owned by
// the ReaderMarkList.
class MarkCardDelegate : public QStyledItemDelegate {
public:
    MarkCardDelegate(const MarkListModel* model, QString deleteTip, QObject* parent)
        : QStyledItemDelegate(parent), model_(model), deleteTip_(std::move(deleteTip))
    {
    }
    // Every entry uses the novel type, so annotations get the description block as well.
    static BookmarkItem item(const ReaderMarkListEntry& entry)
    {
        return {entry.title, entry.description, entry.percent, BookmarkType::novel};
    }
    // The row is larger than its card: the padding at the sides and the gap at the bottom belong
    // to the row, and sizeHint() adds that same gap to the height.
    static QRect card(const QRect& row) { return row.adjusted(markPadding, 0, -markPadding, -markGap); }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {option.rect.width(), item(model_->at(index.row())).height() + markGap};
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const bool pressed = (option.state & QStyle::State_Sunken) || pressedRow == index.row();
        item(model_->at(index.row())).paint(*painter, card(option.rect), option.widget, pressed);
    }
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex&) override
    {
        // The tip belongs to the delete icon alone; elsewhere on the card an open tip is hidden.
        // Returning true keeps the default handling from showing another.
        if (event->type() == QEvent::ToolTip && BookmarkItem::deleteRect(card(option.rect)).contains(event->pos())) {
            QToolTip::showText(event->globalPos(), deleteTip_, view);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    // The row held down by the left button, or -1. ReaderMarkList::eventFilter() sets it, because
    // it consumes the press before the view can mark the item itself.
    int pressedRow = -1;

private:
    const MarkListModel* model_;
    QString deleteTip_;
};

} // namespace detail

// The view starts without a parent and gets one when it is added to the stack. The model has no
// QObject parent; the unique pointer owns it.
ReaderMarkList::ReaderMarkList(Inputs inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)), view_(new QListView), model_(std::make_unique<detail::MarkListModel>())
{
    setObjectName(inputs_.kind == 0 ? QStringLiteral("reader-mark-list-bookmarks") : QStringLiteral("reader-mark-list-annotations"));
    stack_ = new QStackedLayout(this);
    empty_ = makeEmptyState();
    stack_->addWidget(empty_);
    view_->setObjectName(QStringLiteral("reader-mark-list"));
    view_->setModel(model_.get());
    view_->setItemDelegate(new detail::MarkCardDelegate(model_.get(), inputs_.deleteToolTip, view_));
    view_->setSelectionMode(QAbstractItemView::NoSelection);
    view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view_->setFrameShape(QFrame::NoFrame);
    // The last row already ends with its own gap, so the bottom margin is smaller by that amount
    // and the space above and below the list is equal.
    stack_->setContentsMargins(0, markPadding, 0, markPadding - markGap);
    // Mouse events of a scroll area arrive at its viewport, so the filter goes there and not on
    // the view.
    view_->viewport()->installEventFilter(this);
    stack_->addWidget(view_);
    showEntries();
}

ReaderMarkList::~ReaderMarkList()
{
    // Members are destroyed before the child widgets are, so the model goes while the view still
    // exists. Detaching it first leaves the view without a pointer to it.
    view_->setModel(nullptr);
}

const QList<ReaderMarkListEntry>& ReaderMarkList::entries() const
{
    return inputs_.kind != 0 ? inputs_.annotations : inputs_.bookmarks;
}

QWidget* ReaderMarkList::makeEmptyState() const
{
    const bool annotations = inputs_.kind != 0;
    return new EmptyListState(readerMenuIcon(annotations ? ReaderMenuIcon::note : ReaderMenuIcon::bookmark, 48),
                              annotations ? inputs_.annotationEmptyText : inputs_.bookmarkEmptyText, false);
}

// Takes new entries and texts together. The empty state is replaced only if the kind or its text
// has changed, since the kind also selects the icon.
void ReaderMarkList::setInputs(Inputs inputs)
{
    // Read before the move, because the old kind is gone afterwards. The old text can still be
    // asked for, as emptyText() reads it from the existing widget.
    const int kind = inputs_.kind;
    inputs_ = std::move(inputs);
    if (inputs_.kind != kind || emptyText() != (inputs_.kind != 0 ? inputs_.annotationEmptyText : inputs_.bookmarkEmptyText)) {
        // The empty state is drawn with its text: a new text is a new one.
        QWidget* fresh = makeEmptyState();
        // The new widget is inserted at the old one's place before that is removed, while its
        // index can still be found.
        stack_->insertWidget(stack_->indexOf(empty_), fresh);
        stack_->removeWidget(empty_);
        delete empty_;
        empty_ = fresh;
    }
    showEntries();
}

void ReaderMarkList::showEntries()
{
    // Refills the model even if the entries are equal, since their actions may have changed.
    model_->reset(entries());
    stack_->setCurrentWidget(entries().isEmpty() ? empty_ : static_cast<QWidget*>(view_));
}

bool ReaderMarkList::showsEmptyState() const
{
    return stack_->currentWidget() == empty_;
}

QString ReaderMarkList::emptyText() const
{
    // The cast holds because `empty_` is only ever set from makeEmptyState().
    return static_cast<const EmptyListState*>(empty_)->message();
}

int ReaderMarkList::count() const
{
    return model_->rowCount();
}

// The row must exist; unlike deleteAt() and openAt() this does not check it.
BookmarkItem ReaderMarkList::itemAt(int row) const
{
    return detail::MarkCardDelegate::item(model_->at(row));
}

// Runs the entry's action and does not remove the row itself; the list changes when new inputs
// arrive. A row out of range or an entry without an action is ignored.
void ReaderMarkList::deleteAt(int row)
{
    if (row >= 0 && row < count() && model_->at(row).onDelete) {
        // The action may rebuild the list: run a copy.
        const auto action = model_->at(row).onDelete;
        action();
    }
}

void ReaderMarkList::openAt(int row)
{
    if (row >= 0 && row < count() && model_->at(row).onOpen) {
        const auto action = model_->at(row).onOpen;
        action();
    }
}

// Treats a left press and release on the same row as a click and consumes both, so the view does
// not see them. Other buttons and events go on to the view. The second press of a double click
// arrives as its own event type, so the release after it finds no pressed row and the action does
// not run twice.
bool ReaderMarkList::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != view_->viewport()) {
        return QWidget::eventFilter(watched, event);
    }
    auto* delegate = static_cast<detail::MarkCardDelegate*>(view_->itemDelegate());
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = view_->indexAt(mouse->position().toPoint());
        if (mouse->button() != Qt::LeftButton) {
            return false;
        }
        if (event->type() == QEvent::MouseButtonPress) {
            delegate->pressedRow = index.isValid() ? index.row() : -1;
            view_->viewport()->update();
            return true;
        }
        // The pressed row is taken and cleared before any action runs, so the card springs back
        // even when the release does nothing or the action rebuilds the list.
        const int pressed = delegate->pressedRow;
        delegate->pressedRow = -1;
        view_->viewport()->update();
        // Releasing over another row or over empty space cancels the click.
        if (!index.isValid() || index.row() != pressed) {
            return true;
        }
        const QRect card = detail::MarkCardDelegate::card(view_->visualRect(index));
        // The delete square lies inside the card, so it has to be tested first. The place of the
        // release decides, and the gap between cards triggers nothing.
        if (BookmarkItem::deleteRect(card).contains(mouse->position().toPoint())) {
            deleteAt(index.row());
        } else if (card.contains(mouse->position().toPoint())) {
            openAt(index.row());
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

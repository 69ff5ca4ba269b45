/*
 * Shows a nested table of contents as a flat list. buildChapters turns the input maps into the
 * tree roots_, flatten walks the open part of it into rows, and the model serves those rows to a
 * delegate that paints them; eventFilter turns a click into toggle or select. The rows point into
 * roots_, so replacing the tree must be followed by flatten before the model is read again. Which
 * chapters are open is stored in the tree's nodes and carried from one tree to the next by chapter
 * id.
 */
#include "app/user_widget/read_widget/text_toc_tree.h"

#include "app/user_widget/read_widget/reader_scrollbar.h"

#include "app/generated/l10n.h"
#include "app/user_widget/desktop_theme.h"

#include <QAbstractListModel>
#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

constexpr int tocSidePadding = 10;
constexpr int tocIndent = 16;
constexpr int tocProgressPixels = 13;
constexpr int tocProgressRightPadding = 15;

enum TocRole { hrefRole = Qt::UserRole + 1, depthRole, hasChildrenRole, expandedRole, currentRole, progressRole, progressTipRole };

QColor tocRole(const QWidget* widget, const char* name, const char* fallback)
{
    return DesktopTheme::roleOr(DesktopTheme::of(widget), QLatin1String(name), QLatin1String(fallback));
}

QFont progressFont(QFont font)
{
    font.setPixelSize(tocProgressPixels);
    return font;
}

// The column of progress labels is as wide as the widest value can be.
int progressWidth(const QFont& font)
{
    return QFontMetrics(progressFont(font)).horizontalAdvance(QStringLiteral("100.00%"));
}

// Where the leading mark of a row sits: a chevron is 20 px wide, the other marks 10.
QRect leadingRect(const QRect& row, int depth, bool chevron)
{
    // With the row starting at 0, a chapter at depth 2 has its mark at 10 + 16 * 2 = 42. Painting
    // and hit testing both use this rectangle, so they agree on where the chevron is.
    const int left = row.left() + tocSidePadding + tocIndent * depth;
    const int size = chevron ? 20 : 10;
    return {left, row.center().y() - size / 2, size, size};
}

QRect progressRect(const QRect& row, const QFont& font)
{
    const int width = progressWidth(font);
    // Measured from the row's right edge: with right() at 299 and a label 50 wide, the box starts
    // at 299 - 10 - 15 - 50 = 224, whatever the depth of the chapter.
    return {row.right() - tocSidePadding - tocProgressRightPadding - width, row.top(), width, row.height()};
}

// The visitor's answer: into goes on to the sub-chapters, over skips them, stop ends the whole
// walk.
enum class Walk { into, over, stop };

// Every chapter in reading order, with the chapters it lies in; `visit` tells whether to
// go into the chapter's sub-chapters. An explicit stack: the nesting comes from the book.
template <typename Visit>
void walkChapters(std::vector<TocChapter>& roots, Visit&& visit)
{
    // Each entry is a list and the index of its next chapter. For A holding B, followed by C, the
    // visits are A with no ancestors, B with A, then C with none.
    std::vector<std::pair<std::vector<TocChapter>*, size_t>> stack{{&roots, 0}};
    std::vector<TocChapter*> ancestors;
    while (!stack.empty()) {
        // These are references into the stack, so the emplace_back below may invalidate them; the
        // index is therefore advanced before the visit and neither is used afterwards.
        auto& [list, next] = stack.back();
        if (next >= list->size()) {
            // The root list has no chapter above it, so ancestors is one shorter than the stack
            // and must not be popped for the last entry.
            if (stack.size() > 1) {
                ancestors.pop_back();
            }
            stack.pop_back();
            continue;
        }
        // The visitor may change a chapter's fields but must not resize the lists, because the
        // stack and ancestors hold pointers into them.
        TocChapter& node = (*list)[next++];
        const Walk walk = visit(node, ancestors);
        if (walk == Walk::stop) {
            return;
        }
        if (walk == Walk::into && !node.children.empty()) {
            ancestors.push_back(&node);
            stack.emplace_back(&node.children, 0);
        }
    }
}

} // namespace

// Takes the tree apart with a work list. Default destruction would call itself once per level of
// nesting, and a deeply nested book could exhaust the call stack.
TocChapter::~TocChapter()
{
    std::vector<TocChapter> pending = std::move(children);
    while (!pending.empty()) {
        TocChapter last = std::move(pending.back());
        pending.pop_back();
        for (TocChapter& child : last.children) {
            pending.push_back(std::move(child));
        }
        last.children.clear(); // now empty of grandchildren: no recursion
    }
}

namespace detail {

// One visible row. The chapter is borrowed from the tree, not owned, and depth is its number of
// ancestors, 0 for a top-level chapter.
struct FlatTocItem {
    TocChapter* chapter;
    int depth;
    bool hasChildren;
};

class TocFlatModel : public QAbstractListModel {
public:
    void reset(std::vector<FlatTocItem> items, QString currentId, bool showProgress, bool pending)
    {
        beginResetModel();
        items_ = std::move(items);
        currentId_ = std::move(currentId);
        showProgress_ = showProgress;
        pending_ = pending;
        endResetModel();
    }
    const std::vector<FlatTocItem>& items() const { return items_; }
    // A valid parent is a row, and rows of a flat list have no children of their own.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(items_.size()); }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= int(items_.size())) {
            return {};
        }
        const FlatTocItem& item = items_[size_t(index.row())];
        const TocChapter& chapter = *item.chapter;
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return chapter.label;
        case hrefRole:
            return chapter.href;
        case depthRole:
            return item.depth;
        case hasChildrenRole:
            return item.hasChildren;
        case expandedRole:
            return chapter.expanded;
        case currentRole:
            // Compared by id, so chapters that share the current id are all marked, while rebuild
            // records the first of their rows as the scroll target.
            return chapter.id == currentId_;
        case progressRole:
            return progressText(chapter);
        case progressTipRole:
            return showProgress_ && chapter.progressError
                       ? QVariant(S::texts().loadFailed() + QStringLiteral(": ") + *chapter.progressError)
                       : QVariant();
        default:
            return {};
        }
    }

private:
    // An error outranks a percentage, and a percentage outranks the pending mark: percent 12.5
    // gives 12.5% even while progress is pending. A null string means no label at all, and paint
    // then lets the title use the label's space.
    QString progressText(const TocChapter& chapter) const
    {
        if (!showProgress_) {
            return {};
        }
        if (chapter.progressError) {
            return QStringLiteral("—");
        }
        if (chapter.percent) {
            return *chapter.percent + QLatin1Char('%');
        }
        return pending_ ? QStringLiteral("…") : QString();
    }

    std::vector<FlatTocItem> items_;
    QString currentId_;
    bool showProgress_ = true;
    bool pending_ = false;
};

class TocRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // The height is the same for all rows, which the uniform item sizes and the offset
        // computed in scrollToCurrentLater both depend on.
        return {option.rect.width(), TextTocTree::rowHeight};
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const auto* widget = option.widget;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (option.state & QStyle::State_MouseOver) {
            painter->fillRect(option.rect, DesktopTheme::withOpacity(tocRole(widget, "onSurface", "onSurface"), 0.06));
        }
        const int depth = index.data(depthRole).toInt();
        const bool current = index.data(currentRole).toBool();
        // The current chapter shows a dot even when it has sub-chapters, so it offers no chevron;
        // eventFilter repeats this condition to match.
        const bool chevron = !current && index.data(hasChildrenRole).toBool();
        const QColor primary = tocRole(widget, "primary", "primary");
        const QColor onSurface = tocRole(widget, "onSurface", "onSurface");
        const QRect mark = leadingRect(option.rect, depth, chevron);
        if (current) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(primary);
            painter->drawEllipse(mark);
        } else if (chevron) {
            QPainterPath path;
            const QPointF c = QRectF(mark).center();
            if (index.data(expandedRole).toBool()) {
                path.moveTo(c + QPointF(-5, -2.5));
                path.lineTo(c + QPointF(0, 2.5));
                path.lineTo(c + QPointF(5, -2.5));
            } else {
                path.moveTo(c + QPointF(-2.5, -5));
                path.lineTo(c + QPointF(2.5, 0));
                path.lineTo(c + QPointF(-2.5, 5));
            }
            painter->setPen(QPen(onSurface, 2));
            painter->setBrush(Qt::NoBrush);
            painter->drawPath(path);
        }
        const QString progress = index.data(progressRole).toString();
        const QRect progressBox = progressRect(option.rect, option.font);
        const int titleLeft = mark.right() + 12;
        const int titleRight = progress.isNull() ? option.rect.right() - tocSidePadding : progressBox.left() - 8;
        // Deep indentation can push the left edge past the right one; the width then becomes 0
        // instead of negative.
        const QRect title(titleLeft, option.rect.top(), std::max(0, titleRight - titleLeft), option.rect.height());
        painter->setPen(current ? primary : onSurface);
        painter->setFont(option.font);
        painter->drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
                          option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight, title.width()));
        if (!progress.isNull()) {
            painter->setFont(progressFont(option.font));
            painter->setPen(tocRole(widget, "onSurfaceVariant", "onSurface"));
            painter->drawText(progressBox, Qt::AlignRight | Qt::AlignVCenter, progress);
        }
        painter->restore();
    }
    // The error text appears just over the progress label. Elsewhere in the row any tip still
    // showing is hidden, and the event counts as handled in both cases.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override
    {
        const QString tip = index.data(progressTipRole).toString();
        if (event->type() == QEvent::ToolTip && !tip.isEmpty() && progressRect(option.rect, option.font).contains(event->pos())) {
            QToolTip::showText(event->globalPos(), tip, view);
            return true;
        }
        QToolTip::hideText();
        return true;
    }
};

} // namespace detail

TextTocTree::TextTocTree(Inputs inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)), view_(new QListView(this)), empty_(new QLabel(this)),
      model_(std::make_unique<detail::TocFlatModel>())
{
    setObjectName(QStringLiteral("reader-toc-tree"));
    view_->setObjectName(QStringLiteral("reader-toc-list"));
    view_->setModel(model_.get());
    view_->setItemDelegate(new detail::TocRowDelegate(view_));
    view_->setUniformItemSizes(true);
    view_->setMouseTracking(true);
    view_->setSelectionMode(QAbstractItemView::NoSelection);
    view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view_->setFrameShape(QFrame::NoFrame);
    // Mouse events of a scrolling view arrive at its viewport, so the filter has to watch that and
    // not the list itself.
    view_->viewport()->installEventFilter(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 24);
    layout->addWidget(new ReaderScrollbar(ReaderScrollbar::contentsScrollbar(view_), this));
    empty_->setObjectName(QStringLiteral("reader-toc-empty"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
    empty_->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(empty_, 1);
    // With no ids to reopen, the chapters that start open are the current one and those it lies
    // in.
    rebuild({});
    scrollToCurrentLater();
}

TextTocTree::~TextTocTree()
{
    // The model is a member and is destroyed before the base class deletes the child widgets, so
    // the list must let go of it first.
    view_->setModel(nullptr);
}

std::vector<TocChapter> TextTocTree::buildChapters(const QList<QVariantMap>& chapters, const QSet<QString>& expanded)
{
    const auto fill = [&](TocChapter& node, const QVariantMap& map) {
        node.id = map.value(QStringLiteral("id")).toString();
        node.label = map.value(QStringLiteral("label")).toString();
        node.href = map.value(QStringLiteral("href")).toString();
        // A missing key and a null value both leave the percentage unset, which is how
        // progressText tells an unknown value from a known one.
        if (map.contains(QStringLiteral("percent")) && !map.value(QStringLiteral("percent")).isNull()) {
            node.percent = map.value(QStringLiteral("percent")).toString();
        }
        if (map.contains(QStringLiteral("progressError")) && !map.value(QStringLiteral("progressError")).isNull()) {
            node.progressError = map.value(QStringLiteral("progressError")).toString();
        }
        node.expanded = expanded.contains(node.id);
    };
    std::vector<TocChapter> roots(size_t(chapters.size()));
    // Each vector is sized before it is filled, so the addresses on the stack stay valid.
    std::vector<std::pair<TocChapter*, QVariantList>> pending;
    for (qsizetype i = 0; i < chapters.size(); ++i) {
        fill(roots[size_t(i)], chapters.at(i));
        pending.emplace_back(&roots[size_t(i)], chapters.at(i).value(QStringLiteral("subitems")).toList());
    }
    while (!pending.empty()) {
        // The entry is moved out before the pop, since the loop below appends to pending and may
        // reallocate it. Taking the last entry first does not disturb the order of chapters, as
        // each is written to its own index.
        auto [node, list] = std::move(pending.back());
        pending.pop_back();
        node->children.resize(size_t(list.size()));
        for (qsizetype i = 0; i < list.size(); ++i) {
            const QVariantMap map = list.at(i).toMap();
            fill(node->children[size_t(i)], map);
            pending.emplace_back(&node->children[size_t(i)], map.value(QStringLiteral("subitems")).toList());
        }
    }
    return roots;
}

// Opens the first chapter with this id in reading order, along with its ancestors. Without a match
// it returns false and leaves the tree as it was.
bool TextTocTree::expandPath(std::vector<TocChapter>& roots, const QString& id)
{
    bool found = false;
    walkChapters(roots, [&](TocChapter& node, const std::vector<TocChapter*>& ancestors) {
        if (node.id != id) {
            // Goes into closed chapters too, unlike flatten, because the one sought may lie inside
            // them.
            return Walk::into;
        }
        node.expanded = true;
        for (TocChapter* ancestor : ancestors) {
            ancestor->expanded = true;
        }
        found = true;
        return Walk::stop;
    });
    return found;
}

void TextTocTree::rebuild(const QSet<QString>& expanded)
{
    // This frees the chapters that the model's rows still point to; nothing may ask the model for
    // data until flatten has replaced the rows.
    roots_ = buildChapters(inputs_.chapters, expanded);
    expandPath(roots_, inputs_.currentId);
    flatten();
    // Without a text to show, an empty list stays visible and the label stays hidden.
    const bool none = model_->items().empty() && !inputs_.emptyText.isEmpty();
    empty_->setText(inputs_.emptyText);
    empty_->setVisible(none);
    // The list sits in its scroll bar's frame, which goes with it.
    (view_->parentWidget() == this ? view_ : view_->parentWidget())->setVisible(!none);
    // The index counts visible rows. expandPath has already opened the way to the current chapter,
    // so -1 remains when no chapter has its id.
    currentIndex_ = -1;
    const auto& items = model_->items();
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].chapter->id == inputs_.currentId) {
            currentIndex_ = int(i);
            break;
        }
    }
}

// Gives a closed chapter its own row but none to its sub-chapters. An open A with B and C, then a
// closed D with E, gives A, B, C, D at depths 0, 1, 1, 0.
void TextTocTree::flatten()
{
    std::vector<detail::FlatTocItem> items;
    walkChapters(roots_, [&](TocChapter& node, const std::vector<TocChapter*>& ancestors) {
        items.push_back({&node, int(ancestors.size()), !node.children.empty()});
        return node.expanded ? Walk::into : Walk::over;
    });
    model_->reset(std::move(items), inputs_.currentId, inputs_.showProgress, inputs_.progressPending);
}

// Reads the rows, not the tree, so a chapter left open inside a closed one is not included and
// comes back closed after the next rebuild.
QSet<QString> TextTocTree::visibleExpandedIds() const
{
    QSet<QString> ids;
    for (const detail::FlatTocItem& item : model_->items()) {
        if (item.chapter->expanded) {
            ids.insert(item.chapter->id);
        }
    }
    return ids;
}

void TextTocTree::setInputs(Inputs inputs)
{
    // The comparisons and the open ids must be taken before inputs_ is overwritten and the old
    // tree is dropped.
    const bool sameChapters = inputs.chapters == inputs_.chapters;
    const bool sameCurrent = inputs.currentId == inputs_.currentId;
    const bool sameLabels = inputs.showProgress == inputs_.showProgress && inputs.progressPending == inputs_.progressPending;
    const QSet<QString> expanded = visibleExpandedIds();
    inputs_ = std::move(inputs);
    // The new inputs are stored by now, so a replaced onSelect takes effect even when the rows are
    // left alone.
    if (sameChapters && sameCurrent && sameLabels) {
        return;
    }
    const int scroll = view_->verticalScrollBar()->value();
    rebuild(expanded);
    view_->verticalScrollBar()->setValue(scroll);
    if (!sameCurrent) {
        scrollToCurrentLater();
    }
}

void TextTocTree::scrollToCurrentLater()
{
    // After the next frame the list knows its height, and so its largest offset.
    QTimer::singleShot(0, this, [this] {
        // Checked when the timer fires, because another rebuild may have changed the index since
        // it was scheduled.
        if (currentIndex_ < 0) {
            return;
        }
        QScrollBar* bar = view_->verticalScrollBar();
        // Puts the current row at the top of the list; for rows near the end the offset is cut to
        // the bar's maximum.
        bar->setValue(std::clamp(currentIndex_ * rowHeight, 0, bar->maximum()));
    });
}

int TextTocTree::rowCount() const
{
    return model_->rowCount();
}

QString TextTocTree::labelAt(int row) const
{
    // A row out of range yields an invalid index, for which the model returns an empty value; this
    // and the accessors below then give empty text or 0.
    return model_->index(row).data().toString();
}

QString TextTocTree::progressAt(int row) const
{
    return model_->index(row).data(progressRole).toString();
}

QString TextTocTree::progressToolTipAt(int row) const
{
    return model_->index(row).data(progressTipRole).toString();
}

int TextTocTree::depthAt(int row) const
{
    return model_->index(row).data(depthRole).toInt();
}

void TextTocTree::toggle(int row)
{
    if (row < 0 || row >= rowCount() || !model_->items()[size_t(row)].hasChildren) {
        return;
    }
    TocChapter* chapter = model_->items()[size_t(row)].chapter;
    // The flag is flipped in the tree itself, so flatten picks it up. Sub-chapters keep their own
    // flags, and reopening a chapter shows them as they were.
    chapter->expanded = !chapter->expanded;
    // The current row is not looked up again.
    const int scroll = view_->verticalScrollBar()->value();
    flatten();
    view_->verticalScrollBar()->setValue(scroll);
}

void TextTocTree::select(int row)
{
    if (row < 0 || row >= rowCount() || !inputs_.onSelect) {
        return;
    }
    // The action may bring new inputs at once (the page rebuilds on the move it starts),
    // which replace this function and the rows: call a copy with a copy of the target.
    const std::function<void(const QString&)> onSelect = inputs_.onSelect;
    const QString href = model_->items()[size_t(row)].chapter->href;
    onSelect(href);
}

bool TextTocTree::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == view_->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) {
            return false;
        }
        const QModelIndex index = view_->indexAt(mouse->position().toPoint());
        if (!index.isValid()) {
            // A release below the last row is left to the list view.
            return false;
        }
        const bool chevron = !index.data(currentRole).toBool() && index.data(hasChildrenRole).toBool();
        // The chevron's 20 pixel square grows by 8 on each side to a 36 pixel target; a click
        // elsewhere in the row opens the chapter.
        const QRect mark = leadingRect(view_->visualRect(index), index.data(depthRole).toInt(), chevron).adjusted(-8, -8, 8, 8);
        if (chevron && mark.contains(mouse->position().toPoint())) {
            toggle(index.row());
        } else {
            select(index.row());
        }
        // The release is consumed here, so the list view does not handle it as well.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

/*
 * Searches the open book for a typed query and lists the hits as they arrive, each with its
 * excerpt. A submit starts a coroutine that reads matches from the session into a buffer;
 * publish() copies the buffer to the list and the owner's callbacks, at once for the first hit and
 * then in timed batches, and finish() closes the run. A generation number, raised by each submit
 * and clear, makes work of an older search drop out. refreshStatus() picks the visible page from
 * the searching and submitted flags, the hit count and the error. Choosing a row awaits the
 * owner's callbacks, then closes the surrounding sheet.
 */
#include "app/user_widget/read_widget/reader_search_page.h"

#include "app/generated/l10n.h"
#include "app/ui/library/empty_list_state.h"
#include "app/ui/reader_menu_icons.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/settings/capsule_search_box.h"
#include "app/user_widget/single_click_activation.h"
#include "platform/background_task.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

#include <qcoro/qcoroasyncgenerator.h>

namespace {

const QString kCfi = QStringLiteral("cfi");
const QString kExcerpt = QStringLiteral("excerpt");
const QString kSubitems = QStringLiteral("subitems");
// Position of the hit among all hits, not its row: group headers take rows too. Headers carry no
// value in this role, which is how choose() tells them apart.
constexpr int kFlatIndexRole = Qt::UserRole;
constexpr int kExcerptRole = Qt::UserRole + 1;

constexpr int kRowPaddingX = 16;
constexpr int kRowPaddingY = 8;
constexpr int kRowGap = 11;
constexpr int kChevron = 14;
constexpr int kExcerptLines = 3;
constexpr double kExcerptLineHeight = 1.4;

QColor themed(const QWidget* widget, const char* role, const char* fallback)
{
    return DesktopTheme::roleOr(DesktopTheme::of(widget), QLatin1String(role), QLatin1String(fallback));
}

// A hit's excerpt as one paragraph of at most three lines, the hit itself set off in the
// primary colour on a faint ground of it; the third line ends in an ellipsis when cut.
struct ExcerptText {
    QString text;
    // Where the hit lies in `text`, in QString units; a length of 0 means there is nothing to set
    // off.
    int matchStart = 0;
    int matchLength = 0;

    static ExcerptText of(const QVariantMap& excerpt)
    {
        ExcerptText e;
        const QString pre = excerpt.value(QStringLiteral("pre")).toString();
        const QString match = excerpt.value(QStringLiteral("match")).toString();
        e.text = pre + match + excerpt.value(QStringLiteral("post")).toString();
        e.matchStart = static_cast<int>(pre.size());
        e.matchLength = static_cast<int>(match.size());
        // Line breaks of the book are spaces here: the excerpt is one paragraph.
        e.text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        // One character replaced one, so the offsets taken above still hold.
        return e;
    }

    static QFont baseFont(const QFont& font)
    {
        QFont base = font;
        base.setPixelSize(14);
        return base;
    }

    // Lays the text out into `layout` at `width`, cut to three lines; answers the height.
    double layOut(QTextLayout& layout, const QFont& font, double width, const QWidget* widget) const
    {
        const QFont base = baseFont(font);
        QFont bold = base;
        bold.setWeight(QFont::DemiBold);
        const double lineHeight = QFontMetricsF(base).height() * kExcerptLineHeight;
        QString shown = text;
        // Each pass lays out the whole text and returns once it takes three lines or fewer;
        // otherwise the text is shortened and tried again. The bound keeps a stubborn text from
        // holding up painting, and the height is then given as three lines.
        for (int attempt = 0; attempt < 64; ++attempt) {
            layout.clearLayout();
            layout.setText(shown);
            layout.setFont(base);
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            QList<QTextLayout::FormatRange> formats;
            // A cut may fall before or inside the hit, so the range is clamped to what is left of
            // the text.
            const int start = std::min(matchStart, static_cast<int>(shown.size()));
            const int length = std::min(matchLength, static_cast<int>(shown.size()) - start);
            if (length > 0 && widget) {
                QTextLayout::FormatRange range;
                range.start = start;
                range.length = length;
                const QColor primary = themed(widget, "primary", "onSurface");
                range.format.setForeground(primary);
                range.format.setBackground(DesktopTheme::withOpacity(primary, 0.12));
                range.format.setFontWeight(QFont::DemiBold);
                formats.append(range);
            }
            layout.setFormats(formats);
            layout.beginLayout();
            int lines = 0;
            int thirdStart = -1;
            double y = 0;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(width);
                // Each line is centred in a box 1.4 times the font's height, which keeps rows
                // evenly spaced whatever the line's own height.
                line.setPosition(QPointF(0, y + (lineHeight - line.height()) / 2));
                y += lineHeight;
                ++lines;
                if (lines == kExcerptLines) {
                    thirdStart = line.textStart();
                }
            }
            layout.endLayout();
            if (lines <= kExcerptLines) {
                return lines * lineHeight;
            }
            // Cut the third line down to what fits with an ellipsis, then lay out again.
            const QFontMetricsF metrics(start < shown.size() ? bold : base);
            QString rest = shown.mid(thirdStart);
            const QString elided = metrics.elidedText(rest, Qt::ElideRight, width - 2);
            // The text has to get shorter on each pass or the loop would repeat itself. When
            // eliding does not reduce the character count, two characters give way to one
            // ellipsis, a net loss of one.
            shown = shown.left(thirdStart) + (elided.size() < rest.size() ? elided : rest.left(rest.size() - 2) + QChar(0x2026));
        }
        return kExcerptLines * lineHeight;
    }
};

// Paints a result row: a rounded ground under the pointer, the excerpt and a chevron.
class ResultRowDelegate : public QStyledItemDelegate {
public:
    explicit ResultRowDelegate(QListWidget* list) : QStyledItemDelegate(list), list_(list) {}

    // Text width left after both paddings, the gap and the chevron: a row of 400 gives 400 - 32 -
    // 11 - 14 = 343. Painting and sizeHint both use it, so the height is measured at the width
    // that is drawn. The floor of 40 keeps very narrow rows from passing a negative width.
    static double excerptWidth(int rowWidth) { return std::max(40, rowWidth - 2 * kRowPaddingX - kRowGap - kChevron); }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QVariantMap excerpt = index.data(kExcerptRole).toMap();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QWidget* widget = option.widget ? option.widget : list_;
        if (option.state & (QStyle::State_MouseOver | QStyle::State_Selected)) {
            const QColor ground = DesktopTheme::withOpacity(themed(widget, "onSurface", "onSurface"), 0.06);
            painter->setPen(Qt::NoPen);
            painter->setBrush(ground);
            painter->drawRoundedRect(QRectF(option.rect), 8, 8);
        }
        const double width = excerptWidth(option.rect.width());
        QTextLayout layout;
        ExcerptText::of(excerpt).layOut(layout, option.font, width, widget);
        const QPointF origin(option.rect.left() + kRowPaddingX + kRowGap, option.rect.top() + kRowPaddingY);
        painter->setPen(DesktopTheme::withOpacity(themed(widget, "onSurface", "onSurface"), 0.8));
        layout.draw(painter, origin);

        // The chevron, at the top beside the first line.
        const QColor variant = DesktopTheme::withOpacity(themed(widget, "onSurfaceVariant", "onSurface"), 0.5);
        QPen pen(variant, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        const double lineHeight = QFontMetricsF(ExcerptText::baseFont(option.font)).height() * kExcerptLineHeight;
        const QRectF chevron(option.rect.right() + 1 - kRowPaddingX - kChevron,
                             option.rect.top() + kRowPaddingY + (lineHeight - kChevron) / 2, kChevron, kChevron);
        // The arrow's points are given on a 24-unit grid and scaled to the 14 px box, so the tip
        // at (16, 12) lands near (9.3, 7).
        const double u = kChevron / 24.0;
        QPolygonF arrow;
        arrow << chevron.topLeft() + QPointF(9 * u, 5 * u) << chevron.topLeft() + QPointF(16 * u, 12 * u)
              << chevron.topLeft() + QPointF(9 * u, 19 * u);
        painter->drawPolyline(arrow);
        painter->restore();
    }

    // The height depends on the wrapping, so it is measured at the viewport's present width; the
    // list's Adjust resize mode has rows laid out again when that changes. If a line comes to 23.8
    // px, three lines make 71.4, rounded up to 72, and 88 with the padding.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const int rowWidth = list_->viewport()->width();
        QTextLayout layout;
        const double height =
            ExcerptText::of(index.data(kExcerptRole).toMap()).layOut(layout, option.font, excerptWidth(rowWidth), nullptr);
        return {rowWidth, static_cast<int>(std::ceil(height)) + 2 * kRowPaddingY};
    }

private:
    QListWidget* list_;
};

// A small turning arc in the primary colour.
class SearchSpinner : public QWidget {
public:
    explicit SearchSpinner(QWidget* parent = nullptr) : QWidget(parent)
    {
        setFixedSize(24, 24);
        timer_.setInterval(16);
        connect(&timer_, &QTimer::timeout, this, [this] {
            // 8 degrees every 16 ms is a full turn in 45 ticks, about 0.7 seconds.
            angle_ = (angle_ + 8) % 360;
            update();
        });
    }

protected:
    // The timer runs while the spinner is shown. The stacked layout hides pages that are not
    // current, so an idle page causes no repaints.
    void showEvent(QShowEvent*) override { timer_.start(); }
    void hideEvent(QHideEvent*) override { timer_.stop(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(themed(this, "primary", "onSurface"), 2.5, Qt::SolidLine, Qt::RoundCap));
        const QRectF box = QRectF(rect()).adjusted(1.25, 1.25, -1.25, -1.25);
        // drawArc counts in sixteenths of a degree and anticlockwise, so the negative start makes
        // the three-quarter arc turn clockwise.
        painter.drawArc(box, -angle_ * 16, 270 * 16);
    }

private:
    QTimer timer_;
    int angle_ = 0;
};

// Stretches above and below keep the content in the middle of the page. The holder has no parent
// yet; adding it to a layout gives it one.
QWidget* centred(QWidget* content, QWidget* second = nullptr, int gap = 0)
{
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->addStretch(1);
    column->addWidget(content, 0, Qt::AlignHCenter);
    if (second) {
        column->addSpacing(gap);
        column->addWidget(second, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
    return holder;
}

} // namespace

ReaderSearchPage::ReaderSearchPage(Config config, QWidget* parent) : QWidget(parent), config_(std::move(config))
{
    setObjectName(QStringLiteral("reader-search-page"));
    const S& texts = S::texts();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 0);
    column->setSpacing(8);
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("reader-search-error"));
    error_->setWordWrap(true);
    error_->hide();
    column->addWidget(error_);
    CapsuleSearchBox::Options options;
    options.hint = texts.enterToSearch();
    options.onSubmitted = [this](const QString&) { submit(); };
    options.onCleared = [this] {
        {
            // Without the blocker, emptying the field would emit textChanged and run clear()
            // through that connection as well, reporting the reset to the owner twice.
            const QSignalBlocker quiet(field());
            field()->clear();
        }
        clear();
    };
    box_ = new CapsuleSearchBox(std::move(options), this);
    field()->setObjectName(QStringLiteral("reader-search-field"));
    column->addWidget(box_);
    progress_ = new QProgressBar(this);
    // An empty range makes the bar a busy indicator, as the number of hits to come is not known.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(2);
    progress_->hide();
    column->addWidget(progress_);

    body_ = new QStackedLayout;
    column->addLayout(body_, 1);
    searchingText_ = new QLabel(texts.searching());
    searchingState_ = centred(new SearchSpinner, searchingText_, 16);
    emptyState_ = new EmptyListState(readerMenuIcon(ReaderMenuIcon::search, EmptyListState::iconSize),
                                     texts.noSearchResult(), false);
    failedState_ = new QLabel(texts.noSearchResult());
    failedState_->setAlignment(Qt::AlignCenter);
    QPalette variant = failedState_->palette();
    variant.setColor(QPalette::WindowText, themed(this, "onSurfaceVariant", "onSurface"));
    failedState_->setPalette(variant);
    resultsState_ = new QWidget;
    auto* results = new QVBoxLayout(resultsState_);
    results->setContentsMargins(0, 0, 0, 20);
    results->setSpacing(4);
    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("reader-search-status"));
    QFont small = status_->font();
    small.setPixelSize(13);
    status_->setFont(small);
    status_->setPalette(variant);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    results->addWidget(status_);
    list_ = new QListWidget;
    list_->setObjectName(QStringLiteral("reader-search-results"));
    list_->setItemDelegate(new ResultRowDelegate(list_));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setMouseTracking(true);
    list_->setResizeMode(QListView::Adjust);
    list_->viewport()->setAttribute(Qt::WA_Hover);
    list_->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
    results->addWidget(list_, 1);
    idleState_ = new EmptyListState(readerMenuIcon(ReaderMenuIcon::search, EmptyListState::iconSize), texts.enterToSearch(),
                                    false);
    blankState_ = new QWidget;
    for (QWidget* state : {searchingState_, static_cast<QWidget*>(emptyState_), static_cast<QWidget*>(failedState_),
                           resultsState_, static_cast<QWidget*>(idleState_), blankState_}) {
        body_->addWidget(state);
    }

    // searchRun starts this timer only when it is not already running, so a steady flow of hits is
    // published once per interval rather than held back until the flow stops.
    publishTimer_.setSingleShot(true);
    publishTimer_.setInterval(publishIntervalMs);
    connect(&publishTimer_, &QTimer::timeout, this, [this] { publish(generation_); });
    // Typing away the last letter stops the search like the clear icon.
    connect(field(), &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.isEmpty()) {
            clear();
        } else {
            box_->refresh();
        }
    });
    activateOnSingleClick(list_);
    connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { choose(list_->row(item)); });

    query_ = config_.query;
    // A query carried over from before counts as submitted: with no earlier results the page then
    // says that nothing was found instead of inviting a search.
    submitted_ = !query_.isEmpty();
    if (!query_.isEmpty()) {
        // The restored text must not look like typing, so the textChanged handler stays out of it.
        const QSignalBlocker quiet(field());
        field()->setText(query_);
    }
    box_->refresh();
    // Fills the list from the owner's earlier results without searching again. It ends in
    // refreshStatus(), so the page widgets above must exist by now.
    showGroups(config_.earlierResults);
    // Focus waits for the event loop, after construction has ended. With `this` as context the
    // call is dropped if the page goes first.
    QTimer::singleShot(0, this, [this] { field()->setFocus(); });
}

ReaderSearchPage::~ReaderSearchPage()
{
    // A stream still running is dropped at its next event.
    endSearch();
}

QLineEdit* ReaderSearchPage::field() const
{
    return box_->field();
}

// Raising the generation comes first: from then on a running searchRun, publish() or finish()
// holding the old number returns without touching the page.
void ReaderSearchPage::endSearch()
{
    ++generation_;
    publishTimer_.stop();
    if (config_.session) {
        config_.session->cancelSearch();
    }
}

// Read from the page on show rather than from the flags, so it matches what the reader sees.
QString ReaderSearchPage::statusText() const
{
    QWidget* state = body_->currentWidget();
    if (state == searchingState_) {
        return searchingText_->text();
    }
    if (state == emptyState_) {
        return emptyState_->message();
    }
    if (state == failedState_) {
        return failedState_->text();
    }
    if (state == resultsState_) {
        return status_->text();
    }
    if (state == idleState_) {
        return idleState_->message();
    }
    return QString();
}

QString ReaderSearchPage::errorText() const
{
    // isHidden() reflects the label's own show and hide calls, so the text is answered even while
    // the page itself is not on screen.
    return error_->isHidden() ? QString() : error_->text();
}

// Splits an excerpt around its hit: "the white whale" with offset 4 and length 5 gives "the ",
// "white" and " whale". A negative offset means that the hit's place is not known; the whole
// excerpt goes into `pre` and nothing is set off.
QVariantMap ReaderSearchPage::resultOf(const QString& location, const QString& excerpt, int matchOffset, int matchLength)
{
    QVariantMap parts;
    if (matchOffset < 0) {
        parts = {{QStringLiteral("pre"), excerpt}, {QStringLiteral("match"), QString()}, {QStringLiteral("post"), QString()}};
    } else {
        parts = {{QStringLiteral("pre"), excerpt.left(matchOffset)},
                 {QStringLiteral("match"), excerpt.mid(matchOffset, matchLength)},
                 {QStringLiteral("post"), excerpt.mid(matchOffset + matchLength)}};
    }
    return {{kCfi, location}, {kExcerpt, parts}};
}

// The hits of all groups in order. showGroups() numbers its rows in this same order, and choose()
// relies on the two agreeing.
QList<QVariantMap> ReaderSearchPage::results() const
{
    QList<QVariantMap> flat;
    for (const QVariantMap& group : groups_) {
        for (const QVariant& item : group.value(kSubitems).toList()) {
            flat.append(item.toMap());
        }
    }
    return flat;
}

// Starts a new search and abandons the one before. Blank input is ignored and leaves the present
// results in place.
void ReaderSearchPage::submit()
{
    const QString query = field()->text().trimmed();
    if (query.isEmpty()) {
        return;
    }
    // The flags are set before showGroups(), whose refreshStatus() would otherwise show the page
    // for no results instead of the spinner.
    searching_ = true;
    submitted_ = true;
    query_ = query;
    showGroups({});
    if (config_.onQuery) {
        config_.onQuery(query);
    }
    const int generation = ++generation_;
    // The timer publishes under whatever generation is current when it fires, so one left over
    // from the last search would pass the check and show old hits under the new query.
    publishTimer_.stop();
    if (config_.session) {
        config_.session->cancelSearch();
    }
    launchDetached(searchRun(QPointer<ReaderSearchPage>(this), config_.session, query, generation),
                   QStringLiteral("book search"));
}

// One search from start to end. The page may be destroyed at any co_await, so it is held by a
// guarded pointer, and page and generation are checked again after each wait before anything is
// written.
QCoro::Task<> ReaderSearchPage::searchRun(QPointer<ReaderSearchPage> self, QPointer<NativeReaderSession> session,
                                          QString query, int generation)
{
    if (!self) {
        co_return;
    }
    // The stream of the search before ends first: it stops at its next event.
    Completer<void> done;
    const SharedFuture<void> before = self->running_;
    // Each run waits for the future it finds here and leaves its own for the next, so runs form a
    // queue and their streams do not overlap.
    self->running_ = done.future();
    // Completes the future on every way out, early returns and exceptions included; otherwise the
    // next search would wait for ever. The stream lives in an inner scope, so it is gone before
    // the waiting run is let on.
    struct Done {
        Completer<void>& done;
        ~Done() { done.complete(); }
    } finished{done};
    if (before.isValid() && !before.isDone()) {
        co_await before;
    }
    const auto current = [&self, generation] { return self && self->generation_ == generation; };
    // A newer submit or a clear during the wait makes this run obsolete, and it leaves before
    // touching the buffer.
    if (!current()) {
        co_return;
    }
    self->errorText_.reset();
    self->error_->hide();
    self->buffer_.clear();
    // With no session the search ends at once with no hits and no error, which gives the page for
    // an empty result.
    if (!session) {
        self->finish(generation, std::nullopt);
        co_return;
    }
    try {
        // Dropping the stream, as leaving this frame does, ends the session's search.
        QCoro::AsyncGenerator<ReaderSearchMatch> stream = session->search(query);
        for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
            // Checked before the match is stored: the generation may have changed while waiting
            // for it.
            if (!current()) {
                co_return;
            }
            const ReaderSearchMatch& match = *it;
            self->buffer_.append(resultOf(match.location, match.excerpt, match.matchOffset, match.matchLength));
            // The first hit appears at once, replacing the spinner; later ones wait for the timer.
            if (self->buffer_.size() == 1) {
                self->publish(generation);
            }
            if (!self->publishTimer_.isActive()) {
                self->publishTimer_.start();
            }
        }
    } catch (...) {
        if (current()) {
            // The leading :: picks the free function, since the member errorText() hides it here.
            // A failure of an abandoned search is dropped without a message.
            self->finish(generation, ::errorText(std::current_exception()));
        }
        co_return;
    }
    if (current()) {
        self->finish(generation, std::nullopt);
    }
}

// Brings list, groups and owner up to date with the buffer. The owner receives the complete list
// each time, not just the new hits.
void ReaderSearchPage::publish(int generation)
{
    publishTimer_.stop();
    if (generation != generation_) {
        return;
    }
    const QList<QVariantMap> copy = buffer_;
    QVariantList items;
    items.reserve(copy.size());
    for (const QVariantMap& result : copy) {
        items.append(result);
    }
    // The buffer only grows while a search runs: the rows on show stay, the new ones follow.
    const int shown = list_->count();
    // One group without a label makes no header row, so here a hit's row and its flat index are
    // the same.
    groups_ = {QVariantMap{{QStringLiteral("label"), QString()}, {kSubitems, items}}};
    // With 12 rows on show and 30 hits in the buffer, rows 12 to 29 are added. This needs the list
    // to have been emptied when the search began, as submit() does.
    for (int index = shown; index < copy.size(); ++index) {
        addRow(copy.at(index), index);
    }
    refreshStatus();
    if (config_.onResults) {
        config_.onResults(copy);
    }
}

void ReaderSearchPage::finish(int generation, std::optional<QString> error)
{
    if (generation != generation_) {
        return;
    }
    publishTimer_.stop();
    // Hits that came in since the last timer tick are published here, before the page stops
    // counting as searching.
    publish(generation);
    searching_ = false;
    // Hits found before a failure stay listed: refreshStatus() shows the failed page only when
    // there are none, while the error line appears above either way.
    errorText_ = error;
    if (error) {
        error_->setText(S::texts().loadFailed() + QStringLiteral(": ") + *error);
        error_->show();
    }
    refreshStatus();
}

// Returns the page to its idle state. The search is ended first so that it cannot refill the
// buffer, and the owner is told of an empty query and an empty result, so that it does not keep
// the old ones.
void ReaderSearchPage::clear()
{
    endSearch();
    buffer_.clear();
    errorText_.reset();
    error_->hide();
    searching_ = false;
    if (config_.onQuery) {
        config_.onQuery(QString());
    }
    if (config_.onResults) {
        config_.onResults({});
    }
    // Reset before showGroups(), whose refreshStatus() would otherwise report that nothing was
    // found.
    submitted_ = false;
    box_->refresh();
    showGroups({});
}

void ReaderSearchPage::choose(int row)
{
    QListWidgetItem* item = list_->item(row);
    const QList<QVariantMap> flat = results();
    const QVariant index = item ? item->data(kFlatIndexRole) : QVariant();
    // Stops header rows, which have no index, rows that do not exist, and an index beyond the
    // present results.
    if (!index.isValid() || index.toInt() < 0 || index.toInt() >= flat.size()) {
        return;
    }
    launchDetached(chooseRun(QPointer<ReaderSearchPage>(this), flat.at(index.toInt()).value(kCfi).toString()),
                   QStringLiteral("search result"));
}

QCoro::Task<> ReaderSearchPage::chooseRun(QPointer<ReaderSearchPage> self, QString location)
{
    // Two hits at one place are one result: the first of them is the one chosen.
    const QList<QVariantMap> flat = self->results();
    int first = -1;
    // For locations A, B, A the third row gives index 0, the same as the first.
    for (int i = 0; i < flat.size() && first < 0; ++i) {
        if (flat.at(i).value(kCfi).toString() == location) {
            first = i;
        }
    }
    // A copy, because the page and its config_ may be gone after the first co_await while the
    // second callback is still to be called.
    const Config config = self->config_;
    if (config.onChosen) {
        co_await config.onChosen(first, location);
    }
    // Runs after onChosen has finished, so the choice is dealt with before the reader moves.
    if (config.jump) {
        co_await config.jump(location);
    }
    // Either callback may have led to the page being destroyed, in which case there is no sheet
    // left to close from here.
    if (!self) {
        co_return;
    }
    if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(self)) {
        sheet->close();
    }
}

// Replaces the whole list. Headers take a row but no flat index: groups of 2 and 3 hits, both
// labelled, fill rows 0 to 6, and row 4, the first hit of the second group, has index 2.
void ReaderSearchPage::showGroups(const QList<QVariantMap>& groups)
{
    groups_ = groups;
    list_->clear();
    int flat = 0;
    for (const QVariantMap& group : groups_) {
        const QString label = group.value(QStringLiteral("label")).toString();
        if (!label.isEmpty()) {
            auto* header = new QListWidgetItem(label, list_);
            // Enabled but not selectable, so a header keeps its normal look without acting as a
            // result.
            header->setFlags(Qt::ItemIsEnabled);
        }
        for (const QVariant& entry : group.value(kSubitems).toList()) {
            addRow(entry.toMap(), flat++);
        }
    }
    refreshStatus();
}

void ReaderSearchPage::addRow(const QVariantMap& result, int flatIndex)
{
    const QVariantMap excerpt = result.value(kExcerpt).toMap();
    // The item's text is the plain excerpt; the delegate draws from kExcerptRole instead, where
    // the three parts are still separate.
    auto* item = new QListWidgetItem(excerpt.value(QStringLiteral("pre")).toString()
                                         + excerpt.value(QStringLiteral("match")).toString()
                                         + excerpt.value(QStringLiteral("post")).toString(),
                                     list_);
    item->setData(kFlatIndexRole, flatIndex);
    item->setData(kExcerptRole, excerpt);
}

// Chooses the page from the flags and the number of hits, so it has to run after any of them
// changes.
void ReaderSearchPage::refreshStatus()
{
    const S& texts = S::texts();
    qsizetype count = 0;
    for (const QVariantMap& group : groups_) {
        count += group.value(kSubitems).toList().size();
    }
    // The thin bar marks a search that already has hits; before the first one the spinner page
    // does that job.
    progress_->setVisible(searching_ && count > 0);
    status_->setText(count > 0 ? texts.searchResultCount(count) : QString());
    if (searching_ && count == 0) {
        body_->setCurrentWidget(searchingState_);
    } else if (submitted_ && count == 0) {
        // No hits after a submit means either a failed search or an empty result, and the stored
        // error decides which.
        body_->setCurrentWidget(errorText_ ? static_cast<QWidget*>(failedState_) : emptyState_);
    } else if (count > 0) {
        body_->setCurrentWidget(resultsState_);
    } else if (!searching_) {
        body_->setCurrentWidget(idleState_);
    } else {
        body_->setCurrentWidget(blankState_);
    }
}

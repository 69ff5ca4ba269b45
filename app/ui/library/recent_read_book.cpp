/*
 * Shows one recently read book, either as a wide child card or as a compact strip that the widget
 * paints itself. followScreenState() picks the form from the main controller's screen state, at
 * construction and again on each change it signals. One constructor reads the cover from disk and
 * continues the book on a tap; the other is given its cover, tap action and menu. Clicks in both
 * forms end in tap(), and attachMenu() builds the long-press menu from menuEntries() when it
 * opens.
 */
#include "app/ui/library/recent_read_book.h"

#include "app/generated/l10n.h"
#include "app/model/book.h"
#include "app/service/main_controller.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/service/shown_task.h"
#include "app/ui/library/book_menu.h"
#include "app/ui/library/continue_recent_book.h"
#include "app/ui/library/cover_image.h"
#include "app/ui/library/library_book_actions.h"
#include "app/ui/library/desktop_recent_read_card.h"
#include "app/ui/library/desktop_horizontal_list.h"
#include "platform/controller_registry.h"

#include <QContextMenuEvent>
#include <QDir>
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/long_press_menu_holder.h"
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kCompactPadding = 7;
constexpr int kCompactSide = 10;
constexpr double kPressedScale = 0.93;

// Wraps a finished list as a task, the form the menu holder's builder returns. The list is taken
// by value so that it lives in the coroutine's own frame.
QCoro::Task<QList<LongPressMenuItem>> recentCardMenuItems(QList<LongPressMenuItem> items)
{
    co_return items;
}

} // namespace

RecentReadBook::RecentReadBook(Book book, QString appPath, QWidget* parent)
    : QWidget(parent), book_(std::move(book)), appPath_(std::move(appPath))
{
    setObjectName(QStringLiteral("recentReadBook"));
    // The cover is read afresh each time the card is made, so a changed cover shows.
    // Decoded no larger than a card shows it; a book without a readable cover shows the
    // default cover, decoded once and shared by every such card (each decode is a
    // megabyte of fresh pixels, and a start with ten recent books made ten).
    CoverResampledImage request;
    request.source = CoverFileImage{CoverImageCache::defaultCoverPath(), QStringLiteral("default")};
    request.decodeSize = CoverDecodeSize{420, 600};
    request.fit = CoverFit::contain;
    if (!appPath_.isEmpty()) {
        CoverResampledImage own = request;
        // Same size and fit as the default request, with the book's own file: book 12 is read from
        // image/12.jpg under appPath_. An empty appPath_ skips this and leaves the default cover.
        own.source = CoverFileImage{QDir(appPath_).filePath(QStringLiteral("image/%1.jpg").arg(book_.bookId)), {}};
        cover_ = CoverImageCache::decode(own);
    }
    if (cover_.isNull()) {
        static const QImage defaultCover = CoverImageCache::decode(request);
        cover_ = defaultCover;
    }
    onTap_ = [this]() {
        // Looked up at the tap, not at construction; without a registered controller the tap does
        // nothing.
        auto* library = ControllerRegistry::instance().tryFind<BookRoomPageController>();
        if (library) {
            launchShown(continueRecentLocalBook(QPointer<QWidget>(this), book_, *library),
                           QStringLiteral("recent book"));
        }
    };
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        connect(main, &MainController::changed, this, &RecentReadBook::followScreenState);
    }
    attachMenu();
    // Has to come after cover_ is settled, since the wide card gets its copy of the image when it
    // is built here.
    followScreenState();
}

RecentReadBook::RecentReadBook(Book shown, QImage cover, std::function<void()> onTap,
                               std::function<QList<BookMenuEntry>()> menuEntries, QWidget* parent)
    : QWidget(parent), book_(std::move(shown)), cover_(std::move(cover)), onTap_(std::move(onTap)),
      menuEntries_(std::move(menuEntries)), omitEmptyAuthor_(true)
{
    setObjectName(QStringLiteral("recentReadBook"));
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        connect(main, &MainController::changed, this, &RecentReadBook::followScreenState);
    }
    attachMenu();
    followScreenState();
}

QString RecentReadBook::progressLabel(const Book& book)
{
    return S::texts().read() + QLatin1Char(' ') + QString::number(book.readPercent) + QStringLiteral(" %");
}

QString RecentReadBook::compactSubtitle(const Book& book, bool omitEmptyAuthor)
{
    if (omitEmptyAuthor && book.author.isEmpty()) {
        return progressLabel(book);
    }
    return Book::shownAuthor(book.author) + QStringLiteral(" · ") + progressLabel(book);
}

QString RecentReadBook::actionLabel()
{
    return S::texts().continueRead();
}

QWidget* RecentReadBook::buildRow(const QList<QWidget*>& cards, bool compact, QWidget* parent)
{
    // The compact strip is painted compactHeight high, with kCompactSide left clear below it.
    const int height = compact ? compactHeight + kCompactSide : largeRowHeight;
    // The wide cards line up with the large grid's 28-pixel edge, less their hover room.
    auto* row = new DesktopHorizontalList(cards, height, compact ? 0 : 12, compact ? QMargins() : QMargins(22, 8, 0, 0),
                                          parent);
    row->setObjectName(QStringLiteral("recentReadCards"));
    row->show();
    return row;
}

void RecentReadBook::tap()
{
    if (onTap_) {
        onTap_();
    }
}

void RecentReadBook::followScreenState()
{
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    // Without a main controller the wide form is used.
    const bool compact = main && main->screenState() == ScreenStates::small;
    // card_ exists only in the wide form, so this stops needless rebuilding there. In the compact
    // form the code below runs on each change, which lets the strip take up a new window width.
    if (card_ && compact == compact_) {
        return;
    }
    compact_ = compact;
    delete card_;
    card_ = nullptr;
    if (!compact_) {
        QImage cover = cover_;
        card_ = new DesktopRecentReadCard(cover, book_.name, Book::shownAuthor(book_.author), progressLabel(book_), actionLabel(),
                                          QColor::fromRgba(book_.themeColorValue), [this]() { tap(); }, this);
        // A child made after its parent is already on screen stays hidden until it is shown.
        card_->show();
        setFixedSize(card_->size());
    } else {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        // Until the card is placed in a window it is its own window, and 300 stands in, giving a
        // total of 320 as in sizeHint(). In a window 400 wide, 380 plus the two sides gives 400
        // again; the total never falls below 120.
        const int width = window() && window() != this ? window()->width() - 2 * kCompactSide : 300;
        setFixedSize(std::max(120, width + 2 * kCompactSide), compactHeight + kCompactSide);
    }
    updateGeometry();
    update();
}

QSize RecentReadBook::sizeHint() const
{
    return card_ ? card_->sizeHint() : QSize(320, compactHeight + kCompactSide);
}

void RecentReadBook::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (card_) {
        card_->move(0, 0);
    }
}

void RecentReadBook::paintEvent(QPaintEvent*)
{
    if (!compact_) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(kCompactSide, 0, width() - 2 * kCompactSide, compactHeight);
    const QPointF centre = box.center();
    // Moving the origin to the centre and back makes the pressed card shrink about its middle;
    // scaling alone would pull it towards the top left corner.
    painter.translate(centre);
    if (pressed_) {
        painter.scale(kPressedScale, kPressedScale);
    }
    painter.translate(-centre);
    QColor fill = QColor::fromRgba(book_.themeColorValue);
    // A fully transparent theme colour would leave the white text without a background, so grey
    // takes its place.
    if (fill.alpha() == 0) {
        fill = QColor(0x88, 0x88, 0x88);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, 15, 15);

    const QRectF content = box.adjusted(kCompactPadding, kCompactPadding, -kCompactPadding, -kCompactPadding);
    const QRectF coverRect(content.left(), content.top() + (content.height() - 56) / 2, 50, 56);
    painter.save();
    QPainterPath clip;
    clip.addRoundedRect(coverRect, 10, 10);
    painter.setClipPath(clip);
    if (!cover_.isNull()) {
        // The image is enlarged until it covers the 50 x 56 box, and the clip cuts off the rest. A
        // 420 x 600 cover becomes 50 x 71.4, losing about 7.7 at the top and at the bottom.
        const QSizeF scaled = QSizeF(cover_.size()).scaled(coverRect.size(), Qt::KeepAspectRatioByExpanding);
        painter.drawImage(QRectF(coverRect.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled), cover_);
    } else {
        painter.fillRect(coverRect, fill.darker(130));
    }
    // Ends the rounded clip, which would otherwise cut away the text beside the cover.
    painter.restore();

    const double left = coverRect.right() + 10;
    // In a widget 400 wide the content runs from 17 to 383 and the cover ends at 67, so the text
    // starts at 77 and has 306 for each line before it is elided.
    const double textWidth = content.right() - left;
    QFont titleFont = font();
    titleFont.setPixelSize(16);
    titleFont.setWeight(QFont::Bold);
    QFont subFont = font();
    subFont.setPixelSize(12);
    const QFontMetricsF titleMetrics(titleFont);
    const QFontMetricsF subMetrics(subFont);
    // Title and subtitle are centred as one block, so top is half their joint height above the
    // middle.
    const double top = content.center().y() - (titleMetrics.height() + subMetrics.height()) / 2;
    painter.setPen(Qt::white);
    painter.setFont(titleFont);
    painter.drawText(QRectF(left, top, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(book_.name, Qt::ElideRight, textWidth));
    painter.setFont(subFont);
    painter.drawText(QRectF(left, top + titleMetrics.height(), textWidth, subMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, subMetrics.elidedText(compactSubtitle(book_, omitEmptyAuthor_), Qt::ElideRight, textWidth));
}

QList<BookMenuEntry> RecentReadBook::menuEntries()
{
    // A supplied builder replaces both default entries and is asked again each time the menu
    // opens.
    if (menuEntries_) {
        return menuEntries_();
    }
    const S& s = S::texts();
    BookMenuEntry add;
    add.key = QStringLiteral("recentAddToReadingList");
    add.label = s.addToReadingList();
    add.icon = QStringLiteral("☰");
    // The actions hold a copy of the book and a guarded pointer, because they may run after this
    // card has been replaced.
    const Book book = book_;
    QPointer<QWidget> self(this);
    add.action = [self, book]() { launchShown(LibraryBookActions::pickReadingListFor(self, book), QStringLiteral("reading list")); };
    BookMenuEntry remove;
    remove.key = QStringLiteral("recentDelete");
    remove.label = s.delete_();
    remove.icon = QStringLiteral("🗑");
    remove.destructive = true;
    remove.action = [book]() {
        if (auto* library = ControllerRegistry::instance().tryFind<BookRoomPageController>()) {
            library->deleteRecentReadBookFromMenu(book.bookId);
        }
    };
    return {add, remove};
}

void RecentReadBook::attachMenu()
{
    auto* holder = new LongPressMenuHolder(this);
    QPointer<RecentReadBook> self(this);
    // Entries and the theme's error colour are read at opening, so both are current. If the card
    // is gone, the list is empty.
    holder->setItemsBuilder([self](QPoint) {
        QList<LongPressMenuItem> items;
        if (self) {
            // The press became the menu: the card lets go of it.
            self->pressed_ = false;
            self->update();
            items = BookMenu::longPressItems(self->menuEntries(), DesktopTheme::roleOr(DesktopTheme::of(self), QStringLiteral("error"),
                                                                                         QStringLiteral("error")));
        }
        return recentCardMenuItems(items);
    });
}

void RecentReadBook::mousePressEvent(QMouseEvent* event)
{
    // The wide form has a child card with its own tap callback, so a press is tracked here only
    // for the compact strip.
    if (compact_ && event->button() == Qt::LeftButton) {
        pressed_ = true;
        update();
    }
    QWidget::mousePressEvent(event);
}

void RecentReadBook::mouseReleaseEvent(QMouseEvent* event)
{
    if (compact_ && event->button() == Qt::LeftButton) {
        // A tap needs a press that began here and a release inside the widget; dragging out before
        // letting go cancels it. The result is taken before pressed_ is cleared.
        const bool completed = pressed_ && rect().contains(event->position().toPoint());
        pressed_ = false;
        update();
        if (completed) {
            tap();
        }
    }
    QWidget::mouseReleaseEvent(event);
}

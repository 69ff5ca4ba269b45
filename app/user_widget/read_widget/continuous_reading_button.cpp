/*
 * Floats a pill over the reader page that offers to open the neighbouring book when reading
 * reaches a boundary. The owner stores the reading state through the setters and then calls
 * refresh(), which asks ContinuousReadingService for a target and hides, or fills, places and
 * shows the widget. A click on the pill starts a detached coroutine that opens the target, and its
 * result comes back as a cleared or filled error text. A key built from the target ties both a
 * dismissal and an error to one particular offer.
 */
#include "app/user_widget/read_widget/continuous_reading_button.h"

#include "app/generated/l10n.h"
#include "app/page_controller/continuous_reading_service.h"
#include "app/service/user_error_text.h"
#include "app/user_widget/desktop_theme.h"
#include "platform/background_task.h"
#include "platform/diagnostics.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The corner radius of 28 in the style sheets is half of kPillHeight, so change them together. The
// height is also the side of the round dismiss button.
constexpr int kPillWidth = 230;
constexpr int kPillHeight = 56;
constexpr int kGap = 8;

} // namespace

ContinuousReadingButton::ContinuousReadingButton(QWidget* readerPage)
    : QWidget(readerPage)
{
    setAttribute(Qt::WA_TranslucentBackground);
    pill_ = new QWidget(this);
    pill_->setObjectName(QStringLiteral("continuousReadingPill"));
    pill_->setFixedSize(kPillWidth, kPillHeight);
    pill_->setCursor(Qt::PointingHandCursor);
    pill_->setAttribute(Qt::WA_StyledBackground);
    pill_->setStyleSheet(QStringLiteral("#continuousReadingPill { background: rgba(0, 0, 0, 180); border-radius: 28px; }"
                                        "QLabel { color: white; background: transparent; }"));
    pill_->installEventFilter(this);
    headline_ = new QLabel(pill_);
    detail_ = new QLabel(pill_);
    QFont small = font();
    small.setPixelSize(12);
    small.setWeight(QFont::Medium);
    headline_->setFont(small);
    QFont title = font();
    title.setPixelSize(14);
    title.setWeight(QFont::DemiBold);
    detail_->setFont(title);
    action_ = new QLabel(pill_);
    action_->setFixedSize(34, 34);
    action_->setAlignment(Qt::AlignCenter);
    // The label's own style sheet wins over the transparent QLabel background inherited from the
    // pill.
    action_->setStyleSheet(QStringLiteral("border-radius: 17px; color: white; background: ")
                           + DesktopTheme::of(readerPage).primary().name() + u';');
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addWidget(headline_);
    texts->addWidget(detail_);
    auto* pillLayout = new QHBoxLayout(pill_);
    pillLayout->setContentsMargins(18, 6, 11, 6);
    pillLayout->addLayout(texts, 1);
    pillLayout->addWidget(action_);

    dismiss_ = new QToolButton(this);
    dismiss_->setFixedSize(kPillHeight, kPillHeight);
    dismiss_->setText(QStringLiteral("✕"));
    dismiss_->setToolTip(S::texts().close());
    dismiss_->setStyleSheet(QStringLiteral("QToolButton { background: rgba(0, 0, 0, 180); color: white; border-radius: 28px; }"));
    connect(dismiss_, &QToolButton::clicked, this, &ContinuousReadingButton::dismiss);

    // The page's resize events are watched because no layout holds this widget; place() has to
    // move it again.
    readerPage->installEventFilter(this);
    hide();
}

// These setters only store values; call refresh() afterwards to apply them.
void ContinuousReadingButton::setBoundary(std::optional<ContinuousReadingBoundary> boundary) { boundary_ = boundary; }
void ContinuousReadingButton::setWideLayout(bool wide) { wide_ = wide; }
void ContinuousReadingButton::setMenuVisible(bool visible) { menuVisible_ = visible; }
void ContinuousReadingButton::setBottomOffset(int offset) { bottomOffset_ = offset; }

// The identity is the first one available: library book id, stream id, remote path, then title.
// With source key "s", current index 3 and book 12 at index 4, the next offer gives
// "s|3|4|next|12".
QString ContinuousReadingButton::triggerKey(const ContinuousReadingTarget& target)
{
    const auto& context = ContinuousReadingService::current();
    const ContinuousReadingItem& item = target.item;
    QString identity = item.title;
    if (item.book) {
        identity = QString::number(item.book->bookId);
    } else if (item.streamBook && !item.streamBook->uniqueId.isEmpty()) {
        identity = item.streamBook->uniqueId;
    } else if (!item.remotePath.isEmpty()) {
        identity = item.remotePath;
    }
    return QStringList{context ? context->sourceKey : QString(), QString::number(context ? context->currentIndex : -1),
                       QString::number(target.index), target.previous ? QStringLiteral("previous") : QStringLiteral("next"),
                       identity}
        .join(u'|');
}

void ContinuousReadingButton::refresh()
{
    std::optional<ContinuousReadingTarget> target;
    if (!ContinuousReadingService::usesPageTurn()) {
        target = ContinuousReadingService::targetForBoundary(boundary_);
    }
    if (!target) {
        // With no target the dismissal is forgotten, so the same offer can appear again when the
        // reader returns to the boundary.
        dismissedKey_.reset();
        offer_.reset();
        hide();
        return;
    }
    const QString key = triggerKey(*target);
    if (key != key_) {
        error_.clear(); // a new offer starts clean
    }
    key_ = key;
    offer_ = target;
    // An open menu hides the offer in the narrow layout only. The key and offer are already stored
    // here, so they stay current while hidden.
    if (dismissedKey_ == key || (!wide_ && menuVisible_)) {
        hide();
        return;
    }
    updateTexts();
    place();
    show();
    raise();
}

QString ContinuousReadingButton::headline() const { return headline_->text(); }
QString ContinuousReadingButton::detail() const { return detail_->text(); }

void ContinuousReadingButton::updateTexts()
{
    const S& texts = S::texts();
    headline_->setText(offer_ && offer_->previous ? texts.returnRead() : texts.continueRead());
    const QString second = error_.isEmpty() ? (offer_ ? offer_->item.title : QString()) : error_;
    // The 80 pixels leave room for the margins (18 + 11), the 34 pixel action circle and the
    // layout spacing; the tooltip keeps the full text.
    detail_->setText(detail_->fontMetrics().elidedText(second, Qt::ElideRight, kPillWidth - 80));
    detail_->setToolTip(second);
    action_->setText(opening_ ? QStringLiteral("…") : QStringLiteral("▶"));
    pill_->setCursor(opening_ ? Qt::BusyCursor : Qt::PointingHandCursor);
}

// The total width is 230 + 8 + 56 = 294. Wide layouts sit at the bottom left with the pill first;
// narrow ones sit at the bottom right with the dismiss button first.
void ContinuousReadingButton::place()
{
    QWidget* page = parentWidget();
    const int width = kPillWidth + kGap + kPillHeight;
    setFixedSize(width, kPillHeight);
    if (wide_) {
        pill_->move(0, 0);
        dismiss_->move(kPillWidth + kGap, 0);
        move(24, page->height() - 24 - bottomOffset_ - kPillHeight);
    } else {
        dismiss_->move(0, 0);
        pill_->move(kPillHeight + kGap, 0);
        move(page->width() - 18 - width, page->height() - 28 - bottomOffset_ - kPillHeight);
    }
}

bool ContinuousReadingButton::eventFilter(QObject* watched, QEvent* event)
{
    // Resizes while hidden can be skipped, since refresh() places the widget before showing it.
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) {
        place();
    } else if (watched == pill_ && event->type() == QEvent::MouseButtonRelease
               && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        open();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ContinuousReadingButton::dismiss()
{
    dismissedKey_ = key_;
    hide();
}

void ContinuousReadingButton::open()
{
    if (opening_ || !offer_) {
        return;
    }
    // Set before the launch so that further clicks are ignored until runOpen() resets it.
    opening_ = true;
    error_.clear();
    updateTexts();
    launchDetached(runOpen(QPointer<ContinuousReadingButton>(this), *offer_), QStringLiteral("continuous reading"));
}

// Both parameters are held by value: the coroutine can outlive open(), and refresh() may replace
// or reset offer_ while it is suspended.
QCoro::Task<> ContinuousReadingButton::runOpen(QPointer<ContinuousReadingButton> self, ContinuousReadingTarget target)
{
    QString failure;
    try {
        co_await ContinuousReadingService::openTarget(self.data(), target);
    } catch (const std::exception& error) {
        failure = userErrorText(error);
        debugLog(QStringLiteral("continuous reading"), QStringLiteral("Opening the neighbour book failed: ") + failure);
    }
    // The widget may have been destroyed during the await, so no member is touched before this
    // check.
    if (!self) {
        co_return;
    }
    self->opening_ = false;
    // Empty after a success, which makes updateTexts() show the title again instead of an error.
    self->error_ = failure;
    self->updateTexts();
}

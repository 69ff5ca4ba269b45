/*
 * Turns pointer movement on a painted track into a reading position, coarse or fine. The track
 * widget forwards its mouse events to press(), move() and release(), which change local_, the 0 to
 * 1 position inside the current range. updateValue() carries such a change to haptics, drawing and
 * the onChanged callback, while refresh() brings buttons, texts, bubble and track in line with the
 * state. Values from outside come in through setConfig() or the controller and are held off during
 * a drag. Holding still or pressing Shift switches to fine movement.
 */
#include "app/user_widget/read_widget/reader_progress_slider.h"

#include "app/generated/l10n.h"
#include "app/service/reader_haptics.h"
#include "app/ui/reader_menu_icons.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/pc_reader_menu_icon_action.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

QColor sliderRole(const QWidget* widget, const char* name, const char* fallback)
{
    return DesktopTheme::roleOr(DesktopTheme::of(widget), QLatin1String(name), QLatin1String(fallback));
}

// The top of the track is kept for the feedback text; the bar is centred in what remains, at 18 +
// 11 = 29 px in a track 40 px high.
constexpr int feedbackHeight = 18;
constexpr double barHeight = 12;
constexpr double thumbSize = 12;

} // namespace

namespace detail {

// The painted track; pointer input goes to the slider, which owns the drag.
class ReaderProgressTrack : public QWidget {
public:
    explicit ReaderProgressTrack(ReaderProgressSlider* slider) : QWidget(slider), slider_(slider)
    {
        setObjectName(QStringLiteral("reader-progress-track"));
        setFixedHeight(40);
        setMinimumWidth(60);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::SizeHorCursor);
        setFocusPolicy(Qt::NoFocus);
    }
    double barCentre() const { return feedbackHeight + (height() - feedbackHeight) / 2.0; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter canvas(this);
        canvas.setRenderHint(QPainter::Antialiasing);
        const QColor surface = sliderRole(this, "surface", "surface");
        const QColor onSurface = sliderRole(this, "onSurface", "onSurface");
        const QColor primary = sliderRole(this, "primary", "primary");
        const double w = slider_->trackWidth();
        if (w <= 0) {
            return;
        }
        const double y = barCentre() - barHeight / 2;
        QColor ground = surface;
        // Mixes an opaque colour, 84% surface and 16% onSurface, so what lies behind the track
        // does not tint the bar.
        ground = QColor::fromRgbF(surface.redF() * 0.84 + onSurface.redF() * 0.16, surface.greenF() * 0.84 + onSurface.greenF() * 0.16,
                                  surface.blueF() * 0.84 + onSurface.blueF() * 0.16);
        canvas.setPen(Qt::NoPen);
        canvas.setBrush(ground);
        canvas.drawRoundedRect(QRectF(ReaderProgressSlider::inset, y, w, barHeight), barHeight / 2, barHeight / 2);
        const double fill = w * std::clamp(slider_->localValue(), 0.0, 1.0);
        const bool reversed = slider_->config().reversed;
        // A reversed bar fills from the right, and the thumb sits at its left end. At 0.25 on a
        // 200 px bar the fill is 50 px and starts 150 px in.
        const double left = reversed ? ReaderProgressSlider::inset + w - fill : ReaderProgressSlider::inset;
        canvas.setBrush(primary);
        if (fill > 0) {
            canvas.drawRoundedRect(QRectF(left, y, fill, barHeight), barHeight / 2, barHeight / 2);
        }
        const double thumb = reversed ? left : left + fill;
        canvas.setPen(QPen(surface, 2));
        canvas.drawEllipse(QPointF(thumb, barCentre()), thumbSize / 2, thumbSize / 2);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        // Passes all buttons that are down, as press() takes the left one alone and refuses
        // combinations.
        slider_->press(event->position(), event->buttons(), event->modifiers());
    }
    void mouseMoveEvent(QMouseEvent* event) override { slider_->move(event->position(), event->modifiers()); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton) {
            slider_->release(event->position());
        }
    }

private:
    ReaderProgressSlider* slider_;
};

// The chapter title above the thumb while dragging; it floats over the page.
class ReaderProgressBubble : public QWidget {
public:
    explicit ReaderProgressBubble(QWidget* parent) : QWidget(parent), title_(new QLabel(this))
    {
        setObjectName(QStringLiteral("reader-progress-chapter-preview"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_StyledBackground);
        title_->setObjectName(QStringLiteral("reader-progress-chapter-title"));
        title_->setAlignment(Qt::AlignCenter);
        title_->setWordWrap(true);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(16, 12, 16, 12);
        layout->addWidget(title_);
        setStyleSheet(QStringLiteral("#reader-progress-chapter-preview { background: %1; border: 1px solid %2; border-radius: 8px; }"
                                     "#reader-progress-chapter-title { color: %3; font-size: 14px; font-weight: 500; }")
                          .arg(DesktopTheme::css(sliderRole(parent, "surface", "surface")),
                               DesktopTheme::css(sliderRole(parent, "outlineVariant", "onSurface")),
                               DesktopTheme::css(sliderRole(parent, "onSurface", "onSurface"))));
    }
    QString title() const { return title_->text(); }
    void setTitle(const QString& text, int width)
    {
        // Two lines at most, cut with an ellipsis.
        const QFontMetrics metrics(title_->font());
        // The layout margins take 16 px on each side.
        const int inner = width - 32;
        QString shown = text;
        if (metrics.boundingRect(QRect(0, 0, inner, 10000), Qt::TextWordWrap, text).height() > 2 * metrics.lineSpacing()) {
            // Wrapping leaves line ends unfilled, so the text is cut a little short of two full
            // lines: with 328 px inside and 8 px characters, at 640 px instead of 656.
            shown = metrics.elidedText(text, Qt::ElideRight, 2 * inner - metrics.averageCharWidth() * 2);
        }
        title_->setText(shown);
        // The width is fixed before adjustSize(), which then finds the height of the wrapped text;
        // placeBubble() needs both.
        setFixedWidth(width);
        adjustSize();
    }

private:
    QLabel* title_;
};

} // namespace detail

ReaderProgressSlider::ReaderProgressSlider(Config config, QWidget* parent)
    : QWidget(parent), config_(std::move(config)), hold_(new QTimer(this))
{
    setObjectName(QStringLiteral("reader-progress-slider"));
    hold_->setSingleShot(true);
    hold_->setInterval(holdMs);
    connect(hold_, &QTimer::timeout, this, &ReaderProgressSlider::holdFired);
    const S& texts = S::texts();
    left_ = new PcReaderMenuIconAction(readerMenuIcon(ReaderMenuIcon::skipBackward), QString(), {}, false, this);
    left_->setObjectName(QStringLiteral("reader-previous-chapter-button"));
    right_ = new PcReaderMenuIconAction(readerMenuIcon(ReaderMenuIcon::skipForward), QString(), {}, false, this);
    right_->setObjectName(QStringLiteral("reader-next-chapter-button"));
    track_ = new detail::ReaderProgressTrack(this);
    track_->setToolTip(texts.readerProgressPrecisionHint());
    track_->setAccessibleDescription(texts.readerProgressPrecisionHint());
    feedback_ = new QLabel(track_);
    feedback_->setObjectName(QStringLiteral("reader-progress-feedback"));
    feedback_->setAttribute(Qt::WA_TransparentForMouseEvents);
    feedback_->setAlignment(Qt::AlignCenter);
    feedback_->hide();
    // The row runs left to right whatever the text direction: `reversed` mirrors it.
    setLayoutDirection(Qt::LeftToRight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(0);
    row->addWidget(left_);
    row->addWidget(track_, 1);
    row->addWidget(right_);
    // The track never takes the focus, so Shift is watched on the whole application.
    qApp->installEventFilter(this);
    subscribe();
    local_ = externalLocal();
    refresh();
}

ReaderProgressSlider::~ReaderProgressSlider()
{
    hold_->stop();
    // The bubble is a child of the window, not of the slider, and would outlive it. If the window
    // has deleted it already, the QPointer is null.
    if (bubble_) {
        delete bubble_.data();
    }
}

void ReaderProgressSlider::setConfig(Config config)
{
    config_ = std::move(config);
    subscribe();
    // During a drag the thumb belongs to the pointer, and the outside value waits.
    if (!dragging_) {
        local_ = externalLocal();
    }
    refresh();
}

// Converts the outside position to the 0 to 1 of the current range. A controller takes precedence
// over the plain config value, and without a range the full one applies.
double ReaderProgressSlider::externalLocal() const
{
    const ReaderProgressRange range =
        (config_.rangeBuilder ? config_.rangeBuilder() : std::nullopt).value_or(ReaderProgressRange::full);
    return range.toLocal(config_.controller ? config_.controller->value() : config_.value);
}

void ReaderProgressSlider::subscribe()
{
    // Keeps an existing connection to the same controller, so repeated setConfig() calls do not
    // stack up connections and handle one change several times.
    if (subscribed_ == config_.controller && subscription_) {
        return;
    }
    disconnect(subscription_);
    subscribed_ = config_.controller;
    if (subscribed_) {
        subscription_ = connect(subscribed_.data(), &ReaderProgressValue::changed, this, &ReaderProgressSlider::controllerChanged);
    }
}

void ReaderProgressSlider::controllerChanged()
{
    if (dragging_ || syncScheduled_ || externalLocal() == local_) {
        return;
    }
    // Bursts of page changes move the thumb once, after the frame they came in.
    syncScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        syncScheduled_ = false;
        // Checked again, because a drag may have begun since the call was queued.
        if (dragging_) {
            return;
        }
        const double external = externalLocal();
        if (external != local_) {
            local_ = external;
            refresh();
        }
    });
}

double ReaderProgressSlider::trackWidth() const
{
    return track_->width() - 2 * inset;
}

bool ReaderProgressSlider::shiftPressed() const
{
    return shift_;
}

// Tells whether movement is fine right now. It differs from fine_, which stays set for the rest of
// the drag once fine movement has been used.
bool ReaderProgressSlider::fineDragging() const
{
    return holdFine_ || shiftPressed();
}

QString ReaderProgressSlider::progressText() const
{
    // Fine movement shows three decimals, as its steps would not be visible in one: 0.12345 reads
    // 12.345% instead of 12.3%.
    return QString::number(local_ * 100, 'f', fineDragging() ? 3 : 1) + QLatin1Char('%');
}

QString ReaderProgressSlider::feedbackText() const
{
    if (fineDragging()) {
        return S::texts().readerProgressPrecise() + QStringLiteral(" · ") + progressText();
    }
    return progressText();
}

QWidget* ReaderProgressSlider::track() const
{
    return track_;
}

QWidget* ReaderProgressSlider::bubble() const
{
    return bubble_ && bubble_->isVisible() ? bubble_.data() : nullptr;
}

bool ReaderProgressSlider::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Each key event reaches the filter once per receiver in its propagation; the state
        // it sets is the same every time.
        if (key->key() == Qt::Key_Shift) {
            shift_ = event->type() == QEvent::KeyPress;
            if (dragging_) {
                // Shift makes the waiting hold pointless, so its timer is stopped. Letting go of
                // Shift leaves fine_ set, and move() relies on that.
                if (fineDragging()) {
                    hold_->stop();
                    fine_ = true;
                }
                refresh();
            }
        }
    }
    // The key is just observed and goes on to its receiver.
    return QWidget::eventFilter(watched, event);
}

// Starts a drag without moving the thumb yet: move() or release() decides whether this is a drag,
// a hold or a click. A track without width is refused, as the steps below divide by it.
void ReaderProgressSlider::press(QPointF at, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    const double w = trackWidth();
    if (dragging_ || buttons != Qt::LeftButton || w <= 0) {
        return;
    }
    // A key pressed while another window had the focus shows only on pointer events.
    shift_ = modifiers.testFlag(Qt::ShiftModifier);
    down_ = last_ = at;
    moved_ = false;
    holdFine_ = false;
    fine_ = shiftPressed();
    // The range is read once here, so the fine step is worked out from the range the drag began
    // with.
    active_ = (config_.rangeBuilder ? config_.rangeBuilder() : std::nullopt).value_or(ReaderProgressRange::full);
    dragging_ = true;
    // Seeded with the present step, so the first small movement gives no click unless it reaches
    // another step.
    hapticStep_ = hapticStep(local_);
    if (config_.onChangeStart) {
        config_.onChangeStart(reported());
    }
    if (config_.chapterTitleAt && !bubble_) {
        // Made at the first press that needs it and kept for later drags. The window as parent
        // lets it float outside the slider's own area.
        bubble_ = new detail::ReaderProgressBubble(window());
    }
    const double thumb = inset + w * (config_.reversed ? 1 - local_ : local_);
    const double grab = at.x() - thumb;
    // A press near the thumb keeps its distance to it, so the thumb does not jump when the drag
    // starts: grabbed 4 px to the right, it stays 4 px behind the pointer. A press farther away
    // uses no offset.
    grabOffset_ = std::abs(grab) <= grabRadius ? grab : 0;
    const double span = (active_.toBook(1) - active_.toBook(0)) * (config_.pageCount - 1);
    const double candidate = span > 0 ? 1 / (6 * span) : 0.0001;
    // Fine movement needs at least 6 px per page and is at least ten times slower than the
    // pointer. On a 500 px track the second limit is 0.0002 per px; a span of 1200 pages gives
    // 1/7200, about 0.00014, and wins, while 300 pages give about 0.00056 and lose. A span of zero
    // falls back to 0.0001.
    fineStep_ = std::min(candidate, 1 / (10 * w));
    if (!fine_) {
        hold_->start();
    }
    refresh();
}

void ReaderProgressSlider::holdFired()
{
    if (!dragging_) {
        return;
    }
    // Lasts until the next press, so a drag that turned fine by holding stays fine.
    holdFine_ = true;
    fine_ = true;
    refresh();
    ReaderHaptics::current().selectionClick();
}

void ReaderProgressSlider::move(QPointF at, Qt::KeyboardModifiers modifiers)
{
    const double w = trackWidth();
    if (!dragging_ || w <= 0) {
        return;
    }
    // Shift is set here but not cleared; the key release seen by eventFilter() does that.
    if (modifiers.testFlag(Qt::ShiftModifier)) {
        shift_ = true;
    }
    const double previous = last_.x();
    // Stored even for movement below the slop, so that if the hold fires next, fine movement
    // starts from the latest pointer position.
    last_ = at;
    if (!moved_ && !fineDragging()) {
        // Small jitter neither moves the thumb nor ends the hold; going beyond the slop makes it a
        // plain drag and cancels the hold.
        if (QLineF(down_, at).length() < slop) {
            return;
        }
        hold_->stop();
    }
    moved_ = true;
    if (fineDragging()) {
        fine_ = true;
    }
    if (fine_) {
        // Once fine_ is set, movement stays relative. After Shift is released the thumb follows at
        // pointer speed from where it is, instead of jumping to the pointer. On 500 px, 10 px of
        // travel add 0.02 at that speed, or 0.002 with a fine step of 0.0002.
        const double step = fineDragging() ? fineStep_ : 1 / w;
        const double delta = (at.x() - previous) * (config_.reversed ? -1 : 1);
        updateValue(local_ + delta * step);
    } else {
        positionAt(at.x() - grabOffset_);
    }
}

void ReaderProgressSlider::release(QPointF at)
{
    if (!dragging_) {
        return;
    }
    // A plain click puts the thumb right under the pointer, without the grab offset. A hold that
    // never moved leaves the value alone.
    if (!moved_ && !fine_) {
        positionAt(at.x());
    }
    endDrag();
}

void ReaderProgressSlider::endDrag()
{
    if (!dragging_) {
        return;
    }
    hold_->stop();
    // Cleared before refresh(), which would otherwise keep the chapter buttons disabled and the
    // feedback showing.
    dragging_ = false;
    if (bubble_) {
        bubble_->hide();
    }
    hapticStep_.reset();
    refresh();
    // Reported once the released state has been drawn.
    const double value = reported();
    // The value is fixed before the wait, as a setConfig() in between may move local_. With the
    // slider as context, the call is dropped if the slider is gone by then.
    QTimer::singleShot(0, this, [this, value] {
        if (config_.onChangeEnd) {
            config_.onChangeEnd(value);
        }
    });
}

void ReaderProgressSlider::positionAt(double x)
{
    const double w = trackWidth();
    if (w <= 0) {
        return;
    }
    // Positions beyond the ends count as the ends. On a 200 px bar, 50 px past the inset is 0.25,
    // or 0.75 when reversed.
    const double t = std::clamp((x - inset) / w, 0.0, 1.0);
    updateValue(config_.reversed ? 1 - t : t);
}

void ReaderProgressSlider::updateValue(double value)
{
    value = std::clamp(value, 0.0, 1.0);
    // Dragging on past an end changes nothing, so it gives no click and no callback.
    if (value == local_) {
        return;
    }
    // Stored first, because the drawing and the callback below work from the new position.
    local_ = value;
    tick(value);
    refresh();
    if (config_.onChanged) {
        config_.onChanged(reported());
    }
}

int ReaderProgressSlider::hapticStep(double value) const
{
    if (config_.pageCount <= 1) {
        return 0;
    }
    // One step per page, up to 120 steps, so long books do not click without pause. With 300 pages
    // the steps run from 0 to 119, and 0.5 rounds to 60.
    return static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * (std::min(config_.pageCount, 120) - 1)));
}

void ReaderProgressSlider::tick(double value)
{
    const int step = hapticStep(value);
    if (step != hapticStep_) {
        hapticStep_ = step;
        ReaderHaptics::current().selectionClick();
    }
}

void ReaderProgressSlider::refresh()
{
    const S& texts = S::texts();
    // The buttons swap roles when mirrored.
    const bool reversed = config_.reversed;
    left_->setToolTip(reversed ? texts.nextChapter() : texts.previousChapter());
    left_->setOnPressed(reversed ? config_.onNextChapter : config_.onPreviousChapter);
    right_->setToolTip(reversed ? texts.previousChapter() : texts.nextChapter());
    right_->setOnPressed(reversed ? config_.onPreviousChapter : config_.onNextChapter);
    if (dragging_) {
        // Done after setOnPressed(), so the drag has the last word on the enabled state.
        left_->setEnabled(false);
        right_->setEnabled(false);
    }
    track_->setAccessibleName(config_.semanticLabel);
    track_->setAccessibleDescription(texts.readerProgressPrecisionHint() + QStringLiteral(", ") + progressText());
    feedback_->setVisible(dragging_);
    if (dragging_) {
        // Comes before the text, which is cut to the label's new width.
        feedback_->setGeometry(QRect(int(inset), 0, std::max(0, int(trackWidth())), feedbackHeight));
        feedback_->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;")
                                     .arg(DesktopTheme::css(sliderRole(this, "primary", "primary"))));
        feedback_->setText(feedback_->fontMetrics().elidedText(feedbackText(), Qt::ElideRight, feedback_->width()));
    }
    placeBubble();
    track_->update();
}

void ReaderProgressSlider::placeBubble()
{
    if (!bubble_) {
        return;
    }
    std::optional<QString> title;
    // The title is looked up just while dragging; outside a drag, or for a position with no title,
    // the bubble is hidden.
    if (dragging_ && config_.chapterPreviewEnabled && config_.chapterTitleAt && isVisible()) {
        title = config_.chapterTitleAt(reported());
    }
    if (!title || title->isEmpty()) {
        bubble_->hide();
        return;
    }
    const QScreen* shown = screen();
    const int screenWidth = shown ? shown->geometry().width() : window()->width();
    // At most 360 px, with 32 px of the screen width left over: a 375 px screen gives 343.
    bubble_->setTitle(*title, std::min(360, screenWidth - 32));
    // The card's bottom centre sits 12 px above the top centre of the row.
    const QPoint top = mapTo(window(), QPoint(width() / 2, 0));
    // Needs the size that setTitle() has just set. With the row's top centre at 400, 560 and a
    // bubble of 360 by 60, its corner lands at 220, 488 in window coordinates.
    bubble_->move(top.x() - bubble_->width() / 2, top.y() - 12 - bubble_->height());
    bubble_->show();
    bubble_->raise();
}

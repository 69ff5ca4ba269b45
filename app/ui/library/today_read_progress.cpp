/*
 * Shows the seconds read today against a target in seconds, as a status line and an animated ring
 * on a card. New times enter through setTimes, which stores them, rewrites the texts and hands the
 * ring a percent; the ring then moves there from the value it shows, repainting at each step. The
 * constructor creates all the widgets before its own call to setTimes, which writes through their
 * pointers. When the main controller signals a change, the texts are rebuilt from the stored
 * seconds and the ring keeps its value.
 */
#include "app/ui/library/today_read_progress.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/controller_registry.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace detail {

GoalRing::GoalRing(QWidget* parent) : QWidget(parent), animation_(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("todayReadProgressRing"));
    setFixedSize(120, 120);
    animation_->setDuration(durationMs);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    // Each animation step lands in shown_, which both the arc and the percent text read, so the
    // two move together.
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        shown_ = value.toDouble();
        update();
    });
}

void GoalRing::setValue(double value, qint64 targetSeconds)
{
    // Stored before the early return, since a new target can leave the percent unchanged: 600 of
    // 1200 s and 900 of 1800 s both give 50, yet the centre text has to change.
    targetSeconds_ = targetSeconds;
    if (value == target_) {
        update();
        return;
    }
    target_ = value;
    animation_->stop();
    // Starting from shown_ instead of the previous target keeps the ring from jumping when a value
    // arrives in mid-animation.
    animation_->setStartValue(shown_);
    animation_->setEndValue(value);
    animation_->start();
}

QString GoalRing::percentText() const
{
    // The cast drops the fraction, so 99.9 still reads 99%.
    return QString::number(qint64(shown_)) + QStringLiteral("%");
}

QString GoalRing::targetText() const
{
    return S::texts().goalMinutes(targetSeconds_ / 60);
}

void GoalRing::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = DesktopTheme::of(this);
    // The pen is 10 wide and reaches 5 to each side of its line, so an inset of 8 keeps the whole
    // stroke inside the widget.
    const QRectF ring = QRectF(rect()).adjusted(8, 8, -8, -8);
    QColor track = scheme.primary();
    track.setAlphaF(0.18);
    p.setPen(QPen(track, 10));
    p.drawEllipse(ring);
    // From the left (180 degrees) round the full circle; a beaten target fills it.
    const double share = std::clamp(shown_ / 100.0, 0.0, 1.0);
    p.setPen(QPen(scheme.primary(), 10, Qt::SolidLine, Qt::RoundCap));
    if (share > 0) {
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise when positive; the
        // minus makes the ring grow clockwise. A share of 0.25 spans -1440, a quarter turn from
        // the left to the top.
        p.drawArc(ring, 180 * 16, -int(std::lround(share * 360 * 16)));
    }
    p.setPen(scheme.onSurface());
    QFont big = font();
    big.setPixelSize(22);
    big.setBold(true);
    p.setFont(big);
    p.drawText(QRectF(ring.left(), ring.top() + ring.height() * 0.2, ring.width(), ring.height() * 0.4),
               Qt::AlignCenter, percentText());
    QFont small = font();
    small.setPixelSize(12);
    p.setFont(small);
    p.setPen(scheme.role(QStringLiteral("onSurfaceVariant")));
    p.drawText(QRectF(ring.left(), ring.top() + ring.height() * 0.56, ring.width(), ring.height() * 0.24),
               Qt::AlignCenter, targetText());
}

} // namespace detail

TodayReadProgress::TodayReadProgress(qint64 readSeconds, qint64 targetSeconds, std::function<void()> onContinue,
                                     QMargins padding, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("todayReadProgress"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(padding);
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("todayReadProgressCard"));
    card->setFrameShape(QFrame::StyledPanel);
    card->setFixedHeight(cardHeight);
    card->setMinimumWidth(cardWidth);
    outer->addWidget(card);

    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(20, 16, 20, 16);
    auto* column = new QVBoxLayout;
    auto* title = title_ = new QLabel(card);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    title->setFont(titleFont);
    column->addWidget(title);
    status_ = new QLabel(card);
    status_->setObjectName(QStringLiteral("todayReadProgressStatus"));
    status_->setStyleSheet(QStringLiteral("color: %1;").arg(DesktopTheme::css(DesktopTheme::of(this).primary())));
    column->addWidget(status_);
    column->addStretch(1);
    continue_ = new QPushButton(card);
    continue_->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    continue_->setObjectName(QStringLiteral("todayContinueReading"));
    connect(continue_, &QPushButton::clicked, this, [onContinue = std::move(onContinue)]() {
        if (onContinue) {
            onContinue();
        } else {
            showDefaultToast(S::texts().notStartRead());
        }
    });
    column->addWidget(continue_, 0, Qt::AlignLeft);
    row->addLayout(column, 1);
    ring_ = new detail::GoalRing(card);
    row->addWidget(ring_, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setTimes(readSeconds, targetSeconds);
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        connect(main, &MainController::changed, this, &TodayReadProgress::retranslate);
    }
}

void TodayReadProgress::retranslate()
{
    title_->setText(S::texts().todayReadProgress());
    continue_->setText(S::texts().continueRead());
    const qint64 readSeconds = readSeconds_;
    const qint64 targetSeconds = targetSeconds_;
    met_ = readSeconds >= targetSeconds;
    // Whole minutes, rounded down: 750 s read of 1800 s leaves 1050 s, shown as 17.
    status_->setText(met_ ? S::texts().targetComplete() : S::texts().goalTimeLeft((targetSeconds - readSeconds) / 60));
    // The ring looks up its minutes text while painting, so a repaint is enough to change its
    // language.
    ring_->update();
}

void TodayReadProgress::setTimes(qint64 readSeconds, qint64 targetSeconds)
{
    readSeconds_ = readSeconds;
    targetSeconds_ = targetSeconds;
    retranslate();
    ring_->setValue(ringValue(readSeconds, targetSeconds), targetSeconds);
}

qint64 TodayReadProgress::minutes(qint64 seconds)
{
    return std::max<qint64>(0, seconds) / 60;
}

int TodayReadProgress::perMille(qint64 readSeconds, qint64 targetSeconds)
{
    if (targetSeconds <= 0) {
        return 1000;
    }
    // The check above keeps the upper bound from falling below the lower one, as std::clamp
    // requires. 450 of 1800 s gives 250; 2000 of 1800 s gives 1000.
    const qint64 read = std::clamp<qint64>(readSeconds, 0, targetSeconds);
    return int(read * 1000 / targetSeconds);
}

double TodayReadProgress::ringValue(qint64 readSeconds, qint64 targetSeconds)
{
    // Has no upper limit, unlike perMille: 2700 of 1800 s gives 150, which the centre shows as
    // 150% while the arc stops at a full circle.
    return targetSeconds > 0 ? double(std::max<qint64>(0, readSeconds)) / double(targetSeconds) * 100.0 : 100.0;
}

QString TodayReadProgress::statusText() const
{
    return status_->text();
}

bool TodayReadProgress::targetMet() const
{
    return met_;
}

#include "app/ui/library/today_read_progress.h"

#include "app/generated/l10n.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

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
    card->setMinimumHeight(cardHeight);
    card->setMinimumWidth(cardWidth);
    outer->addWidget(card);

    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 14, 16, 14);
    auto* title = new QLabel(S::texts().todayReadProgress(), card);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    column->addWidget(title);

    read_ = new QLabel(card);
    QFont big = read_->font();
    big.setPointSizeF(big.pointSizeF() * 1.8);
    big.setBold(true);
    read_->setFont(big);
    column->addWidget(read_);

    target_ = new QLabel(card);
    column->addWidget(target_);

    bar_ = new QProgressBar(card);
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setMaximumHeight(8);
    column->addWidget(bar_);
    column->addStretch(1);

    if (onContinue) {
        continue_ = new QPushButton(S::texts().continueRead(), card);
        continue_->setObjectName(QStringLiteral("todayContinueReading"));
        connect(continue_, &QPushButton::clicked, this, [onContinue = std::move(onContinue)]() { onContinue(); });
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(continue_);
        column->addLayout(row);
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setTimes(readSeconds, targetSeconds);
}

void TodayReadProgress::setTimes(qint64 readSeconds, qint64 targetSeconds)
{
    const int share = perMille(readSeconds, targetSeconds);
    met_ = share >= 1000;
    read_->setText(QStringLiteral("%1 %2").arg(minutes(readSeconds)).arg(S::texts().minute()));
    target_->setText(met_ ? S::texts().targetComplete()
                          : QStringLiteral("%1: %2 %3")
                                .arg(S::texts().readTarget())
                                .arg(minutes(targetSeconds))
                                .arg(S::texts().minute()));
    bar_->setValue(share);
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
    const qint64 read = std::clamp<qint64>(readSeconds, 0, targetSeconds);
    return int(read * 1000 / targetSeconds);
}

QString TodayReadProgress::readText() const
{
    return read_->text();
}

QString TodayReadProgress::targetText() const
{
    return target_->text();
}

bool TodayReadProgress::targetMet() const
{
    return met_;
}

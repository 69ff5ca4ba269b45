/*
 * Builds one row of icon, title and combo box, and keeps the box on a value from a fixed list of
 * thirty rates. A user's pick goes from the box's activated signal to the callback as a double. A
 * rate set from code takes the other path, through setRate, and does not call back, so a stored
 * rate can be fed in without a loop.
 */
#include "app/user_widget/read_widget/tts_speech_rate_control.h"

#include "app/ui/reader_menu_icons.h"

#include "app/generated/l10n.h"
#include "app/user_widget/icon_tint.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>

#include <cmath>

TtsSpeechRateControl::TtsSpeechRateControl(std::function<void(double)> onChosen, QWidget* parent)
    : QWidget(parent), onChosen_(std::move(onChosen))
{
    setObjectName(QStringLiteral("reader-tts-speech-rate"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* icon = new QLabel(this);
    icon->setPixmap(tintedIconPixmap(readerMenuIcon(ReaderMenuIcon::speed), QSize(20, 20),
                                     devicePixelRatioF(), palette().color(QPalette::Highlight)));
    row->addWidget(icon);
    auto* title = new QLabel(S::texts().ttsSpeechRate(), this);
    QFont font = title->font();
    font.setPixelSize(13);
    title->setFont(font);
    row->addWidget(title, 1);
    menu_ = new QComboBox(this);
    menu_->setObjectName(QStringLiteral("reader-tts-speech-rate-menu"));
    menu_->setFont(font);
    // The closed menu shows the rate in the primary colour.
    menu_->setStyleSheet(QStringLiteral("QComboBox { color: palette(highlight); }"));
    for (const double rate : rates()) {
        menu_->addItem(label(rate), rate);
    }
    row->addWidget(menu_);
    connect(menu_, &QComboBox::activated, this, [this](int index) {
        if (onChosen_ && index >= 0) {
            onChosen_(menu_->itemData(index).toDouble());
        }
    });
    setRate(0.5);
}

const std::vector<double>& TtsSpeechRateControl::rates()
{
    static const std::vector<double> all = [] {
        std::vector<double> list;
        for (int tenths = 1; tenths <= 30; ++tenths) {
            // Dividing whole tenths gives the double nearest to each decimal; adding 0.1
            // repeatedly would let rounding errors build up.
            list.push_back(tenths / 10.0);
        }
        return list;
    }();
    return all;
}

double TtsSpeechRateControl::selectedRate(double rate)
{
    // 0.7004 gives the listed 0.7, while 0.75 is 0.05 away from both neighbours and so gives 0.5.
    for (const double listed : rates()) {
        if (std::abs(listed - rate) <= 0.001) {
            return listed;
        }
    }
    return 0.5;
}

QString TtsSpeechRateControl::label(double rate)
{
    return QString::number(rate, 'f', 1) + QLatin1Char('x');
}

void TtsSpeechRateControl::setRate(double rate)
{
    // selectedRate returns the same double that was stored as item data, so the lookup finds a row
    // for any input; an unlisted rate lands on 0.5 at index 4.
    const int index = menu_->findData(selectedRate(rate));
    if (index != menu_->currentIndex()) {
        menu_->setCurrentIndex(index);
    }
}

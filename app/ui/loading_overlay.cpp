/*
 * Dims its whole area and centres a card on it that mirrors the main controller's loading state.
 * The refresh method copies that state into the widgets and ends by placing the card, since
 * showing or hiding a part changes the card's height. It runs from the constructor and on each
 * resize; nothing here subscribes to the controller, so the owner has to call it after a change of
 * state. Colours arrive separately through setScheme, which remembers the last scheme to avoid
 * restyling for an equal one.
 */
#include "app/ui/loading_overlay.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Writes #AARRGGBB, since the default name() format drops the alpha, which the cancel button's
// hover colour needs: it is the primary colour at 20 of 255.
QString css(const QColor& color)
{
    return color.name(QColor::HexArgb);
}

// Replaces an invalid colour by the fallback, which may itself be a role resolved this way. The
// card's background thus takes surfaceContainerHigh, else surface, else white.
QColor roleOr(const ColorScheme& scheme, const QString& role, const QColor& fallback)
{
    const QColor color = scheme.role(role);
    return color.isValid() ? color : fallback;
}

} // namespace

LoadingOverlay::LoadingOverlay(MainController& controller, QWidget* parent) : QWidget(parent), controller_(controller)
{
    setObjectName(QStringLiteral("loadingOverlay"));
    card_ = new QWidget(this);
    card_->setObjectName(QStringLiteral("loadingCard"));
    card_->setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);

    title_ = new QLabel(card_);
    title_->setObjectName(QStringLiteral("loadingTitle"));
    message_ = new QLabel(card_);
    message_->setObjectName(QStringLiteral("loadingMessage"));
    message_->setWordWrap(true);
    column->addWidget(title_);
    column->addSpacing(4);
    column->addWidget(message_);

    fileRow_ = new QWidget(card_);
    auto* row = new QHBoxLayout(fileRow_);
    row->setContentsMargins(0, 16, 0, 0);
    row->setSpacing(8);
    fileIcon_ = new QLabel(fileRow_);
    fileIcon_->setFixedSize(16, 16);
    fileName_ = new QLabel(fileRow_);
    fileName_->setObjectName(QStringLiteral("loadingFileName"));
    // Ignored makes the layout disregard the text's own width, so a long file name cannot widen
    // the card; refresh shortens it to the width the label gets.
    fileName_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(fileIcon_);
    row->addWidget(fileName_, 1);
    column->addWidget(fileRow_);

    column->addSpacing(16);
    progress_ = new QProgressBar(card_);
    progress_->setObjectName(QStringLiteral("loadingProgress"));
    progress_->setTextVisible(false);
    progress_->setFixedHeight(6);
    column->addWidget(progress_);

    percent_ = new QLabel(card_);
    percent_->setObjectName(QStringLiteral("loadingPercent"));
    percent_->setAlignment(Qt::AlignRight);
    percent_->setContentsMargins(0, 8, 0, 0);
    column->addWidget(percent_);

    cancel_ = new QPushButton(card_);
    cancel_->setObjectName(QStringLiteral("loadingCancel"));
    cancel_->setCursor(Qt::PointingHandCursor);
    connect(cancel_, &QPushButton::clicked, this, [this]() {
        // A copy: the action may end the loading and clear the stored one.
        if (auto onCancel = controller_.loadingOnCancel()) {
            onCancel();
        }
    });
    column->addSpacing(12);
    column->addWidget(cancel_);
    refresh();
}

void LoadingOverlay::setScheme(const ColorScheme& scheme)
{
    // The flag marks the first call: without it, a first scheme equal to the default-constructed
    // scheme_ would return here and leave the card unstyled.
    if (styled_ && scheme == scheme_) {
        return;
    }
    styled_ = true;
    scheme_ = scheme;
    const QColor onSurface = roleOr(scheme, QStringLiteral("onSurface"), Qt::black);
    const QColor onVariant = roleOr(scheme, QStringLiteral("onSurfaceVariant"), onSurface);
    const QColor primary = roleOr(scheme, QStringLiteral("primary"), QColor(0xFF2196F3));
    const QColor card = roleOr(scheme, QStringLiteral("surfaceContainerHigh"), roleOr(scheme, QStringLiteral("surface"), Qt::white));
    const QColor track = roleOr(scheme, QStringLiteral("surfaceContainerHighest"), card.darker(110));
    card_->setStyleSheet(QStringLiteral("#loadingCard { background: %1; border-radius: 28px; }").arg(css(card)));
    title_->setStyleSheet(QStringLiteral("color: %1; font-size: 20px; font-weight: bold;").arg(css(onSurface)));
    message_->setStyleSheet(QStringLiteral("color: %1; font-size: 14px;").arg(css(onVariant)));
    fileName_->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(css(onVariant)));
    fileIcon_->setPixmap(style()->standardIcon(QStyle::SP_FileIcon).pixmap(16, 16));
    progress_->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 4px; }"
                                            "QProgressBar::chunk { background: %2; border-radius: 4px; }")
                                 .arg(css(track), css(primary)));
    percent_->setStyleSheet(QStringLiteral("color: %1; font-size: 13px; font-weight: 500;").arg(css(primary)));
    cancel_->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; "
                                          "padding: 10px; font-size: 14px; font-weight: 600; border-radius: 20px; }"
                                          "QPushButton:hover { background: %2; }")
                               .arg(css(primary), css(QColor(primary.red(), primary.green(), primary.blue(), 20))));
}

void LoadingOverlay::refresh()
{
    title_->setText(controller_.loadingTitle());
    message_->setText(controller_.loadingMessage());
    const auto& fileName = controller_.loadingFileName();
    fileRow_->setVisible(fileName.has_value());
    if (fileName) {
        fileName_->setToolTip(*fileName);
        // The floor of 40 pixels serves a label that has not been laid out to a useful width yet.
        // The tooltip keeps the full name.
        fileName_->setText(fileName_->fontMetrics().elidedText(*fileName, Qt::ElideRight, std::max(40, fileName_->width())));
    }
    const auto progress = controller_.loadingProgress();
    if (progress) {
        progress_->setRange(0, 1000);
        // The bar counts in tenths of a percent and the label in whole percents, both rounded
        // down: 0.4567 gives 456 and 45%.
        progress_->setValue(static_cast<int>(std::clamp(*progress, 0.0, 1.0) * 1000));
        percent_->setText(QString::number(static_cast<int>(std::trunc(*progress * 100))) + QLatin1Char('%'));
    } else {
        // A range of none is the toolkit's indeterminate bar.
        progress_->setRange(0, 0);
    }
    percent_->setVisible(progress.has_value());
    const bool cancellable = static_cast<bool>(controller_.loadingOnCancel());
    cancel_->setVisible(cancellable);
    if (cancellable) {
        // Only now: the texts are loaded in the start-up's "language" step, after this
        // overlay is made.
        const auto& cancelText = controller_.loadingCancelText();
        cancel_->setText(cancelText ? *cancelText : S::current().cancelDownload());
    }
    placeCard();
}

void LoadingOverlay::placeCard()
{
    // Leaves 30 pixels on either side, up to a card width of 380: an overlay 400 wide gets a card
    // of 340, and one narrower than 60 gets 0 instead of a negative width.
    const int width = std::min(380, std::max(0, this->width() - 60));
    card_->setFixedWidth(width);
    card_->adjustSize();
    // The message wraps, so the height depends on the width set above. Qt returns -1 from
    // heightForWidth when a widget has no such dependency, and the size hint is used then.
    const int height = card_->heightForWidth(width) > 0 ? card_->heightForWidth(width) : card_->sizeHint().height();
    card_->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}

void LoadingOverlay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The card's position and the shortened file name both depend on the size, so moving the card
    // alone would not be enough.
    refresh();
}

// Qt paints a widget before its children, so the dimming lies behind the card and does not darken
// it.
void LoadingOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 138)); // 54 %
}

#include "app/user_widget/default_modal_bottom_sheet.h"

#include "app/user_widget/desktop_dialog.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kCornerRadius = 16;

} // namespace

DefaultModalBottomSheet::DefaultModalBottomSheet(Options options, QWidget* window)
    : QWidget(window), window_(window), previousFocus_(window->focusWidget()), heightFactor_(options.heightFactor), dismissible_(options.dismissible)
{
    setObjectName(QStringLiteral("DefaultModalBottomSheet"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    panel_ = new QWidget(this);
    panel_->setObjectName(QStringLiteral("DefaultModalBottomSheetPanel"));
    panel_->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(panel_);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 4, 8, 4);
    title_ = new QLabel(options.title, panel_);
    QFont font = title_->font();
    font.setPixelSize(18);
    font.setWeight(QFont::DemiBold);
    title_->setFont(font);
    header->addWidget(title_, 1);
    auto* closeButton = new QToolButton(panel_);
    closeButton->setText(QStringLiteral("✕"));
    closeButton->setAutoRaise(true);
    closeButton->setFixedSize(40, 40);
    connect(closeButton, &QToolButton::clicked, this, &DefaultModalBottomSheet::close);
    header->addWidget(closeButton);
    column->addLayout(header);
    content_ = options.builder ? options.builder() : new QWidget;
    content_->setParent(panel_);
    column->addWidget(content_, 1);
    window->installEventFilter(this);
    // Escape reaches the sheet wherever the keyboard is in its window.
    qApp->installEventFilter(this);
    layoutPanel();
}

// Deleted with its window while open: whoever awaits the sheet must still go on.
DefaultModalBottomSheet::~DefaultModalBottomSheet()
{
    qApp->removeEventFilter(this);
    if (!closed_) {
        closed_ = true;
        done_.complete();
    }
}

QCoro::Task<> DefaultModalBottomSheet::show(Options options)
{
    QWidget* window = options.context ? options.context->window() : nullptr;
    if (!window) {
        co_return;
    }
    auto* sheet = new DefaultModalBottomSheet(std::move(options), window);
    const SharedFuture<void> closed = sheet->closedFuture();
    sheet->QWidget::show();
    sheet->raise();
    // Content that took the focus on showing (a search field) keeps it.
    if (!sheet->isAncestorOf(window->focusWidget())) {
        sheet->setFocus(Qt::PopupFocusReason);
    }
    co_await closed;
}

DefaultModalBottomSheet* DefaultModalBottomSheet::openOver(const QWidget* widget)
{
    if (!widget || !widget->window()) {
        return nullptr;
    }
    const auto sheets = widget->window()->findChildren<DefaultModalBottomSheet*>(Qt::FindDirectChildrenOnly);
    for (auto it = sheets.crbegin(); it != sheets.crend(); ++it) {
        if (!(*it)->isClosed()) {
            return *it;
        }
    }
    return nullptr;
}

QString DefaultModalBottomSheet::title() const
{
    return title_->text();
}

void DefaultModalBottomSheet::close()
{
    if (closed_) {
        return;
    }
    closed_ = true;
    qApp->removeEventFilter(this);
    if (window_) {
        window_->removeEventFilter(this);
    }
    // Handed back before hiding: a hidden focus widget passes the focus on as if by Tab,
    // which would mark the window's close button.
    if (window_ && (hasFocus() || isAncestorOf(QApplication::focusWidget()))) {
        QWidget* back = previousFocus_ && previousFocus_->isVisible() && !isAncestorOf(previousFocus_)
                            ? previousFocus_.data()
                            : window_.data();
        back->setFocus(Qt::OtherFocusReason);
    }
    done_.complete();
    hide();
    deleteLater();
}

void DefaultModalBottomSheet::layoutPanel()
{
    if (!window_) {
        return;
    }
    setGeometry(window_->rect());
    const int height = qBound(1, int(window_->height() * heightFactor_), window_->height());
    panel_->setGeometry(0, window_->height() - height, window_->width(), height);
}

bool DefaultModalBottomSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::Resize) {
        layoutPanel();
    }
    // The keyboard may sit on the page below (focus taken while the window was hidden):
    // Escape still closes the topmost sheet, unless a dialog above it takes the key.
    if (event->type() == QEvent::KeyPress && dismissible_ && !closed_ && watched->isWidgetType() &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        const auto* target = static_cast<QWidget*>(watched);
        if (window_ && target->window() == window_ && openOver(window_) == this && !DesktopDialog::topmostOver(window_)) {
            close();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DefaultModalBottomSheet::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(0, 0, 0, 138));
    QPainterPath path;
    const QRectF panel = panel_->geometry();
    path.addRoundedRect(panel.adjusted(0, 0, 0, kCornerRadius), kCornerRadius, kCornerRadius);
    painter.fillPath(path, palette().window());
}

void DefaultModalBottomSheet::mousePressEvent(QMouseEvent* event)
{
    if (dismissible_ && !panel_->geometry().contains(event->position().toPoint())) {
        close();
        return;
    }
    event->accept();
}

void DefaultModalBottomSheet::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && dismissible_) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

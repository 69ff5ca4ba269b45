/*
 * Shows a modal layer as a child widget that covers its window, with a centred panel for title,
 * content and actions. open() installs event filters on the window and the application; from then
 * on eventFilter keeps the layer sized to the window and swallows input sent to widgets outside
 * the topmost dialog. close() undoes this, hands the keyboard back, completes the result and
 * schedules deletion. Stacked dialogs share no list: topmostOver finds the upper one from the
 * order of the window's children.
 */
#include "app/user_widget/desktop_dialog.h"

#include "app/generated/l10n.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/pc_dialog_styles.h"
#include "platform/page_navigator.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The dialog's surface: rounded, bordered, and it keeps its clicks from the barrier.
class DialogPanel : public QWidget {
public:
    // Only a reference to the theme is kept, so the object passed in has to outlive the panel's
    // painting; the dialog passes its own theme_.
    DialogPanel(const DialogTheme& theme, QWidget* parent) : QWidget(parent), theme_(theme)
    {
        setAttribute(Qt::WA_StyledBackground, false);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(theme_.borderColor, 1));
        painter.setBrush(theme_.background);
        painter.drawRoundedRect(box, theme_.cornerRadius, theme_.cornerRadius);
    }
    // An ignored press would travel on to the parent, the dialog's mousePressEvent.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }

private:
    const DialogTheme& theme_;
};

// Names the events that a dialog withholds from the window below. Types not listed here, such as
// mouse moves, paints and timers, pass through the filter.
bool isInputEvent(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}

} // namespace

// The theme is worked out once, here. Without a context there is no window either, and open() then
// returns without showing anything.
DesktopDialog::DesktopDialog(QWidget* context, const QString& title, QWidget* content)
    : QWidget(context ? context->window() : nullptr),
      theme_(PcDialogStyles::dialogTheme(DesktopTheme::of(context))),
      window_(context ? context->window() : nullptr)
{
    setObjectName(QStringLiteral("desktopDialog"));
    setProperty(PageNavigator::layerProperty, true);
    setFocusPolicy(Qt::StrongFocus);
    hide();

    panel_ = new DialogPanel(theme_, this);
    panel_->setObjectName(QStringLiteral("dialogPanel"));
    panelLayout_ = new QVBoxLayout(panel_);
    panelLayout_->setContentsMargins(0, 0, 0, 0);
    panelLayout_->setSpacing(0);

    title_ = new QLabel(title, panel_);
    title_->setObjectName(QStringLiteral("dialogTitle"));
    title_->setTextFormat(Qt::PlainText);
    title_->setWordWrap(true);
    title_->setFont(theme_.titleFont);
    title_->setStyleSheet(QStringLiteral("color: %1;").arg(DesktopTheme::css(theme_.titleColor)));
    title_->setContentsMargins(24, 24, 24, 0);
    panelLayout_->addWidget(title_);

    actionsLayout_ = new QHBoxLayout;
    actionsLayout_->setContentsMargins(theme_.actionsPadding);
    actionsLayout_->setSpacing(8);
    // The stretch comes before any button, so buttons appended by addAction are pushed to the
    // right.
    actionsLayout_->addStretch(1);
    panelLayout_->addLayout(actionsLayout_);

    if (content) {
        setContent(content);
    }
}

DesktopDialog::~DesktopDialog()
{
    qApp->removeEventFilter(this);
    // A dialog deleted without close(), for example together with its window, still completes its
    // result, with an invalid QVariant, so that nobody waits for it forever.
    if (!result_.isCompleted()) {
        result_.complete(QVariant());
    }
}

QString DesktopDialog::title() const
{
    return title_->text();
}

void DesktopDialog::setContent(QWidget* content)
{
    if (contentHolder_) {
        panelLayout_->removeWidget(contentHolder_);
        // The old content is a child of its holder and is deleted with it, so callers must not
        // keep using it. The deferred delete lets the content be replaced from one of its own
        // handlers.
        contentHolder_->deleteLater();
        contentHolder_ = nullptr;
    }
    content_ = content;
    if (content_) {
        // The holder gives every content the dialog's insets, scroll areas included.
        contentHolder_ = new QWidget(panel_);
        auto* holderLayout = new QVBoxLayout(contentHolder_);
        holderLayout->setContentsMargins(24, 16, 24, 24);
        holderLayout->addWidget(content_);
        // Index 1 lies between the title and the actions; the stretch of 1 gives the content any
        // spare height.
        panelLayout_->insertWidget(1, contentHolder_, 1);
    }
}

const S& DesktopDialog::textsAt(const QWidget* context)
{
    if (const S* scoped = S::maybeOf(context)) {
        return *scoped;
    }
    return S::current();
}

QLabel* DesktopDialog::createContentText(const QString& text) const
{
    // Rich text only for the line height; the text itself is escaped.
    QString html = text.toHtmlEscaped();
    // Has to follow the escaping, which would otherwise turn the inserted line breaks into visible
    // text.
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("dialogContent"));
    label->setTextFormat(Qt::RichText);
    // The line height is a factor of the font's pixel size: 1.5 at 14 px gives 21 px. pixelSize()
    // is -1 for a font sized in points, so the content font needs a pixel size. The text is
    // inserted last, so a percent sign followed by a digit in it is not taken for a placeholder.
    label->setText(QStringLiteral("<div style=\"line-height:%1px;\">%2</div>")
                       .arg(qRound(theme_.contentLineHeight * theme_.contentFont.pixelSize()))
                       .arg(html));
    label->setWordWrap(true);
    label->setFont(theme_.contentFont);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(DesktopTheme::css(theme_.contentColor)));
    // The label has no parent yet; it belongs to the caller until it is placed in a layout, for
    // example through setContent.
    return label;
}

QPushButton* DesktopDialog::addAction(const QString& text, std::function<void()> onPressed)
{
    auto* button = new QPushButton(text, panel_);
    button->setCursor(Qt::PointingHandCursor);
    const ColorScheme scheme = DesktopTheme::of(window_);
    const QColor primary = scheme.primary();
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; "
                                         "border-radius: 4px; padding: 8px 12px; font-size: 14px; font-weight: 600; }"
                                         "QPushButton:hover { background: %2; }"
                                         "QPushButton:focus { background: %3; }"
                                         "QPushButton:pressed { background: %3; }"
                                         "QPushButton:disabled { color: %4; }")
                              .arg(DesktopTheme::css(primary), DesktopTheme::css(DesktopTheme::withOpacity(primary, 0.08)),
                                   DesktopTheme::css(DesktopTheme::withOpacity(primary, 0.12)),
                                   DesktopTheme::css(DesktopTheme::withOpacity(scheme.onSurface(), 0.38))));
    // A click only runs the callback; the dialog stays open unless the callback calls close(). An
    // empty callback is allowed.
    connect(button, &QPushButton::clicked, this, [onPressed = std::move(onPressed)]() {
        if (onPressed) {
            onPressed();
        }
    });
    actionsLayout_->addWidget(button);
    actions_.append(button);
    return button;
}

void DesktopDialog::open()
{
    if (!window_ || closed_) {
        return;
    }
    // Only a focus in this window and outside the dialog is remembered, since anything else could
    // not be given back sensibly in close().
    if (QWidget* focus = QApplication::focusWidget(); focus && focus->window() == window_ && !isAncestorOf(focus)) {
        previousFocus_ = focus;
    }
    // The window's filter serves resizes; the application's sees input sent to any widget.
    window_->installEventFilter(this);
    qApp->installEventFilter(this);
    setGeometry(window_->rect());
    // Reads the dialog's own rect, so it has to follow setGeometry.
    layoutPanel();
    show();
    // Raising also moves the dialog to the end of the window's child list, the order topmostOver
    // relies on.
    raise();
    setFocus(Qt::OtherFocusReason);
}

void DesktopDialog::close(QVariant result)
{
    if (closed_) {
        return;
    }
    // Set before anything else, so a nested close() returns at once, and topmostOver and
    // eventFilter no longer count this dialog.
    closed_ = true;
    setProperty(PageNavigator::layerProperty, false);
    qApp->removeEventFilter(this);
    if (window_) {
        window_->removeEventFilter(this);
    }
    // The next dialog down, else where the keyboard was (a sheet under the dialog), else
    // the page gets the keyboard back; before hiding, since a hidden focus widget passes
    // the focus on as if by Tab.
    if (DesktopDialog* below = topmostOver(window_); below && below != this) {
        below->setFocus(Qt::OtherFocusReason);
    } else if (previousFocus_ && previousFocus_->isVisible() && !isAncestorOf(previousFocus_)) {
        previousFocus_->setFocus(Qt::OtherFocusReason);
    } else if (window_) {
        window_->setFocus(Qt::OtherFocusReason);
    }
    hide();
    // Listeners run after the focus has been handed back, so a dialog opened from a closed handler
    // keeps the keyboard it takes.
    result_.complete(result);
    emit closed(result);
    // Deletion is deferred because close() is often called from the dialog's own event handlers or
    // from a button's callback.
    deleteLater();
}

DesktopDialog* DesktopDialog::topmostOver(const QWidget* widget)
{
    const QWidget* window = widget ? widget->window() : nullptr;
    if (!window) {
        return nullptr;
    }
    const QObjectList& children = window->children();
    // Walks from the last child, the topmost in stacking order, to the first, and passes over
    // dialogs that are closed or hidden.
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        auto* dialog = qobject_cast<DesktopDialog*>(*it);
        if (dialog && !dialog->closed_ && dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

// Follows QObject parents, not window borders, so a popup whose parent chain leads to the dialog
// also counts as part of it.
bool DesktopDialog::belongsToDialog(const QObject* object) const
{
    for (const QObject* o = object; o; o = o->parent()) {
        if (o == this) {
            return true;
        }
    }
    return false;
}

bool DesktopDialog::event(QEvent* event)
{
    // Other events may delete the dialog (a deferred delete): only input is looked at.
    if (!isInputEvent(event->type())) {
        return QWidget::event(event);
    }
    const bool handled = QWidget::event(event);
    // An ignored input event goes next to the parent, the window.
    leaving_ = event->isAccepted() ? nullptr : event;
    return handled;
}

bool DesktopDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::Resize) {
        setGeometry(window_->rect());
        layoutPanel();
        // The window still has to handle its own resize.
        return false;
    }
    // Shortcuts of actions that live on the window below fire no more either.
    if (event->type() == QEvent::Shortcut && !closed_ && topmostOver(window_) == this) {
        if (auto* action = qobject_cast<QAction*>(watched)) {
            const QObjectList owners = action->associatedObjects();
            // A single owner below is enough: an action attached both to the dialog and to the
            // window is held back too.
            const bool below = std::any_of(owners.cbegin(), owners.cend(), [this](QObject* owner) {
                return owner->isWidgetType() && static_cast<QWidget*>(owner)->window() == window_ &&
                       !belongsToDialog(owner);
            });
            if (below) {
                event->accept();
                return true;
            }
        }
    }
    // Input meant for the window below the topmost dialog is held back. A key a field of
    // the dialog leaves unused (Shift, an arrow) goes on up to the window: it is judged by
    // where it was sent, not by the parents it passes.
    if (isInputEvent(event->type()) && watched->isWidgetType() && !closed_) {
        // The window's filters see it twice: this one on the window, and the application's.
        if (watched == window_ && event == leaving_) {
            return false;
        }
        leaving_ = nullptr;
        auto* target = static_cast<QWidget*>(watched);
        // Widgets of other top-level windows pass. A lower dialog in the same window does not
        // belong to the topmost one, so its input is held back as well.
        if (target->window() == window_ && topmostOver(window_) == this && !belongsToDialog(target)) {
            if (event->type() == QEvent::KeyPress) {
                // A key arriving below means the focus has strayed. This press is dropped, but the
                // next one reaches the dialog.
                setFocus(Qt::OtherFocusReason);
            }
            // Returning true alone does not stop an unaccepted key from being offered to the
            // target's parents.
            event->accept();
            return true;
        }
    }
    return false;
}

void DesktopDialog::layoutPanel()
{
    const QMargins inset = theme_.insetPadding;
    const QRect area = rect().marginsRemoved(inset);
    const int preferred = qMax(panelLayout_->sizeHint().width(), theme_.minWidth);
    // The theme's maximum and the free area win over its minimum. A preferred width of 600 with a
    // maximum of 560 and 500 px free gives 500.
    const int width = qMax(1, std::min({preferred, theme_.maxWidth, area.width()}));
    // Wrapped text grows taller as the panel gets narrower, so the height is asked for only once
    // the width is settled.
    const int wanted = panelLayout_->hasHeightForWidth() ? panelLayout_->totalHeightForWidth(width)
                                                         : panelLayout_->totalSizeHint().height();
    const int height = qMax(1, qMin(wanted, area.height()));
    panel_->setGeometry(QRect(area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 2, width,
                              height));
}

void DesktopDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), theme_.barrierColor);
    // A soft shadow under the panel: rings of falling strength out to the elevation.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF box = QRectF(panel_->geometry()).translated(0, theme_.elevation / 3);
    const int rings = static_cast<int>(theme_.elevation);
    // With an elevation of 4 the outermost ring gets 1/8 of the shadow's alpha and the innermost
    // 1/2; they overlap, so the shadow deepens towards the panel. An elevation below 1 draws no
    // ring and never reaches the division.
    for (int i = rings; i > 0; --i) {
        QColor ring = theme_.shadowColor;
        ring.setAlphaF(theme_.shadowColor.alphaF() * static_cast<float>(rings - i + 1) / static_cast<float>(rings) /
                       static_cast<float>(rings) * 2.0F);
        painter.setBrush(ring);
        painter.drawRoundedRect(box.adjusted(-i, -i, i, i), theme_.cornerRadius + i, theme_.cornerRadius + i);
    }
}

void DesktopDialog::mousePressEvent(QMouseEvent* event)
{
    // Accepted even when the barrier does not dismiss, so the press goes no further up to the
    // window.
    event->accept();
    if (barrierDismissible_ && event->button() == Qt::LeftButton && !panel_->geometry().contains(event->pos())) {
        close();
    }
}

void DesktopDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        if (barrierDismissible_) {
            close();
        }
        // Escape stops here even if the dialog must stay open; otherwise the window could act on
        // it. Other keys go to the base class, which may leave them unused.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Returns true even when no widget qualifies, because false would let Qt look for the next focus
// outside the dialog. The search follows the window's focus chain, skips foreign, hidden and
// disabled widgets, and ends after one full round at its starting point.
bool DesktopDialog::focusNextPrevChild(bool next)
{
    // Tab cycles inside the dialog.
    QWidget* start = focusWidget() && belongsToDialog(focusWidget()) ? focusWidget() : this;
    QWidget* candidate = start;
    do {
        candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
        if (candidate != this && belongsToDialog(candidate) && candidate->isVisibleTo(this) &&
            candidate->isEnabled() && (candidate->focusPolicy() & Qt::TabFocus)) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    } while (candidate != start && candidate != nullptr);
    return true;
}

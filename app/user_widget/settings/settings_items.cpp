/*
 * Builds the rows of a settings page and the card that stacks them, with colours looked up by role
 * name in the theme of the widget being drawn. The icon rows share one layout head and append
 * their control to it; a tap or toggle runs the callback the page supplied, and the result comes
 * back when the page builds the row again. GroupSettings puts each row in a slot that sets its
 * height and side margins, then watches the rows so that slots and dividers follow when one is
 * hidden. Palette changes refresh the stored fills and the secondary label inks.
 */
#include "app/user_widget/settings/settings_items.h"

#include "app/ui/app_page_background.h"
#include "app/user_widget/color_lerp.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/animation_controller.h"
#include "platform/cubic_bezier_curve.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Passes "onSurface" as the fallback role. The theme is looked up on every call, so code that
// calls this while painting follows a change of scheme without keeping a colour.
QColor role(const QWidget* widget, const char* name)
{
    return DesktopTheme::roleOr(DesktopTheme::of(widget), QLatin1String(name), QStringLiteral("onSurface"));
}

// Mixes top into base channel by channel. The alpha of top is ignored and that of base is kept, so
// a tint never changes how opaque a fill is. With red 1.0 under red 0.0 at opacity 0.12 the result
// is 0.88.
QColor over(QColor base, QColor top, double opacity)
{
    const double a = opacity;
    return QColor::fromRgbF(base.redF() * (1 - a) + top.redF() * a, base.greenF() * (1 - a) + top.greenF() * a,
                            base.blueF() * (1 - a) + top.blueF() * a, base.alphaF());
}

// The size is fixed even for a null icon, which leaves a blank square, so titles stay aligned
// between rows with and without an icon.
QLabel* iconLabel(const QIcon& icon, int size, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFixedSize(size, size);
    if (!icon.isNull()) {
        label->setPixmap(icon.pixmap(size, size));
    }
    return label;
}

// A one-line label cut with an ellipsis at its width.
class ElidedLabel : public QLabel {
public:
    // Keeps the whole text in full_, since the text QLabel holds is replaced by the cut one. A
    // later setText() from outside would last only until the next resize, which writes full_
    // again.
    ElidedLabel(const QString& text, int pixelSize, QWidget* parent) : QLabel(parent), full_(text)
    {
        QFont font = this->font();
        font.setPixelSize(pixelSize);
        setFont(font);
        setMinimumWidth(0);
        // Ignored drops the text width from the size hint. Otherwise a long title would force the
        // row wider instead of being cut.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setText(text);
    }
    const QString& fullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        // Cuts from full_ and not from text(), so a label that grows again gets its lost letters
        // back.
        QLabel::setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
        QLabel::resizeEvent(event);
    }

private:
    QString full_;
};

// Icon, 15 points of space and the title, taking the free width.
QHBoxLayout* rowHead(QWidget* row, const QIcon& icon, const QString& title)
{
    // The layout is installed on the row here and returned, so callers append their controls after
    // the title. The title's stretch of 1 pushes those controls to the right edge.
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(iconLabel(icon, 20, row));
    layout->addSpacing(15);
    auto* label = new ElidedLabel(title, 15, row);
    label->setObjectName(QStringLiteral("SettingsItemTitle"));
    layout->addWidget(label, 1);
    return layout;
}

} // namespace

// ---- switch -------------------------------------------------------------------------------

SettingsSwitch::SettingsSwitch(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

// Everything is derived from the 44 by 26 size. The body is inset by 1 to x 1..43 and a height of
// 24. On, the thumb is 24 - 8 = 16 wide and starts at 43 - 4 - 16 = 23; off, it is 24 - 12 = 12
// wide and starts at 1 + 6 = 7.
void SettingsSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool on = isChecked();
    QColor track = on ? role(this, "primary") : role(this, "surfaceContainerHighest");
    QColor thumb = on ? role(this, "onPrimary") : role(this, "outline");
    // Runs before the pen is chosen, so the outline of an off switch, which is drawn in the thumb
    // colour, fades together with it.
    if (!isEnabled() || locked_) {
        track = DesktopTheme::withOpacity(role(this, "onSurface"), on ? 0.12 : 0.08);
        thumb = DesktopTheme::withOpacity(role(this, "onSurface"), 0.38);
    }
    const QRectF body = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setPen(on ? Qt::NoPen : QPen(thumb, 1.5));
    painter.setBrush(track);
    painter.drawRoundedRect(body, body.height() / 2, body.height() / 2);
    const double diameter = on ? body.height() - 8 : body.height() - 12;
    const double x = on ? body.right() - 4 - diameter : body.left() + 6;
    painter.setPen(Qt::NoPen);
    painter.setBrush(thumb);
    painter.drawEllipse(QRectF(x, body.center().y() - diameter / 2, diameter, diameter));
}

// The widget stays enabled in Qt's sense, because a disabled widget gets no mouse events and onTap
// could not run. The checked state is left alone, and setChecked() from code still works while
// locked.
void SettingsSwitch::setLocked(bool locked, std::function<void()> onTap)
{
    locked_ = locked;
    onLockedTap_ = std::move(onTap);
    setCursor(locked ? Qt::ArrowCursor : Qt::PointingHandCursor);
    update();
}

void SettingsSwitch::mouseReleaseEvent(QMouseEvent* event)
{
    if (locked_) {
        // Let a page react to an attempt at an option that is not available yet.
        if (onLockedTap_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            onLockedTap_();
        }
        // The press went to QAbstractButton and may have set the down state. The base release that
        // would clear it is skipped, because it would also toggle the switch, so it is cleared
        // here.
        setDown(false);
        event->accept();
        return;
    }
    QAbstractButton::mouseReleaseEvent(event);
}

void SettingsSwitch::keyPressEvent(QKeyEvent* event)
{
    if (locked_) {
        // Ignoring the event passes the key to the parent. Since Space never puts the button down,
        // its release does not click it either.
        event->ignore();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

SwitchSettingsItem::SwitchSettingsItem(const QIcon& icon, const QString& title, bool value,
                                       std::function<void(bool)> onChanged, bool enabled,
                                       std::function<void()> onDisabledTap, QWidget* trailing, QWidget* parent)
    : QWidget(parent), switch_(new SettingsSwitch(this))
{
    setObjectName(QStringLiteral("SwitchSettingsItem"));
    QHBoxLayout* layout = rowHead(this, icon, title);
    if (trailing) {
        layout->addWidget(trailing);
    }
    // Set before the toggled connection below, so giving the row its first value does not report a
    // change to the page.
    switch_->setChecked(value);
    switch_->setLocked(!enabled, std::move(onDisabledTap));
    layout->addWidget(switch_);
    // Whether changes are reported is settled here, once. A row built disabled has no connection,
    // so unlocking its switch through toggle() would not bring onChanged back; the page builds a
    // new row instead.
    if (enabled) {
        connect(switch_, &QAbstractButton::toggled, this, [onChanged = std::move(onChanged)](bool on) {
            if (onChanged) {
                onChanged(on);
            }
        });
    }
}

// ---- selection ----------------------------------------------------------------------------

SelectionSettingsItem::SelectionSettingsItem(const QIcon& icon, const QString& title, const QString& selected,
                                             const QList<SelectMenuItem<QString>>& items,
                                             std::function<void(QString)> onChanged, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("SelectionSettingsItem"));
    QHBoxLayout* layout = rowHead(this, icon, title);
    layout->addSpacing(12);
    // Makes the closed control for one choice; no choice gives an empty label. It uses this row
    // only to look up theme colours, so it can run while menu_ is still being constructed.
    const auto closed = [this](const std::optional<QString>& shown) -> QWidget* {
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("SelectionSettingsBox"));
        box->setMinimumHeight(32);
        // The selector names the box, so the border is not inherited by the label and chevron
        // inside it.
        box->setStyleSheet(QStringLiteral("#SelectionSettingsBox { border: 1px solid %1; border-radius: 4px; }")
                               .arg(DesktopTheme::css(role(this, "outlineVariant"))));
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(10, 4, 8, 4);
        row->setSpacing(4);
        auto* label = new ElidedLabel(shown.value_or(QString()), 14, box);
        label->setObjectName(QStringLiteral("SelectionSettingsValue"));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The label gives up its width to the title otherwise, and the box shows nothing.
        label->setMinimumWidth(std::min(label->fontMetrics().horizontalAdvance(label->fullText()) + 2, 160));
        row->addWidget(label, 1);
        auto* chevron = new QLabel(QStringLiteral("⌃⌄"), box);
        QFont font = chevron->font();
        font.setPixelSize(10);
        chevron->setFont(font);
        chevron->setStyleSheet(QStringLiteral("color: %1;").arg(DesktopTheme::css(role(this, "onSurfaceVariant"))));
        row->addWidget(chevron);
        return box;
    };
    SelectMenuCore::Options options;
    options.hideWhileOpen = true;
    options.overlap = true;
    options.forceDown = false;
    menu_ = new SelectMenu<QString>(closed, items, selected, std::move(onChanged), options, this);
    // Its own height, centred: stretched to a tall row the box looked like a second row.
    layout->addWidget(menu_, 0, Qt::AlignVCenter);
}

QString SelectionSettingsItem::shownTitle() const
{
    // ElidedLabel declares no meta object of its own, so the search goes by QLabel and name. The
    // cast below holds only while this object name is given to nothing but an ElidedLabel. Reading
    // fullText() returns the title uncut, even when the box shows an ellipsis.
    const auto* label = menu_->closedControl()->findChild<QLabel*>(QStringLiteral("SelectionSettingsValue"));
    return label ? static_cast<const ElidedLabel*>(label)->fullText() : QString();
}

void SelectionSettingsItem::resizeEvent(QResizeEvent* event)
{
    // At most half of what the row leaves after the gap.
    menu_->setMaximumWidth(std::max(0, (width() - 12) / 2));
    QWidget::resizeEvent(event);
}

// ---- number -------------------------------------------------------------------------------

NumberSettingsItem::NumberSettingsItem(const QIcon& icon, const QString& title, const QString& value,
                                       std::function<void()> onIncrease, std::function<void()> onDecrease,
                                       QWidget* parent)
    : QWidget(parent), minus_(new QToolButton(this)), plus_(new QToolButton(this)), value_(new QLabel(value, this))
{
    setObjectName(QStringLiteral("NumberSettingsItem"));
    QHBoxLayout* layout = rowHead(this, icon, title);
    layout->addSpacing(12);
    // Shared by both buttons so they stay the same size and the value between them stays centred.
    const auto button = [](QToolButton* b, const QString& glyph, const QString& tip) {
        b->setText(glyph);
        b->setToolTip(tip);
        b->setAutoRaise(true);
        b->setFixedSize(32, 32);
        b->setIconSize(QSize(16, 16));
    };
    button(minus_, QStringLiteral("−"), QStringLiteral("Reduce"));
    button(plus_, QStringLiteral("+"), QStringLiteral("Increase"));
    value_->setFixedSize(52, 30);
    value_->setAlignment(Qt::AlignCenter);
    value_->setObjectName(QStringLiteral("NumberSettingsValue"));
    value_->setStyleSheet(QStringLiteral("#NumberSettingsValue { border: 1px solid %1; border-radius: 4px; }")
                              .arg(DesktopTheme::css(role(this, "outlineVariant"))));
    layout->addWidget(minus_);
    layout->addWidget(value_);
    layout->addWidget(plus_);
    // A click only calls the page. The value label is not touched here, so it keeps the old number
    // until the page sets it or rebuilds the row.
    connect(minus_, &QToolButton::clicked, this, [onDecrease = std::move(onDecrease)] {
        if (onDecrease) {
            onDecrease();
        }
    });
    connect(plus_, &QToolButton::clicked, this, [onIncrease = std::move(onIncrease)] {
        if (onIncrease) {
            onIncrease();
        }
    });
}

// Both bounds are allowed values. With current 10, delta 1 and the range 1 to 10, next is 11, so
// the toast shows "1~10" after the title and store is not called. The store function must be set,
// since calling an empty std::function throws.
void NumberSettingsItem::step(const QString& title, int current, int delta, int minimum, int maximum,
                              const std::function<void(int)>& store)
{
    const int next = current + delta;
    if (next < minimum || next > maximum) {
        showDefaultToast(QStringLiteral("%1: %2~%3").arg(title).arg(minimum).arg(maximum));
        return;
    }
    store(next);
}

// ---- default row --------------------------------------------------------------------------

DefaultSettingsItem::DefaultSettingsItem(Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), fade_(new AnimationController(std::chrono::milliseconds(160), nullptr, this))
{
    setObjectName(QStringLiteral("DefaultSettingsItem"));
    // Whether onTap is set decides if the row is interactive at all: hover, keyboard focus,
    // cursor, accessible description and the default chevron all depend on it.
    setAttribute(Qt::WA_Hover, bool(options_.onTap));
    setFocusPolicy(options_.onTap ? Qt::StrongFocus : Qt::NoFocus);
    if (options_.onTap) {
        setCursor(Qt::PointingHandCursor);
        setAccessibleDescription(QStringLiteral("button"));
    }
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(options_.padding);
    layout->setSpacing(0);
    QIcon icon = options_.icon;
    if (!options_.imagePath.isEmpty()) {
        // The image takes the icon's place even if it fails to load: a null pixmap gives a null
        // icon, and iconLabel leaves the square blank. Scaling keeps the aspect ratio, so a 40 by
        // 20 image becomes 20 by 10.
        icon = QIcon(QPixmap(options_.imagePath).scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    auto* iconBox = new QWidget(this);
    iconBox->setFixedSize(24, 24);
    auto* iconInBox = iconLabel(icon, 20, iconBox);
    // The box has no layout, so the 20 point icon is centred in its 24 points by hand, with (24 -
    // 20) / 2 = 2 on each side.
    iconInBox->move(2, 2);
    layout->addWidget(iconBox);
    layout->addSpacing(12);
    if (options_.twoLine) {
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        // The stretches above and below keep the two lines together in the middle of the row. An
        // empty subtitle adds no second line, so the title is centred alone.
        texts->addStretch(1);
        texts->addWidget(new ElidedLabel(options_.title, 15, this));
        if (options_.subtitle && !options_.subtitle->isEmpty()) {
            auto* second = new ElidedLabel(*options_.subtitle, 13, this);
            variantLabels_.append(second);
            texts->addWidget(second);
        }
        texts->addStretch(1);
        layout->addLayout(texts, 1);
    } else {
        // Title and value both have stretch 1, so they share the free width equally and each is
        // cut within its half. Here even an empty subtitle takes its half, unlike in the two-line
        // form.
        layout->addWidget(new ElidedLabel(options_.title, 15, this), 1);
        if (options_.subtitle) {
            layout->addSpacing(12);
            auto* value = new ElidedLabel(*options_.subtitle, 13, this);
            value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            variantLabels_.append(value);
            layout->addWidget(value, 1);
        }
    }
    // A trailing widget takes the place of the chevron, so hasChevron() is true only for a
    // tappable row without one.
    if (options_.trailing) {
        layout->addSpacing(8);
        options_.trailing->setParent(this);
        layout->addWidget(options_.trailing);
    } else if (options_.onTap) {
        layout->addSpacing(8);
        auto* chevron = new QLabel(QStringLiteral("›"), this);
        QFont font = chevron->font();
        font.setPixelSize(16);
        chevron->setFont(font);
        variantLabels_.append(chevron);
        chevron_ = chevron;
        layout->addWidget(chevron);
    }
    if (options_.selected) {
        // Appended to what was set above, so a tappable selected row is described as "button
        // selected".
        setAccessibleDescription(accessibleDescription() + QStringLiteral(" selected"));
    }
    // Must follow the layout code, because the labels to colour are collected in variantLabels_
    // while it runs.
    applyVariantInk();
    connect(fade_, &AnimationController::valueChanged, this, [this](double) { update(); });
    // Both ends start equal, so the first paint shows the resting fill with no fade from an unset
    // colour.
    to_ = from_ = targetBackground();
    fade_->setValue(1.0);
}

void DefaultSettingsItem::applyVariantInk()
{
    const QString css = QStringLiteral("color: %1;").arg(DesktopTheme::css(role(this, "onSurfaceVariant")));
    for (QWidget* label : variantLabels_) {
        // Setting a style sheet makes Qt polish the label again even when the text is the same, so
        // an unchanged one is skipped.
        if (label->styleSheet() != css) {
            label->setStyleSheet(css);
        }
    }
}

// The layers go on in a fixed order: selection, then hover, then the page background. A surface
// channel of 1.0 with black tints becomes 0.88 when selected and 0.88 * 0.94 = 0.827 when also
// hovered.
QColor DefaultSettingsItem::targetBackground() const
{
    QColor color = role(this, "surfaceContainerLow");
    if (options_.selected) {
        color = over(color, role(this, "primary"), 0.12);
    }
    if (hovered_) {
        color = over(color, role(this, "onSurface"), 0.06);
    }
    if (options_.pageBackground) {
        // Selection outranks hover: a row that is both passes 0.75, a hovered one 0.5 and an idle
        // one 0.0.
        const double opacity = options_.selected ? 0.75 : hovered_ ? 0.5 : 0.0;
        color = AppPageBackground::surfaceColor(this, color, opacity);
    }
    return color;
}

// Starts a fade from the colour on screen, so a pointer that leaves halfway turns the fill back
// without a jump. The order matters: from_ needs the old to_ and the old progress, so both are
// read before to_ is replaced and the animation restarts. Callers change hovered_ first, since the
// new target depends on it.
void DefaultSettingsItem::restyle()
{
    const double t = Curves::easeOutCubic(std::clamp(fade_->value(), 0.0, 1.0));
    from_ = lerpColor(from_, to_, t);
    to_ = targetBackground();
    fade_->forward(0.0);
}

void DefaultSettingsItem::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Must use the same easing as restyle(), which recomputes this colour to find where an
    // interrupted fade stands.
    const double t = Curves::easeOutCubic(std::clamp(fade_->value(), 0.0, 1.0));
    const QColor fill = lerpColor(from_, to_, t);
    QPainterPath path;
    // The half-point inset puts the one-point focus outline on pixel centres and keeps it inside
    // the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    painter.fillPath(path, fill);
    if (focused_) {
        painter.setPen(QPen(role(this, "primary"), 1));
        painter.drawPath(path);
    }
}

void DefaultSettingsItem::changeEvent(QEvent* event)
{
    // Placed in the page, or the app switched between light and dark: its fill follows.
    if (event->type() == QEvent::PaletteChange) {
        // Jumps to the end instead of fading, because a running fade would mix colours of the old
        // scheme into the new one. With both ends equal, a later restyle() also starts from the
        // new scheme.
        fade_->setValue(1.0);
        from_ = to_ = targetBackground();
        applyVariantInk();
        update();
    }
    QWidget::changeEvent(event);
}

void DefaultSettingsItem::enterEvent(QEnterEvent* event)
{
    // Rows without an action never set hovered_, so they keep their resting fill under the
    // pointer.
    if (options_.onTap) {
        hovered_ = true;
        restyle();
    }
    QWidget::enterEvent(event);
}

void DefaultSettingsItem::leaveEvent(QEvent* event)
{
    if (options_.onTap) {
        hovered_ = false;
        restyle();
    }
    QWidget::leaveEvent(event);
}

void DefaultSettingsItem::focusInEvent(QFocusEvent* event)
{
    // Focus adds only the outline in paintEvent, not a new fill, so a plain repaint is enough and
    // no fade starts.
    focused_ = true;
    update();
    QWidget::focusInEvent(event);
}

void DefaultSettingsItem::focusOutEvent(QFocusEvent* event)
{
    focused_ = false;
    update();
    QWidget::focusOutEvent(event);
}

void DefaultSettingsItem::mousePressEvent(QMouseEvent* event)
{
    if (options_.onTap) {
        // Accepting the press makes this row receive the matching release. A press left to QWidget
        // would be ignored and go on to the parent.
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void DefaultSettingsItem::mouseReleaseEvent(QMouseEvent* event)
{
    // The tap counts on release and only inside the row, so dragging off before letting go cancels
    // it. Other buttons do nothing here, although their press was accepted.
    if (options_.onTap && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        options_.onTap();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void DefaultSettingsItem::keyPressEvent(QKeyEvent* event)
{
    // Gives the focused row the same action as a click. Other keys go on to QWidget, so Tab and
    // the page's own keys keep working.
    if (options_.onTap && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return)) {
        options_.onTap();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- full width ---------------------------------------------------------------------------

FullWidthSettingsItem::FullWidthSettingsItem(QWidget* child, bool naturalHeight, QWidget* parent)
    : QWidget(parent), child_(child), naturalHeight_(naturalHeight)
{
    setObjectName(QStringLiteral("FullWidthSettingsItem"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // A null child is allowed and leaves the row empty. The layout makes the child part of this
    // row, so it is destroyed with it.
    if (child_) {
        layout->addWidget(child_);
    }
}

// ---- group --------------------------------------------------------------------------------

namespace {

// The card behind the rows, with its dividers.
class GroupCard : public QWidget {
public:
    GroupCard(bool compact, QWidget* parent) : QWidget(parent), compact_(compact) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        // A compact group has no card: its rows lie directly on the page, with neither fill nor
        // outline.
        if (compact_) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor line = DesktopTheme::withOpacity(role(this, "outlineVariant"), 0.55);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        painter.fillPath(path, role(this, "surfaceContainerLow"));
        // The clip keeps divider lines inside the rounded corners. It is lifted before the outline
        // is drawn, since half of that stroke lies outside the path and would be cut off.
        painter.setClipPath(path);
        // The dividers are empty widgets that only reserve a place in the layout. The card finds
        // them by object name among its direct children and paints the lines, so the name set in
        // GroupSettings must match.
        for (QWidget* child : findChildren<QWidget*>(QStringLiteral("GroupSettingsDivider"), Qt::FindDirectChildrenOnly)) {
            painter.fillRect(child->geometry(), line);
        }
        painter.setClipping(false);
        painter.setPen(QPen(line, 1));
        painter.drawPath(path);
    }

private:
    bool compact_;
};

} // namespace

GroupSettings::GroupSettings(Options options, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("GroupSettings"));
    const bool compact = options.compact;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(options.padding);
    column->setSpacing(0);
    column->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    const bool titled = !options.title.isEmpty();
    const bool footed = !options.footer.isEmpty();
    if (titled) {
        title_ = new QLabel(options.title, this);
        QFont font = title_->font();
        font.setPixelSize(13);
        font.setBold(true);
        title_->setFont(font);
        title_->setContentsMargins(compact ? 12 : 4, 0, 0, 0);
        column->addWidget(title_);
        column->addSpacing(8);
    }
    auto* card = new GroupCard(compact, this);
    container_ = card;
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (qsizetype i = 0; i < options.rows.size(); ++i) {
        QWidget* row = options.rows[i];
        const auto* full = qobject_cast<FullWidthSettingsItem*>(row);
        // These two row types reach the card's edges; DefaultSettingsItem brings its own padding,
        // which lets its hover fill cover the full width. Other rows get 16 points on each side
        // from the slot.
        const bool spans = full || qobject_cast<DefaultSettingsItem*>(row);
        auto* slot = new QWidget(card);
        auto* slotLayout = new QHBoxLayout(slot);
        slotLayout->setContentsMargins(spans ? 0 : 16, 0, spans ? 0 : 16, 0);
        slotLayout->addWidget(row);
        // Every slot is 60 high, or 48 when compact, except for a full-width row that asks for its
        // natural height.
        if (!(full && full->naturalHeight())) {
            slot->setFixedHeight(rowHeight(compact));
        }
        rows->addWidget(slot);
        QWidget* divider = nullptr;
        // Lines go between rows only, so three rows get two. dividers_ counts the ones created,
        // and hiding a row later does not lower it.
        if (!compact && i + 1 < options.rows.size()) {
            divider = new QWidget(card);
            divider->setObjectName(QStringLiteral("GroupSettingsDivider"));
            divider->setFixedHeight(1);
            auto* dividerSlot = new QHBoxLayout;
            dividerSlot->setContentsMargins(16, 0, 16, 0);
            dividerSlot->addWidget(divider);
            rows->addLayout(dividerSlot);
            ++dividers_;
        }
        slots_.append({row, slot, divider});
        row->installEventFilter(this);
    }
    // A row may have been hidden before it was handed over, when no filter was watching, so the
    // first pass is made by hand.
    followHiddenRows();
    column->addWidget(card);
    if (footed) {
        column->addSpacing(8);
        footer_ = new QLabel(options.footer, this);
        QFont font = footer_->font();
        font.setPixelSize(12);
        footer_->setFont(font);
        footer_->setWordWrap(true);
        footer_->setContentsMargins(compact ? 12 : 16, 0, compact ? 12 : 16, 0);
        column->addWidget(footer_);
    }
    // Below the card, or below the footer when there is one.
    column->addSpacing(compact ? 16 : 24);
    applyVariantInk();
}

void GroupSettings::applyVariantInk()
{
    const QString css = QStringLiteral("color: %1;").arg(DesktopTheme::css(role(this, "onSurfaceVariant")));
    for (QLabel* label : {title_, footer_}) {
        // Either label is null when its text was empty, so each is checked before use.
        if (label && label->styleSheet() != css) {
            label->setStyleSheet(css);
        }
    }
}

void GroupSettings::changeEvent(QEvent* event)
{
    // Placed in a page, or the app switched between light and dark.
    if (event->type() == QEvent::PaletteChange) {
        applyVariantInk();
    }
    QWidget::changeEvent(event);
}

bool GroupSettings::eventFilter(QObject* watched, QEvent* event)
{
    // These two events are sent when a row itself is hidden or shown, not when a parent is.
    // Changing the slots' visibility therefore does not call back into this filter. The event is
    // passed on, not consumed.
    if (event->type() == QEvent::HideToParent || event->type() == QEvent::ShowToParent) {
        followHiddenRows();
    }
    return QWidget::eventFilter(watched, event);
}

void GroupSettings::followHiddenRows()
{
    // A row its owner hides takes its place and the line under it along; the last shown
    // row has no line.
    int lastShown = -1;
    for (int i = 0; i < slots_.size(); ++i) {
        // isHidden() asks for the row's own state. isVisible() would also be false while the slot
        // or page is hidden, and a slot could then never return. A row deleted elsewhere reads as
        // null and counts as hidden.
        if (slots_[i].row && !slots_[i].row->isHidden()) {
            lastShown = i;
        }
    }
    for (int i = 0; i < slots_.size(); ++i) {
        const bool shown = slots_[i].row && !slots_[i].row->isHidden();
        slots_[i].slot->setVisible(shown);
        if (slots_[i].divider) {
            // With rows A, B and C and C hidden, lastShown is 1: A keeps its line because 0 < 1,
            // and B loses its line because 1 is not less than 1. With all hidden it stays -1 and
            // nothing is shown.
            slots_[i].divider->setVisible(shown && i < lastShown);
        }
    }
}

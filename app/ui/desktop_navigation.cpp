/*
 * Builds the navigation rail and its entries, and keeps the widgets matched to the inputs given to
 * DesktopNavigation::setInputs. That call reuses items by index or key, refills the layouts, and
 * hands each shown item its colours before its content and selection. An item turns its selection,
 * hover and keyboard focus flags into a target look; an animation then blends from the look on
 * screen to that target while paintEvent draws the blend. Clicks travel back through callbacks
 * copied from the inputs. Labels keep their full text and cut it again when they are resized.
 */
#include "app/ui/desktop_navigation.h"

#include "app/user_widget/color_lerp.h"
#include "app/user_widget/icon_tint.h"
#include "platform/animation_controller.h"
#include "platform/cubic_bezier_curve.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace detail {

namespace {

using Curves::easeOutCubic;
constexpr int iconSlot = 24;
constexpr int glyphSize = 21;

// `top` at `alpha` composited over the opaque `bottom`.
QColor blendOver(QColor top, double alpha, QColor bottom)
{
    // The lerp runs from bottom to top: at alpha 0.12 a channel of 200 over one of 100 gives 112,
    // while swapped arguments would give 188.
    return lerpColor(bottom, top, alpha);
}

QColor withOpacity(QColor color, double opacity)
{
    // Scales the alpha the colour already has instead of replacing it: 0.5 at opacity 0.5 becomes
    // 0.25.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

QWidget* makeLine(QWidget* parent)
{
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    // paintLine only changes the palette's Window colour; auto-fill is what makes the widget draw
    // it.
    line->setAutoFillBackground(true);
    return line;
}

QWidget* makeGap(int height, QWidget* parent)
{
    auto* gap = new QWidget(parent);
    gap->setFixedHeight(height);
    return gap;
}

void paintLine(QWidget* line, QColor color)
{
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, color);
    line->setPalette(palette);
}

void clearLayout(QLayout* layout)
{
    // takeAt hands over ownership of the layout item, so it is deleted here. The widget it held is
    // not deleted and keeps its parent, which lets setInputs add the same widgets again.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item;
    }
}

// Rail items are buttons that report whether they are the selected entry.
class RailItemAccessible : public QAccessibleWidget {
public:
    explicit RailItemAccessible(DesktopRailItem* item) : QAccessibleWidget(item, QAccessible::Button) {}
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        // Read from the item on each query, so an item must update its own flag before it
        // announces a change. The cast holds because the constructor takes only a DesktopRailItem.
        state.selected = static_cast<DesktopRailItem*>(widget())->isItemSelected();
        return state;
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            return widget()->accessibleName();
        }
        return QAccessibleWidget::text(t);
    }
};

// The strings must equal the meta-object class names, namespace included, so renaming a class or
// the namespace means changing them too. A null result leaves the object to Qt's other lookups. A
// new direct subclass of DesktopRailItem needs its own entry here to report its selection.
QAccessibleInterface* railAccessible(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType()) {
        return nullptr;
    }
    if (className == QLatin1String("detail::DesktopNavigationSectionHeader")) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Heading);
    }
    if (className == QLatin1String("detail::DesktopNavigationItem") ||
        className == QLatin1String("detail::DesktopLibrarySourceItem")) {
        return new RailItemAccessible(static_cast<DesktopRailItem*>(object));
    }
    return nullptr;
}

void installRailAccessibility()
{
    // The initialiser of a function static runs on the first call only, so creating many items
    // registers the factory once. Item and header constructors both call this, so either kind may
    // be created first.
    static const bool installed = [] {
        QAccessible::installFactory(railAccessible);
        return true;
    }();
    (void)installed;
}

} // namespace

// ---- items

DesktopRailItem::DesktopRailItem(QWidget* parent)
    : QAbstractButton(parent), blend_(std::make_unique<AnimationController>(std::chrono::milliseconds(animationMs)))
{
    installRailAccessibility();
    setCursor(Qt::PointingHandCursor);
    // Tab can reach the item, but a click does not move the focus to it.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    setFixedHeight(itemHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A value of 1.0 means the item rests on to_; retarget starts again from 0.
    blend_->setValue(1.0);
    connect(blend_.get(), &AnimationController::valueChanged, this, qOverload<>(&QWidget::update));
}

DesktopRailItem::~DesktopRailItem() = default;

QSize DesktopRailItem::sizeHint() const
{
    return QSize(120, itemHeight);
}

QSize DesktopRailItem::minimumSizeHint() const
{
    // 14 + 24 + 12 = 50 px: inset, icon slot and margin. No width is reserved for the label, which
    // is cut to whatever remains.
    return QSize(14 + iconSlot + 12, itemHeight);
}

void DesktopRailItem::setContent(QString label, QIcon icon, QString assetImagePath)
{
    label_ = std::move(label);
    icon_ = std::move(icon);
    assetImagePath_ = std::move(assetImagePath);
    setText(label_);
    setAccessibleName(label_);
    update();
}

void DesktopRailItem::setSelectedState(bool selected)
{
    if (selected_ != selected) {
        selected_ = selected;
        // In this event the state marks which flags changed, not their new values, so selected is
        // true for a deselection as well. The new value comes from isItemSelected, which is why
        // selected_ is assigned first.
        QAccessible::State changed;
        changed.selected = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
    retarget();
}

// The first call has no earlier look to blend from, so both ends are set to the target and the
// item appears settled. Later calls blend to the new colours. Until the first call, retarget does
// nothing, though the flags are still recorded.
void DesktopRailItem::setLookContext(const ColorScheme& scheme, bool backgroundActive)
{
    const bool first = !lookKnown_;
    scheme_ = scheme;
    backgroundActive_ = backgroundActive;
    if (first) {
        lookKnown_ = true;
        from_ = to_ = targetLook();
        blend_->setValue(1.0);
        update();
        return;
    }
    retarget();
}

int DesktopRailItem::labelWeight() const
{
    return selected_ ? QFont::DemiBold : QFont::Medium;
}

// Depends only on the flags, the scheme and the item kind, never on the animation. Selection is
// tested before hover, so hovering a selected item changes nothing. The border is chosen
// separately and can accompany any of the cases.
RailItemLook DesktopRailItem::targetLook() const
{
    const QColor low = scheme_.role(QStringLiteral("surfaceContainerLow"));
    RailItemLook look;
    double fillOpacity = 1.0;
    if (selected_ && !isSourceItem()) {
        look.fill = scheme_.role(QStringLiteral("primaryContainer"));
        look.foreground = scheme_.role(QStringLiteral("onPrimaryContainer"));
        look.bar = 1.0;
        fillOpacity = backgroundActive_ ? 0.75 : 1.0;
    } else if (selected_) {
        // A selected source gets a tint of 12% primary mixed into the rail colour, and its bar
        // stays at 0. The mix is done first, so the opacity below applies to the finished colour.
        look.fill = blendOver(scheme_.primary(), 0.12, low);
        look.foreground = scheme_.primary();
        fillOpacity = backgroundActive_ ? 0.75 : 1.0;
    } else if (hovered_) {
        look.fill = scheme_.role(QStringLiteral("surfaceContainerHighest"));
        look.foreground = scheme_.role(QStringLiteral("onSurfaceVariant"));
        fillOpacity = backgroundActive_ ? 0.5 : 1.0;
    } else {
        look.fill = low;
        look.foreground = scheme_.role(QStringLiteral("onSurfaceVariant"));
        // With an active background an idle item has no fill at all, a hovered one is at 0.5 and a
        // selected one at 0.75; otherwise the fills keep their full opacity.
        fillOpacity = backgroundActive_ ? 0.0 : 1.0;
    }
    look.fill = withOpacity(look.fill, fillOpacity);
    look.border = keyboardFocused_ ? scheme_.primary() : QColor(0, 0, 0, 0);
    return look;
}

RailItemLook DesktopRailItem::currentLook() const
{
    // Easing is applied here, to the raw animation value, so the colours and the bar move in step.
    const double t = easeOutCubic(blend_->value());
    return {lerpColor(from_.fill, to_.fill, t), lerpColor(from_.foreground, to_.foreground, t), lerpColor(from_.border, to_.border, t),
            from_.bar + (to_.bar - from_.bar) * t};
}

void DesktopRailItem::retarget()
{
    if (!lookKnown_) {
        return;
    }
    const RailItemLook target = targetLook();
    // Compared with to_, the look being approached, and not with the one on screen. A repeated
    // call with the same result lets a running blend finish instead of restarting it.
    if (target.fill == to_.fill && target.foreground == to_.foreground && target.border == to_.border && target.bar == to_.bar) {
        return;
    }
    // currentLook reads from_, to_ and blend_, so it must be taken before any of them changes. If
    // a bar growing from 0 to 1 is interrupted at 0.6, the new blend runs from 0.6 to 0 without a
    // jump.
    from_ = currentLook();
    to_ = target;
    blend_->setValue(0.0);
    blend_->animateTo(1.0);
}

void DesktopRailItem::enterEvent(QEnterEvent* event)
{
    // The flag is set before retarget because targetLook reads it; the other event handlers keep
    // the same order.
    hovered_ = true;
    retarget();
    QAbstractButton::enterEvent(event);
}

void DesktopRailItem::leaveEvent(QEvent* event)
{
    hovered_ = false;
    retarget();
    QAbstractButton::leaveEvent(event);
}

void DesktopRailItem::focusInEvent(QFocusEvent* event)
{
    const Qt::FocusReason reason = event->reason();
    // Only focus gained by Tab, Backtab or a shortcut shows the border. Other reasons, such as the
    // window becoming active, leave it off.
    keyboardFocused_ = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
    retarget();
    QAbstractButton::focusInEvent(event);
}

void DesktopRailItem::focusOutEvent(QFocusEvent* event)
{
    keyboardFocused_ = false;
    retarget();
    QAbstractButton::focusOutEvent(event);
}

void DesktopRailItem::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const RailItemLook look = currentLook();
    // The half-pixel inset centres the 1 px border on pixel middles, so its outer half is not cut
    // off at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);

    QPainterPath shape;
    shape.addRoundedRect(box, 4, 4);
    painter.fillPath(shape, look.fill);
    if (look.border.alpha() > 0) {
        painter.setPen(QPen(look.border, 1));
        painter.drawPath(shape);
    }
    if (look.bar > 0.0) {
        // The bar grows from its middle as it fades in: at 0.5 it is 12 px high, starts at y = (48
        // - 12) / 2 = 18 and is drawn at half opacity.
        const double barHeight = 24.0 * look.bar;
        painter.fillRect(QRectF(0, (height() - barHeight) / 2.0, 3, barHeight), withOpacity(scheme_.primary(), look.bar));
    }

    const QRect slot(14, (height() - iconSlot) / 2, iconSlot, iconSlot);
    // Integer division places the 21 px glyph 1 px into the 24 px slot, so in a 48 px item the
    // slot starts at (14, 12) and the glyph at (15, 13).
    const QRect iconRect(slot.x() + (iconSlot - glyphSize) / 2, slot.y() + (iconSlot - glyphSize) / 2, glyphSize, glyphSize);
    // A set image path excludes the icon: if the picture cannot be loaded the slot stays empty.
    // The picture is not tinted.
    if (!assetImagePath_.isEmpty()) {
        const QPixmap picture(assetImagePath_);
        if (!picture.isNull()) {
            // Keeps the proportions inside the 21 px square and centres the result: an 84 x 42
            // picture becomes 21 x 10 and starts 5 px down.
            const QSize fitted = picture.size().scaled(iconRect.size(), Qt::KeepAspectRatio);
            const QRect target(iconRect.x() + (iconRect.width() - fitted.width()) / 2,
                               iconRect.y() + (iconRect.height() - fitted.height()) / 2, fitted.width(), fitted.height());
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawPixmap(target, picture);
        }
    } else {
        const QPixmap glyph = tintedIconPixmap(icon_, QSize(glyphSize, glyphSize), devicePixelRatioF(), look.foreground);
        if (!glyph.isNull()) {
            painter.drawPixmap(iconRect, glyph);
        }
    }

    QFont font = this->font();
    font.setPixelSize(14);
    font.setWeight(QFont::Weight(labelWeight()));
    painter.setFont(font);
    painter.setPen(look.foreground);
    // QRect::right() is the last pixel inside, 37 here, so the + 1 gives the slot's true edge at
    // 38 and the text starts at 51.
    const int textLeft = slot.right() + 1 + 13;
    // A 200 px item leaves 200 - 51 - 12 = 137 px for text. At the minimum width of 50 the sum is
    // -13, which the clamp turns into an empty rectangle.
    const QRect textRect(textLeft, 0, std::max(0, width() - textLeft - 12), height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetrics(font).elidedText(label_, Qt::ElideRight, textRect.width()));
}

DesktopNavigationItem::DesktopNavigationItem(int index, QWidget* parent) : DesktopRailItem(parent), index_(index) {}

void DesktopNavigationItem::setDestination(const DesktopShellDestination& destination, bool selected)
{
    // The icon switches at once on selection, while its tint blends with the other colours. The
    // empty path makes paintEvent use the icon.
    setContent(destination.label, selected ? destination.selectedIcon : destination.icon, QString());
    setSelectedState(selected);
}

DesktopLibrarySourceItem::DesktopLibrarySourceItem(QString key, QWidget* parent)
    : DesktopRailItem(parent), key_(std::move(key))
{
}

void DesktopLibrarySourceItem::setSource(const DesktopLibrarySource& source, bool selected)
{
    setContent(source.label, source.icon, source.assetImagePath);
    setSelectedState(selected);
}

DesktopNavigationSectionHeader::DesktopNavigationSectionHeader(QWidget* parent) : ElidedLabel(parent)
{
    installRailAccessibility();
    setFixedHeight(28);
    QFont font = this->font();
    font.setPixelSize(14);
    font.setBold(true);
    setFont(font);
}

void DesktopNavigationSectionHeader::setTitle(const QString& title, QColor color)
{
    // The accessible name holds the whole title even when the visible text is cut.
    setAccessibleName(title);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, color);
    setPalette(palette);
    setFullText(title);
}

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent)
{
    // An ignored horizontal hint lets the layout set the width freely, so the text set by elide
    // cannot push the layout and cause another resize.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text)
{
    fullText_ = text;
    elide();
}

QSize ElidedLabel::minimumSizeHint() const
{
    // QLabel would ask for the width of its current text; zero lets the label shrink below it,
    // while the height still follows the font.
    return QSize(0, QLabel::minimumSizeHint().height());
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide()
{
    // Always cuts from fullText_, not from the shown text, so a label that grows again recovers
    // the characters it had lost.
    setText(fontMetrics().elidedText(fullText_, Qt::ElideRight, std::max(0, width())));
}

// ---- rail

DesktopNavigation::DesktopNavigation(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 8, 14);
    column->setSpacing(0);

    auto* brand = new QWidget(this);
    brand->setFixedHeight(48);
    auto* brandRow = new QHBoxLayout(brand);
    brandRow->setContentsMargins(0, 0, 0, 0);
    brandRow->setSpacing(12);
    brandIcon_ = new QLabel(brand);
    brandIcon_->setFixedSize(38, 38);
    {
        QPixmap icon(QStringLiteral(":/assets/icon.png"));
        // 76 x 76 real pixels at ratio 2, so the painter below works in 38 x 38 logical units.
        QPixmap rounded(QSize(38, 38) * 2);
        rounded.setDevicePixelRatio(2);
        rounded.fill(Qt::transparent);
        if (!icon.isNull()) {
            QPainter painter(&rounded);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            QPainterPath clip;
            clip.addRoundedRect(QRectF(0, 0, 38, 38), 4, 4);
            painter.setClipPath(clip);
            // Covering: the icon's shorter side fills the square.
            const QSize covered = icon.size().scaled(QSize(38, 38), Qt::KeepAspectRatioByExpanding);
            // A 100 x 50 icon is scaled to 76 x 38 and drawn from x = -19; the clip path cuts the
            // overhang on both sides.
            painter.drawPixmap(QRectF((38 - covered.width()) / 2.0, (38 - covered.height()) / 2.0, covered.width(),
                                      covered.height()),
                               icon, icon.rect());
        }
        brandIcon_->setPixmap(rounded);
    }
    auto* shadow = new QGraphicsDropShadowEffect(brandIcon_);
    shadow->setOffset(0, 6);
    shadow->setBlurRadius(18);
    brandIcon_->setGraphicsEffect(shadow);
    brandTitle_ = new ElidedLabel(brand);
    brandTitle_->setFullText(QStringLiteral("Tarvo Reader"));
    QFont title = brandTitle_->font();
    title.setPixelSize(22);
    title.setBold(true);
    brandTitle_->setFont(title);
    brandRow->addWidget(brandIcon_, 0, Qt::AlignVCenter);
    brandRow->addWidget(brandTitle_, 1, Qt::AlignVCenter);
    column->addWidget(brand);

    column->addSpacing(14);
    topDivider_ = makeLine(this);
    column->addWidget(topDivider_);
    column->addSpacing(16);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The list follows the viewport's width, so long labels are elided; with the horizontal bar
    // off, nothing scrolls sideways.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget;
    listLayout_ = new QVBoxLayout(list);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(0);
    scroll_->setWidget(list);
    // The scroll area fills its widget with the window colour; the rail's own
    // surface-container-low shows through instead.
    list->setAutoFillBackground(false);
    column->addWidget(scroll_, 1);

    // The gap and the header are children of the list but enter its layout only when setInputs
    // shows a section.
    sectionGap_ = makeGap(20, list);
    header_ = new DesktopNavigationSectionHeader(list);

    footerLayout_ = new QVBoxLayout;
    footerLayout_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(footerLayout_);

    bottomDivider_ = makeLine(this);
    column->addWidget(bottomDivider_);
    bottomGap_ = makeGap(10, this);
    column->addWidget(bottomGap_);
    pinnedLayout_ = new QVBoxLayout;
    pinnedLayout_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(pinnedLayout_);
}

DesktopNavigation::~DesktopNavigation() = default;

// Finds or creates, so an index keeps one widget across calls. New items start as hidden children
// of the rail; setInputs moves them to their place and shows them.
DesktopNavigationItem* DesktopNavigation::destinationItem(int index)
{
    auto found = destinations_.find(index);
    if (found != destinations_.end()) {
        return found->second;
    }
    auto* item = new DesktopNavigationItem(index, this);
    destinations_.emplace(index, item);
    return item;
}

DesktopLibrarySourceItem* DesktopNavigation::sourceItem(const QString& key)
{
    auto found = sources_.find(key);
    if (found != sources_.end()) {
        return found->second;
    }
    auto* item = new DesktopLibrarySourceItem(key, this);
    sources_.emplace(key, item);
    return item;
}

// Applies a complete set of inputs and may be called repeatedly. The order matters: stale items
// are dropped, the layouts are emptied, then the list, the footer and the pinned item are filled
// in again.
void DesktopNavigation::setInputs(const DesktopAppShellInputs& inputs, bool backgroundActive)
{
    scheme_ = inputs.scheme;
    backgroundActive_ = backgroundActive;
    setFixedWidth(int(std::lround(inputs.navigationWidth)));

    QColor title = scheme_.onSurface();
    QPalette palette = brandTitle_->palette();
    palette.setColor(QPalette::WindowText, title);
    brandTitle_->setPalette(palette);
    if (auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(brandIcon_->graphicsEffect())) {
        shadow->setColor(withOpacity(scheme_.role(QStringLiteral("shadow")), 0.18));
    }
    const QColor line = withOpacity(scheme_.role(QStringLiteral("outlineVariant")), 0.7);
    paintLine(topDivider_, line);
    paintLine(bottomDivider_, line);

    const int count = int(inputs.destinations.size());
    // Items beyond the list are gone; the others keep their identity (and hover, focus).
    for (auto it = destinations_.begin(); it != destinations_.end();) {
        if (it->first >= count) {
            // Deletion waits for the event loop, because this may run inside a click callback of
            // the very item being removed. Its pointer in listed_ or pinned_ is cleared further
            // down.
            it->second->deleteLater();
            it = destinations_.erase(it);
        } else {
            ++it;
        }
    }
    std::map<QString, DesktopLibrarySourceItem*> keptSources;
    for (const DesktopLibrarySource& source : inputs.librarySources) {
        // sourceItem also adds missing keys to sources_, so after this loop each key in the inputs
        // has an item and the lookup by at() below finds it.
        keptSources.emplace(source.key, sourceItem(source.key));
    }
    for (auto& [key, item] : sources_) {
        if (!keptSources.count(key)) {
            item->deleteLater();
        }
    }
    sources_ = std::move(keptSources);

    // Removes the old stretch as well as the widgets' entries; the widgets themselves stay alive
    // for reuse.
    clearLayout(listLayout_);
    clearLayout(pinnedLayout_);
    listed_.clear();
    listedSources_.clear();
    pinned_ = nullptr;

    QWidget* list = scroll_->widget();
    const auto wire = [&](DesktopNavigationItem* item, int index) {
        // Drops the connection made by the previous call; without this, one click would run the
        // old callback as well as the new one.
        item->disconnect(this);
        // Colours come before the selection, so a new item first settles on its unselected look
        // and then blends to the selected one if it is chosen.
        item->setLookContext(scheme_, backgroundActive_);
        item->setDestination(inputs.destinations[size_t(index)], inputs.selectedIndex == index);
        // The callback and the index are copied into the connection, since a click can come long
        // after `inputs` is gone.
        connect(item, &QAbstractButton::clicked, this, [callback = inputs.onDestinationSelected, index] {
            if (callback) {
                callback(index);
            }
        });
    };
    // Stops one short of the end, because the last destination is pinned below: with four, 0 to 2
    // go in the list and 3 is pinned. A single destination leaves this loop empty.
    for (int i = 0; i + 1 < count; ++i) {
        DesktopNavigationItem* item = destinationItem(i);
        wire(item, i);
        // A destination that was last may now belong in the list, so its parent is set each time.
        // Changing the parent hides a widget, hence the show() below.
        item->setParent(list);
        listLayout_->addWidget(item);
        item->show();
        listed_.push_back(item);
    }

    const bool section = count > 0 && !inputs.librarySources.empty();
    sectionGap_->setVisible(section);
    header_->setVisible(section);
    if (section) {
        listLayout_->addWidget(sectionGap_);
        // The heading repeats the label of destination 0, to which the sources belong; count > 0
        // guarantees that front() exists.
        header_->setTitle(inputs.destinations.front().label, scheme_.onSurface());
        listLayout_->addWidget(header_);
        for (const DesktopLibrarySource& source : inputs.librarySources) {
            DesktopLibrarySourceItem* item = sources_.at(source.key);
            item->disconnect(this);
            item->setLookContext(scheme_, backgroundActive_);
            // A source counts as selected only while destination 0 is, so both entries can be
            // highlighted together.
            item->setSource(source, inputs.selectedIndex == 0 && source.key == inputs.selectedLibrarySourceKey);
            connect(item, &QAbstractButton::clicked, this,
                    [callback = inputs.onLibrarySourceSelected, key = source.key] {
                        if (callback) {
                            callback(key);
                        }
                    });
            item->setParent(list);
            listLayout_->addWidget(item);
            item->show();
            listedSources_.push_back(item);
        }
    } else {
        // Reached with items only when sources are given without destinations; they are kept but
        // not shown.
        for (auto& [key, item] : sources_) {
            item->hide();
        }
    }
    // Takes up the spare height so that the entries stay at the top; it has to be added again
    // after each clearing.
    listLayout_->addStretch(1);

    // An unchanged footer is left alone, in its place and with its state. footer_ is a QPointer,
    // so a footer deleted elsewhere reads as null here.
    if (footer_ != inputs.navigationFooter) {
        if (footer_) {
            footerLayout_->removeWidget(footer_);
            // The old footer is hidden, not deleted, and remains a child of the rail until it is
            // given another parent.
            footer_->hide();
        }
        footer_ = inputs.navigationFooter;
        if (footer_) {
            footer_->setParent(this);
            footerLayout_->addWidget(footer_);
            footer_->show();
        }
    }

    bottomDivider_->setVisible(count > 0);
    bottomGap_->setVisible(count > 0);
    if (count > 0) {
        DesktopNavigationItem* item = destinationItem(count - 1);
        wire(item, count - 1);
        // Moves the item out of the scrolling list if it was there before, for instance when the
        // number of destinations shrinks.
        item->setParent(this);
        pinnedLayout_->addWidget(item);
        item->show();
        pinned_ = item;
    }
    update();
}

std::vector<DesktopNavigationItem*> DesktopNavigation::destinationItems() const
{
    // The pinned item comes last. Library sources, shown between the two groups, are reported only
    // by sourceItems.
    std::vector<DesktopNavigationItem*> items = listed_;
    if (pinned_) {
        items.push_back(pinned_);
    }
    return items;
}

std::vector<DesktopLibrarySourceItem*> DesktopNavigation::sourceItems() const
{
    return listedSources_;
}

void DesktopNavigation::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor fill = scheme_.role(QStringLiteral("surfaceContainerLow"));
    if (backgroundActive_) {
        // A fully transparent fill lets whatever lies behind the rail show through.
        fill.setAlphaF(0.0f);
    }
    painter.fillRect(rect(), fill);
}

} // namespace detail

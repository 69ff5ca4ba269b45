/*
 * Shows voices as collapsible groups, one for each language name, with custom-painted rows. The
 * list sorts voices into groups and keeps each group widget for as long as its name occurs; a
 * group passes its voices to a row model and creates the view over it when first opened. Row
 * heights come from one function, used both for the model's total and for the delegate's size
 * hint, so the view can be laid out at full height while the group's body clips it during the
 * animation. A tap travels from the view as a row number, becomes a voice in the group and ends in
 * the callback shared by all groups.
 */
#include "app/user_widget/read_widget/tts_voice_group_list.h"

#include "app/generated/l10n.h"
#include "app/ui/settings_icons.h"
#include "app/user_widget/desktop_glyph.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/icon_tint.h"
#include "platform/animation_controller.h"
#include "platform/cubic_bezier_curve.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QColor voiceRole(const QWidget* widget, const char* role, const char* fallback)
{
    return DesktopTheme::roleOr(DesktopTheme::of(widget), QString::fromLatin1(role), QString::fromLatin1(fallback));
}

} // namespace

namespace detail {

void TtsVoiceRowModel::setVoices(const QList<ReaderTtsVoice>& voices, const std::optional<QString>& selectedVoiceId,
                                 const std::optional<QString>& pendingVoiceId)
{
    // Rows count as unchanged when id, name and locale match in the same order; the four-iterator
    // form of std::equal also covers lists of different length. A change of selection then only
    // repaints, whereas a model reset would drop the view's current row and with it the keyboard
    // position.
    const bool sameRows = std::equal(voices.begin(), voices.end(), voices_.begin(), voices_.end(),
                                     [](const ReaderTtsVoice& a, const ReaderTtsVoice& b) {
                                         return a.id == b.id && a.name == b.name && a.locale == b.locale;
                                     });
    if (sameRows) {
        const bool marksMoved = selected_ != selectedVoiceId || pending_ != pendingVoiceId;
        selected_ = selectedVoiceId;
        pending_ = pendingVoiceId;
        // An empty list has no first or last index to report.
        if (marksMoved && !voices_.isEmpty()) {
            emit dataChanged(index(0), index(int(voices_.size()) - 1));
        }
        return;
    }
    beginResetModel();
    voices_ = voices;
    selected_ = selectedVoiceId;
    pending_ = pendingVoiceId;
    // The total is summed here once for each reset, because the group reads it on every animation
    // step. It must equal the sum of the delegate's row heights, or the last rows would be cut off
    // or followed by a gap.
    contentHeight_ = 0;
    for (const ReaderTtsVoice& voice : voices_) {
        contentHeight_ += TtsVoiceRowDelegate::rowHeight(voice.locale);
    }
    endResetModel();
}

int TtsVoiceRowModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(voices_.size());
}

QVariant TtsVoiceRowModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= voices_.size()) {
        return {};
    }
    const ReaderTtsVoice& voice = voices_.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case Qt::ToolTipRole:
        return voice.name;
    case LocaleRole:
        return voice.locale;
    case SelectedRole:
        return isSelected(index.row());
    case PendingRole:
        return isPending(index.row());
    default:
        return {};
    }
}

Qt::ItemFlags TtsVoiceRowModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    // No row is ever selectable, since the chosen voice is drawn from SelectedRole and not from
    // the view's selection. While the model is held, every row loses its enabled flag, which also
    // removes the hover fill and dims the names.
    return isHeld() ? Qt::NoItemFlags : Qt::ItemIsEnabled;
}

QSize TtsVoiceRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    // The height depends on the locale alone, through the same function that setVoices uses for
    // the total.
    return {240, rowHeight(index.data(TtsVoiceRowModel::LocaleRole).toString())};
}

void TtsVoiceRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QWidget* widget = option.widget;
    const QRect row = option.rect;
    const QString name = index.data(Qt::DisplayRole).toString();
    const QString locale = index.data(TtsVoiceRowModel::LocaleRole).toString();
    const bool selected = index.data(TtsVoiceRowModel::SelectedRole).toBool();
    const bool pending = index.data(TtsVoiceRowModel::PendingRole).toBool();
    const bool enabled = option.state.testFlag(QStyle::State_Enabled);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QColor primary = voiceRole(widget, "primary", "primary");
    const QColor text = voiceRole(widget, "onSurface", "onSurface");
    const QColor secondary = voiceRole(widget, "onSurfaceVariant", "onSurface");
    // The divider belongs to the top edge of the lower row, so the first row has none.
    if (index.row() > 0) {
        QColor divider = voiceRole(widget, "outlineVariant", "onSurface");
        divider.setAlphaF(divider.alphaF() * 0.6);
        p->fillRect(QRect(row.left() + 12, row.top(), std::max(0, row.width() - 24), 1), divider);
    }
    if (option.state.testFlag(QStyle::State_MouseOver) && enabled) {
        QColor hover = text;
        hover.setAlphaF(0.06);
        p->setBrush(hover);
        p->setPen(Qt::NoPen);
        p->drawRoundedRect(QRectF(row.adjusted(2, 1, -2, -1)), 6, 6);
    }
    if (option.state.testFlag(QStyle::State_HasFocus)) {
        p->setBrush(Qt::NoBrush);
        p->setPen(QPen(primary, 1.5));
        p->drawRoundedRect(QRectF(row).adjusted(2.5, 1.5, -2.5, -1.5), 6, 6);
    }
    const qreal dpr = widget ? widget->devicePixelRatioF() : 1.0;
    const QPixmap wave = tintedIconPixmap(settingsIcon(SettingsIcon::waveform, 20), {20, 20}, dpr, selected ? primary : secondary);
    p->drawPixmap(QPointF(row.left() + 14, row.top() + (row.height() - 20) / 2.0), wave);
    QFont nameFont = option.font;
    nameFont.setPixelSize(15);
    if (selected) {
        nameFont.setWeight(QFont::DemiBold);
    }
    p->setFont(nameFont);
    // The pending row is disabled like the others while the model is held, but keeps the full text
    // colour so that it stands out.
    p->setPen(enabled || pending ? text : secondary);
    const QFontMetrics nameMetrics(nameFont);
    const int textLeft = row.left() + 46;
    // The text starts after the waveform icon and stops short of the mark on the right. A row 300
    // wide at x = 0 has right() = 299, which leaves 299 - 44 - 46 = 209 pixels; a very narrow row
    // gives 0 instead of a negative width.
    const int textWidth = std::max(0, row.right() - 44 - textLeft);
    if (locale.isEmpty()) {
        p->drawText(QRect(textLeft, row.top(), textWidth, row.height()), Qt::AlignVCenter | Qt::AlignLeft,
                    nameMetrics.elidedText(name, Qt::ElideRight, textWidth));
    } else {
        QFont localeFont = option.font;
        localeFont.setPixelSize(12);
        const QFontMetrics localeMetrics(localeFont);
        // Name and locale are centred as one block with a 2 pixel gap between them. With line
        // heights of 18 and 14 in a row of 56, the block begins (56 - 18 - 14 - 2) / 2 = 11 pixels
        // down.
        const int top = row.top() + (row.height() - nameMetrics.height() - localeMetrics.height() - 2) / 2;
        p->drawText(QRect(textLeft, top, textWidth, nameMetrics.height()), Qt::AlignLeft,
                    nameMetrics.elidedText(name, Qt::ElideRight, textWidth));
        p->setFont(localeFont);
        p->setPen(secondary);
        p->drawText(QRect(textLeft, top + nameMetrics.height() + 2, textWidth, localeMetrics.height()), Qt::AlignLeft,
                    localeMetrics.elidedText(locale, Qt::ElideRight, textWidth));
    }
    const QPointF end(row.right() - 24, row.top() + row.height() / 2.0);
    // Pending wins over selected, so a row that is both shows the ring and not the check mark.
    if (pending) {
        p->setPen(QPen(primary, 2, Qt::SolidLine, Qt::RoundCap));
        p->setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, with negative spans running clockwise:
        // the ring starts at twelve o'clock and covers three quarters, ending at nine.
        p->drawArc(QRectF(end.x() - 8, end.y() - 8, 16, 16), 90 * 16, -270 * 16);
    } else if (selected) {
        p->drawPixmap(QPointF(end.x() - 10, end.y() - 10), desktopGlyphIcon(DesktopGlyph::checkMark, primary, 20).pixmap({20, 20}, dpr));
    }
    p->restore();
}

// The view never scrolls by itself: it is given the full height of its rows, and an outer scroll
// area does the moving. Scroll bars and auto-scroll are therefore off, and currentChanged takes
// over bringing a row into sight.
TtsVoiceRowsView::TtsVoiceRowsView(TtsVoiceRowModel* model, std::function<void(int)> onTap, QWidget* parent)
    : QListView(parent), model_(model), onTap_(std::move(onTap))
{
    setObjectName(QStringLiteral("tts-voice-rows"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAutoScroll(false);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setItemDelegate(new TtsVoiceRowDelegate(this));
    setModel(model);
    connect(this, &QListView::clicked, this, &TtsVoiceRowsView::tap);
}

void TtsVoiceRowsView::tap(const QModelIndex& index)
{
    // Clicks and keys both end here, so the held check covers both ways of choosing a voice.
    if (index.isValid() && !model_->isHeld() && onTap_) {
        onTap_(index.row());
    }
}

void TtsVoiceRowsView::keyPressEvent(QKeyEvent* event)
{
    // These keys are consumed even when nothing is current; tap ignores the invalid index.
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        tap(currentIndex());
        return;
    }
    QListView::keyPressEvent(event);
}

void TtsVoiceRowsView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QListView::currentChanged(current, previous);
    // Without focus the change did not come from the user moving through the rows, so the page
    // should not jump.
    if (!current.isValid() || !hasFocus()) {
        return;
    }
    for (QWidget* outer = parentWidget(); outer; outer = outer->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(outer); area && area->widget()) {
            const QRect row = visualRect(current);
            // visualRect is in viewport coordinates, while ensureVisible expects those of the
            // scroll area's content widget.
            const QPoint centre = viewport()->mapTo(area->widget(), row.center());
            // The vertical margin is measured from the row's centre: a 48 pixel row gives 24 + 8 =
            // 32, so the whole row shows with 8 pixels to spare. Only the nearest scroll area is
            // moved.
            area->ensureVisible(centre.x(), centre.y(), 0, row.height() / 2 + 8);
            return;
        }
    }
}

TtsVoiceGroup::TtsVoiceGroup(QWidget* parent)
    : QWidget(parent), header_(new QToolButton(this)), title_(new QLabel(header_)), chevron_(new QLabel(header_)),
      body_(new QWidget(this)), model_(new TtsVoiceRowModel(this)),
      grow_(new AnimationController(std::chrono::milliseconds(200), nullptr, this))
{
    setObjectName(QStringLiteral("tts-voice-group"));
    header_->setObjectName(QStringLiteral("tts-voice-group-header"));
    header_->setAutoRaise(true);
    header_->setCursor(Qt::PointingHandCursor);
    header_->setMinimumHeight(48);
    header_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(12, 0, 12, 0);
    headerRow->setSpacing(12);
    auto* globe = new QLabel(header_);
    globe->setPixmap(tintedIconPixmap(settingsIcon(SettingsIcon::globe, 20), {20, 20}, devicePixelRatioF(),
                                      voiceRole(this, "onSurfaceVariant", "onSurface")));
    headerRow->addWidget(globe);
    title_->setTextFormat(Qt::PlainText);
    // Ignoring the label's own width keeps a long title from forcing the group wider; the header's
    // tooltip carries the same text.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    headerRow->addWidget(title_, 1);
    headerRow->addWidget(chevron_);
    body_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The view is not in a layout, so the group watches the body's resizes to keep the view as
    // wide as the body.
    body_->installEventFilter(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header_);
    column->addWidget(body_);
    connect(header_, &QToolButton::clicked, this, [this]() { setExpanded(!expanded_); });
    connect(grow_, &AnimationController::valueChanged, this, &TtsVoiceGroup::applyHeight);
    setExpanded(false);
    grow_->setValue(0.0);
    // Called directly so that the body starts closed without depending on a value change being
    // signalled.
    applyHeight(0.0);
}

QString TtsVoiceGroup::title() const
{
    return title_->text();
}

void TtsVoiceGroup::setContent(const QString& title, const QList<ReaderTtsVoice>& voices,
                               const std::optional<QString>& selectedVoiceId, const std::optional<QString>& pendingVoiceId,
                               std::function<void(const ReaderTtsVoice&)> onTap)
{
    title_->setText(title);
    header_->setToolTip(title);
    onTap_ = std::move(onTap);
    model_->setVoices(voices, selectedVoiceId, pendingVoiceId);
    // New voices can change the total height without any animation running, so the body is resized
    // at the current opening: an open group fits its new rows at once and a closed one stays shut.
    applyHeight(grow_->value());
}

void TtsVoiceGroup::setExpanded(bool expanded)
{
    expanded_ = expanded;
    // The view is created at the first opening and kept after closing, so groups that are never
    // opened cost no view.
    if (expanded && !view_) {
        view_ = new TtsVoiceRowsView(
            model_,
            [this](int row) {
                // onTap_ is read at the moment of the tap, so a callback replaced by a later
                // setContent also reaches a view that already exists.
                if (onTap_) {
                    onTap_(model_->voice(row));
                }
            },
            body_);
        placeRows();
        view_->show();
    }
    chevron_->setPixmap(tintedIconPixmap(settingsIcon(expanded ? SettingsIcon::chevronUp : SettingsIcon::chevronDown, 20),
                                         {20, 20}, devicePixelRatioF(), voiceRole(this, "onSurfaceVariant", "onSurface")));
    grow_->animateTo(expanded ? 1.0 : 0.0, std::nullopt, Curves::easeInOutCubic);
}

void TtsVoiceGroup::applyHeight(double t)
{
    // The rows keep their full height inside the body, which opens over them.
    const int full = model_->contentHeight() + 4;
    // With 96 pixels of rows, full is 100; t = 0.25 shows 25 pixels and t = 0 hides the body
    // altogether, which also takes its rows out of keyboard reach.
    const int shown = static_cast<int>(std::lround(full * t));
    body_->setFixedHeight(shown);
    body_->setVisible(shown > 0);
    placeRows();
}

void TtsVoiceGroup::placeRows()
{
    if (view_) {
        // The height is that of all rows, not of the body, so opening reveals rows in place
        // instead of squeezing them.
        view_->setGeometry(0, 0, body_->width(), model_->contentHeight());
    }
}

bool TtsVoiceGroup::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == body_ && event->type() == QEvent::Resize) {
        placeRows();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace detail

TtsVoiceGroupList::TtsVoiceGroupList(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("tts-voice-group-list"));
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(4);
}

// Reduces a locale to its language part: " zh_CN " becomes "zh-CN", then "zh", and gives the
// Chinese name. Other codes are returned in lower case, so "fr-FR" gives "fr". An empty locale, or
// one that starts with a separator, counts as unknown.
QString TtsVoiceGroupList::languageGroupName(const QString& locale)
{
    QString normalized = locale.trimmed();
    normalized.replace(QLatin1Char('_'), QLatin1Char('-'));
    const QString language = normalized.section(QLatin1Char('-'), 0, 0).toLower();
    const S& s = S::current();
    if (language.isEmpty()) {
        return s.unknown();
    }
    if (language == QLatin1String("zh")) {
        return s.chinese();
    }
    if (language == QLatin1String("en")) {
        return s.english();
    }
    if (language == QLatin1String("ja")) {
        return s.japanese();
    }
    return language;
}

QList<std::pair<QString, QList<ReaderTtsVoice>>> TtsVoiceGroupList::groupVoices(const QList<ReaderTtsVoice>& voices)
{
    QList<std::pair<QString, QList<ReaderTtsVoice>>> groups;
    // Maps a group name to its position in groups. Positions stay valid while the list grows, but
    // not after the sort below, so the map is used only in this loop.
    QHash<QString, qsizetype> index;
    for (const ReaderTtsVoice& voice : voices) {
        const QString name = languageGroupName(voice.locale);
        auto found = index.constFind(name);
        if (found == index.constEnd()) {
            found = index.insert(name, groups.size());
            groups.append({name, {}});
        }
        // Voices keep their incoming order within a group; "en-US" and "en_GB" share one, since
        // the key is the displayed language name.
        groups[*found].second.append(voice);
    }
    // By UTF-16 code units, as the names compare.
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
        return QString::compare(a.first, b.first, Qt::CaseSensitive) < 0;
    });
    return groups;
}

void TtsVoiceGroupList::setVoices(const QList<ReaderTtsVoice>& voices, const std::optional<QString>& selectedVoiceId,
                                  const std::optional<QString>& pendingVoiceId, OnVoiceSelected onVoiceSelected)
{
    const auto grouped = groupVoices(voices);
    QStringList names;
    for (const auto& [name, members] : grouped) {
        names.append(name);
    }
    // Groups whose name no longer occurs go first, so that the positions compared below count only
    // surviving groups. Each is hidden at once because deleteLater waits for the event loop.
    for (auto it = groups_.begin(); it != groups_.end();) {
        if (!names.contains(it.key())) {
            if (it.value()) {
                layout_->removeWidget(it.value());
                it.value()->hide();
                it.value()->deleteLater();
            }
            it = groups_.erase(it);
        } else {
            ++it;
        }
    }
    const S& s = S::current();
    // One callback object serves every group; the shared pointer keeps it alive for as long as any
    // group still holds its lambda.
    auto shared = std::make_shared<OnVoiceSelected>(std::move(onVoiceSelected));
    for (int g = 0; g < grouped.size(); ++g) {
        const auto& [name, members] = grouped.at(g);
        QPointer<detail::TtsVoiceGroup>& group = groups_[name];
        // The entry is null for a new name, or if the widget was destroyed elsewhere. An existing
        // group is reused, which keeps it open or closed as the user left it.
        if (!group) {
            group = new detail::TtsVoiceGroup(this);
        }
        group->setContent(s.ttsVoice() + QStringLiteral(" \u00B7 ") + name + QStringLiteral(" (") +
                              QString::number(members.size()) + QLatin1Char(')'),
                          members, selectedVoiceId, pendingVoiceId, [shared](const ReaderTtsVoice& voice) {
                              if (*shared) {
                                  (*shared)(voice);
                              }
                          });
        // Groups are placed from the top down, and one already in position is not touched. If
        // Chinese joins English and Japanese, it is inserted at 0 and the other two already sit at
        // 1 and 2. A new group has index -1 and so is always inserted.
        if (layout_->indexOf(group) != g) {
            layout_->removeWidget(group);
            layout_->insertWidget(g, group);
        }
        group->show();
    }
    order_ = names;
}

QList<detail::TtsVoiceGroup*> TtsVoiceGroupList::groups() const
{
    QList<detail::TtsVoiceGroup*> result;
    // Follows the sorted names of the last setVoices, which is the order on screen, and skips
    // groups that have since been destroyed.
    for (const QString& name : order_) {
        if (auto group = groups_.value(name)) {
            result.append(group);
        }
    }
    return result;
}

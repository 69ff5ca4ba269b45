#include "app/user_widget/read_widget/tts_voice_group_list.h"

#include "app/generated/l10n.h"
#include "app/ui/settings_icons.h"
#include "app/user_widget/desktop_glyph.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/icon_tint.h"
#include "platform/animation_controller.h"
#include "platform/cubic_bezier_curve.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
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

TtsVoiceItem::TtsVoiceItem(ReaderTtsVoice voice, bool selected, bool pending, bool enabled, std::function<void()> onTap,
                           QWidget* parent)
    : QWidget(parent), voice_(std::move(voice)), selected_(selected), pending_(pending), onTap_(std::move(onTap))
{
    setObjectName(QStringLiteral("tts-voice-item"));
    setEnabled(enabled);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setMinimumHeight(voice_.locale.isEmpty() ? 44 : 56);
    setAccessibleName(voice_.name);
}

void TtsVoiceItem::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor primary = voiceRole(this, "primary", "primary");
    const QColor text = voiceRole(this, "onSurface", "onSurface");
    const QColor secondary = voiceRole(this, "onSurfaceVariant", "onSurface");
    if (hovered_ && isEnabled()) {
        QColor hover = text;
        hover.setAlphaF(0.06);
        p.setBrush(hover);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(rect().adjusted(2, 1, -2, -1), 6, 6);
    }
    const qreal dpr = devicePixelRatioF();
    const QPixmap wave = tintedIconPixmap(settingsIcon(SettingsIcon::waveform, 20), {20, 20}, dpr, selected_ ? primary : secondary);
    p.drawPixmap(QPointF(14, (height() - 20) / 2.0), wave);
    const int right = width() - 44;
    QFont nameFont = font();
    nameFont.setPixelSize(15);
    if (selected_) {
        nameFont.setWeight(QFont::DemiBold);
    }
    p.setFont(nameFont);
    p.setPen(isEnabled() || pending_ ? text : secondary);
    const QFontMetrics nameMetrics(nameFont);
    const int textLeft = 46;
    const int textWidth = std::max(0, right - textLeft);
    if (voice_.locale.isEmpty()) {
        p.drawText(QRect(textLeft, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   nameMetrics.elidedText(voice_.name, Qt::ElideRight, textWidth));
    } else {
        QFont localeFont = font();
        localeFont.setPixelSize(12);
        const int top = (height() - nameMetrics.height() - QFontMetrics(localeFont).height() - 2) / 2;
        p.drawText(QRect(textLeft, top, textWidth, nameMetrics.height()), Qt::AlignLeft,
                   nameMetrics.elidedText(voice_.name, Qt::ElideRight, textWidth));
        p.setFont(localeFont);
        p.setPen(secondary);
        p.drawText(QRect(textLeft, top + nameMetrics.height() + 2, textWidth, QFontMetrics(localeFont).height()),
                   Qt::AlignLeft, QFontMetrics(localeFont).elidedText(voice_.locale, Qt::ElideRight, textWidth));
    }
    const QPointF end(width() - 24, height() / 2.0);
    if (pending_) {
        p.setPen(QPen(primary, 2, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(end.x() - 8, end.y() - 8, 16, 16), 90 * 16, -270 * 16);
    } else if (selected_) {
        p.drawPixmap(QPointF(end.x() - 10, end.y() - 10), desktopGlyphIcon(DesktopGlyph::checkMark, primary, 20).pixmap({20, 20}, dpr));
    }
}

void TtsVoiceItem::mouseReleaseEvent(QMouseEvent* event)
{
    if (isEnabled() && onTap_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        onTap_();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void TtsVoiceItem::keyPressEvent(QKeyEvent* event)
{
    if (isEnabled() && onTap_ && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return)) {
        onTap_();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TtsVoiceItem::enterEvent(QEnterEvent* event)
{
    hovered_ = true;
    update();
    QWidget::enterEvent(event);
}

void TtsVoiceItem::leaveEvent(QEvent* event)
{
    hovered_ = false;
    update();
    QWidget::leaveEvent(event);
}

TtsVoiceGroup::TtsVoiceGroup(QWidget* parent)
    : QWidget(parent), header_(new QToolButton(this)), title_(new QLabel(header_)), chevron_(new QLabel(header_)),
      body_(new QWidget(this)), rows_(new QVBoxLayout(body_)),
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
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    headerRow->addWidget(title_, 1);
    headerRow->addWidget(chevron_);
    rows_->setContentsMargins(0, 0, 0, 4);
    rows_->setSpacing(0);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header_);
    column->addWidget(body_);
    connect(header_, &QToolButton::clicked, this, [this]() { setExpanded(!expanded_); });
    connect(grow_, &AnimationController::valueChanged, this, &TtsVoiceGroup::applyHeight);
    setExpanded(false);
    grow_->setValue(0.0);
    applyHeight(0.0);
}

QString TtsVoiceGroup::title() const
{
    return title_->text();
}

void TtsVoiceGroup::setContent(const QString& title, QList<QWidget*> rows)
{
    title_->setText(title);
    header_->setToolTip(title);
    items_.clear();
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    for (int i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            auto* divider = new QFrame(body_);
            divider->setFrameShape(QFrame::HLine);
            divider->setObjectName(QStringLiteral("tts-voice-divider"));
            rows_->addWidget(divider);
        }
        rows_->addWidget(rows.at(i));
        if (auto* item = qobject_cast<TtsVoiceItem*>(rows.at(i))) {
            items_.append(item);
        }
    }
    applyHeight(grow_->value());
}

void TtsVoiceGroup::setExpanded(bool expanded)
{
    expanded_ = expanded;
    chevron_->setPixmap(tintedIconPixmap(settingsIcon(expanded ? SettingsIcon::chevronUp : SettingsIcon::chevronDown, 20),
                                         {20, 20}, devicePixelRatioF(), voiceRole(this, "onSurfaceVariant", "onSurface")));
    grow_->animateTo(expanded ? 1.0 : 0.0, std::nullopt, Curves::easeInOutCubic);
}

void TtsVoiceGroup::applyHeight(double t)
{
    const int full = body_->sizeHint().height();
    const int shown = static_cast<int>(std::lround(full * t));
    body_->setMaximumHeight(shown);
    body_->setVisible(shown > 0);
}

} // namespace detail

TtsVoiceGroupList::TtsVoiceGroupList(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("tts-voice-group-list"));
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(4);
}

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
    QHash<QString, qsizetype> index;
    for (const ReaderTtsVoice& voice : voices) {
        const QString name = languageGroupName(voice.locale);
        auto found = index.constFind(name);
        if (found == index.constEnd()) {
            found = index.insert(name, groups.size());
            groups.append({name, {}});
        }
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
    for (auto it = groups_.begin(); it != groups_.end();) {
        if (!names.contains(it.key())) {
            if (it.value()) {
                it.value()->hide();
                it.value()->deleteLater();
            }
            it = groups_.erase(it);
        } else {
            ++it;
        }
    }
    const S& s = S::current();
    auto shared = std::make_shared<OnVoiceSelected>(std::move(onVoiceSelected));
    for (int g = 0; g < grouped.size(); ++g) {
        const auto& [name, members] = grouped.at(g);
        QPointer<detail::TtsVoiceGroup>& group = groups_[name];
        if (!group) {
            group = new detail::TtsVoiceGroup(this);
        }
        QList<QWidget*> rows;
        for (const ReaderTtsVoice& voice : members) {
            const bool selected = selectedVoiceId && voice.id == *selectedVoiceId;
            const bool pending = pendingVoiceId && voice.id == *pendingVoiceId;
            rows.append(new detail::TtsVoiceItem(voice, selected, pending, !pendingVoiceId, [shared, voice]() {
                if (*shared) {
                    (*shared)(voice);
                }
            }));
        }
        group->setContent(s.ttsVoice() + QStringLiteral(" \u00B7 ") + name + QStringLiteral(" (") +
                              QString::number(members.size()) + QLatin1Char(')'),
                          rows);
        layout_->removeWidget(group);
        layout_->insertWidget(g, group);
        group->show();
    }
    order_ = names;
}

QList<detail::TtsVoiceGroup*> TtsVoiceGroupList::groups() const
{
    QList<detail::TtsVoiceGroup*> result;
    for (const QString& name : order_) {
        if (auto group = groups_.value(name)) {
            result.append(group);
        }
    }
    return result;
}

QList<detail::TtsVoiceItem*> TtsVoiceGroupList::items() const
{
    QList<detail::TtsVoiceItem*> result;
    for (detail::TtsVoiceGroup* group : groups()) {
        result.append(group->items());
    }
    return result;
}

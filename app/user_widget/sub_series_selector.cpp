/*
 * Builds a compact chooser from a set of options: an optional title above a button that holds an
 * icon, the chosen entry's name, its book count when one is given, and a chevron. The labels are
 * filled once in the constructor and not refreshed later. A click copies the option data into a
 * coroutine that waits for the selection sheet, and the answer comes back through report, which
 * filters it before calling the owner. The button class supplies painting and sizing; the selector
 * installs the layout with its contents.
 */
#include "app/user_widget/sub_series_selector.h"

#include "app/generated/l10n.h"
#include "app/service/shown_task.h"
#include "app/ui/settings_icons.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/sub_series_selection_sheet.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace detail {

// The tap target: a rounded box with the hover and focus tints of the library's rows.
class SubSeriesChooserButton : public QAbstractButton {
public:
    explicit SubSeriesChooserButton(QWidget* parent) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("sub-series-selector"));
        setToolTip(S::texts().selectSubSeries());
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // Makes Qt repaint the button when the pointer enters or leaves, which the underMouse test
        // in paintEvent depends on.
        setAttribute(Qt::WA_Hover);
        setMinimumHeight(44);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ColorScheme scheme = DesktopTheme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = scheme.role(QStringLiteral("surfaceContainerHigh"));
        if (!fill.isValid()) {
            fill = scheme.surface();
        }
        fill.setAlphaF(0.92);
        // Half a pixel inward on each side keeps the 1-pixel outline inside the widget: at a width
        // of 120 the box runs from 0.5 to 119.5, and the stroke covers 0 to 1 and 119 to 120.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(scheme.role(QStringLiteral("outlineVariant")), 1));
        p.setBrush(fill);
        p.drawRoundedRect(box, 4, 4);
        if (underMouse() || hasFocus()) {
            QColor tint = scheme.primary();
            // Focus wins over hover: a focused button gets 0.12 wherever the pointer is, and 0.06
            // is left for hover alone.
            tint.setAlphaF(hasFocus() ? 0.12 : 0.06);
            p.setPen(Qt::NoPen);
            p.setBrush(tint);
            p.drawRoundedRect(box, 4, 4);
        }
    }
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(120, 44); }
};

} // namespace detail

SubSeriesSelector::SubSeriesSelector(Options options, QWidget* parent) : QWidget(parent), options_(std::move(options))
{
    setObjectName(QStringLiteral("subSeriesSelector"));
    if (!options_.fullWidth) {
        setMaximumWidth(maxWidth);
    }
    const ColorScheme scheme = DesktopTheme::of(parent ? parent : this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(0);
    if (options_.title) {
        auto* title = new QLabel(*options_.title);
        title->setObjectName(QStringLiteral("subSeriesSelectorTitle"));
        QFont font = title->font();
        font.setPixelSize(20);
        font.setBold(true);
        title->setFont(font);
        title->setAlignment(Qt::AlignCenter);
        title->setWordWrap(true);
        title->setMaximumHeight(QFontMetrics(font).lineSpacing() * 2 + 2);
        column->addWidget(title);
        column->addSpacing(10);
    }
    auto* button = new detail::SubSeriesChooserButton(this);
    chooser_ = button;
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(0);
    auto* stack = new QLabel;
    stack->setPixmap(settingsIcon(SettingsIcon::archiveBox, 18).pixmap(18, 18));
    row->addWidget(stack);
    row->addSpacing(8);

    QString name;
    for (const SubSeries& sub : options_.subSeries) {
        // There is no break, so with repeated ids the last entry's name is shown; with no match
        // the name stays empty.
        if (sub.subSeriesId == options_.selectedId) {
            name = sub.name;
        }
    }
    name_ = new QLabel(name);
    name_->setObjectName(QStringLiteral("subSeriesSelectorName"));
    QFont nameFont = name_->font();
    nameFont.setPixelSize(14);
    nameFont.setWeight(QFont::DemiBold);
    name_->setFont(nameFont);
    name_->setMinimumWidth(40);
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    name_->setTextFormat(Qt::PlainText);
    auto* text = new QWidget;
    auto* texts = new QHBoxLayout(text);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(10);
    texts->addWidget(name_, 1);
    // A missing entry leaves count_ null, which shownCount turns into an empty string; a stored 0
    // still gets a label.
    if (options_.bookCounts.contains(options_.selectedId)) {
        count_ = new QLabel(QString::number(options_.bookCounts.value(options_.selectedId)) + QLatin1Char(' ')
                            + S::texts().books());
        count_->setObjectName(QStringLiteral("subSeriesSelectorCount"));
        QFont countFont = count_->font();
        countFont.setPixelSize(12);
        count_->setFont(countFont);
        QPalette palette = count_->palette();
        QColor variant = scheme.role(QStringLiteral("onSurfaceVariant"));
        palette.setColor(QPalette::WindowText, variant.isValid() ? variant : scheme.onSurface());
        count_->setPalette(palette);
        texts->addWidget(count_);
    }
    // The name is cut on one line: a fixed width through its metrics, not the label's own.
    const int nameWidth = QFontMetrics(nameFont).horizontalAdvance(name) + 2;
    // Replaces the minimum of 40 set above. A nameWidth of 32 gives limits of 32 to 32, while 302
    // gives 40 to 302, so a long name may shrink and a short one is not padded. Full width lifts
    // the upper limit.
    name_->setMinimumWidth(std::min(nameWidth, 40));
    name_->setMaximumWidth(options_.fullWidth ? QWIDGETSIZE_MAX : nameWidth);
    row->addWidget(text, options_.fullWidth ? 1 : 0);
    row->addSpacing(10);
    auto* chevron = new QLabel;
    chevron->setPixmap(settingsIcon(SettingsIcon::chevronDown, 14).pixmap(14, 14));
    row->addWidget(chevron);
    column->addWidget(button, 0, options_.fullWidth ? Qt::Alignment() : Qt::AlignHCenter);
    connect(button, &QAbstractButton::clicked, this, &SubSeriesSelector::showSelection);
}

QString SubSeriesSelector::shownName() const
{
    return name_->text();
}

QString SubSeriesSelector::shownCount() const
{
    return count_ ? count_->text() : QString();
}

void SubSeriesSelector::report(std::optional<qint64> picked)
{
    // Drops an empty answer and a repeat of the current id: with 7 selected, 7 does nothing and 9
    // calls onSelected with 9. selectedId is left unchanged here.
    if (picked && *picked != options_.selectedId && options_.onSelected) {
        options_.onSelected(*picked);
    }
}

namespace {

// A free coroutine with by-value parameters: they live in its frame, so the maps and the list stay
// valid while the sheet is open even if the selector is destroyed meanwhile. That is why self is
// tested again after the wait.
QCoro::Task<> runSubSeriesSelection(QPointer<SubSeriesSelector> self, QHash<qint64, int> counts,
                                    QHash<qint64, QString> covers, QList<SubSeries> subSeries, qint64 selected)
{
    const std::optional<qint64> picked =
        co_await SubSeriesSelectionSheet::show(self.data(), counts, covers, subSeries, std::nullopt, selected);
    if (self) {
        self->report(picked);
    }
}

} // namespace

void SubSeriesSelector::showSelection()
{
    launchShown(runSubSeriesSelection(this, options_.bookCounts, options_.coverPaths, options_.subSeries,
                                      options_.selectedId),
                QStringLiteral("select sub-series"));
}

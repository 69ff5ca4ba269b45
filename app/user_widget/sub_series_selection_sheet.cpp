/*
 * Offers sub-series as painted rows under a search box and reports the id of the one clicked. The
 * constructor drops the excluded entry and keeps the rest in offered_; setFilter() stores the
 * search text, and rebuildRows() turns the matches into rows and records their ids in shown_. A
 * click runs through choose() to the chosen signal. In show(), a handler of that signal stores the
 * id in a shared slot and closes the modal sheet, which lets the waiting coroutine return it.
 */
#include "app/user_widget/sub_series_selection_sheet.h"

#include "app/generated/l10n.h"
#include "app/ui/library/empty_list_state.h"
#include "app/ui/settings_icons.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/settings/capsule_search_box.h"

#include <QAbstractButton>
#include <QFrame>
#include <QImageReader>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace detail {

// One sub-series: cover, name, badges and the check or chevron.
class SubSeriesSheetRow : public QAbstractButton {
public:
    // Decodes the cover once, so that painting only draws a ready image. The row copies what it
    // shows and does not change afterwards; a new filter creates new rows.
    SubSeriesSheetRow(const SubSeries& sub, int count, QString cover, bool selected, bool markable, QWidget* parent)
        : QAbstractButton(parent), sub_(sub), count_(count), selected_(selected)
    {
        setObjectName(QStringLiteral("select-sub-series-") + QString::number(sub.subSeriesId));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setMinimumHeight(84);
        setAttribute(Qt::WA_Hover);
        // Rows are checkable only if the sheet was given a selection; otherwise they act as plain
        // buttons with no checked state to announce.
        if (markable) {
            setCheckable(true);
            setChecked(selected);
            setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
        }
        if (!cover.isEmpty()) {
            QImageReader reader(cover);
            reader.setAutoTransform(true);
            const QSize size = reader.size();
            if (size.isValid()) {
                // Scales while decoding, to cover 96 by 136, twice the painted tile. A 600 by 900
                // image becomes 96 by 144: the width fits and the extra height is cropped when
                // painting.
                reader.setScaledSize(size.scaled(QSize(96, 136), Qt::KeepAspectRatioByExpanding));
            }
            image_ = reader.read();
            // A path that cannot be read falls back to the bundled cover, whereas an empty path
            // leaves hasCover_ false and gets the placeholder tile.
            if (image_.isNull()) {
                image_ = QImage(QStringLiteral(":/assets/book_cover.jpg"));
            }
            hasCover_ = true;
        }
    }

    // A checkable button would toggle itself on a click. Doing nothing here keeps the check on the
    // row that was selected when the sheet opened; clicked is still emitted.
    void nextCheckState() override {}

protected:
    // Paints from back to front: card, hover or focus tint, cover, texts, then the mark at the
    // right edge.
    void paintEvent(QPaintEvent*) override
    {
        const ColorScheme scheme = DesktopTheme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The inset of half a pixel centres the 1 pixel outline on whole pixels, so its edges stay
        // sharp and inside the widget.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor fill = selected_ ? scheme.primary() : scheme.surface();
        if (selected_) {
            fill.setAlphaF(0.10);
        }
        p.setPen(QPen(selected_ ? scheme.primary() : scheme.role(QStringLiteral("outlineVariant")), 1));
        p.setBrush(fill);
        p.drawRoundedRect(box, 12, 12);
        if (underMouse() || hasFocus()) {
            QColor tint = scheme.primary();
            // Focus wins over hover, so a row with both gets the stronger tint.
            tint.setAlphaF(hasFocus() ? 0.12 : 0.06);
            p.setPen(Qt::NoPen);
            p.setBrush(tint);
            p.drawRoundedRect(box, 12, 12);
        }
        const QRectF cover(12, (height() - 68) / 2.0, 48, 68);
        QPainterPath clip;
        clip.addRoundedRect(cover, 4, 4);
        // The clip rounds the cover's corners and must not reach the texts, hence the save and
        // restore around this part.
        p.save();
        p.setClipPath(clip);
        if (hasCover_ && !image_.isNull()) {
            // Fills the tile and centres the overflow. An image of 96 by 144 is drawn at 48 by 72,
            // and the clip removes 2 pixels above and below.
            const QSizeF scaled = QSizeF(image_.size()).scaled(cover.size(), Qt::KeepAspectRatioByExpanding);
            const QRectF target(cover.center().x() - scaled.width() / 2, cover.center().y() - scaled.height() / 2,
                                scaled.width(), scaled.height());
            p.drawImage(target, image_);
        } else {
            p.fillRect(cover, scheme.role(QStringLiteral("surfaceContainerHighest")));
            settingsIcon(SettingsIcon::archiveBox, 22).paint(&p, cover.toRect());
        }
        p.restore();

        // The cover ends at 60, so text starts at 72. It stops 44 pixels before the right edge, 8
        // short of the mark, which begins at 36.
        const double left = cover.right() + 12;
        const double right = width() - 44;
        QFont nameFont = font();
        nameFont.setPixelSize(16);
        nameFont.setWeight(QFont::DemiBold);
        QFont small = font();
        small.setPixelSize(12);
        const QString badge = (sub_.isDefault ? S::texts().defaultSubSeries() + QStringLiteral("  ·  ") : QString())
                              + QString::number(count_) + QLatin1Char(' ') + S::texts().books();
        const QString description = sub_.description.trimmed();
        const double nameHeight = QFontMetricsF(nameFont).lineSpacing() * 2;
        double y = 12;
        p.setPen(scheme.onSurface());
        p.setFont(nameFont);
        const QRectF nameRect(left, y, right - left, nameHeight);
        QRectF used;
        // The name is shortened to the length of two lines and then wrapped. The rectangle
        // actually used comes back in `used`, so the badge moves up under a name of one line.
        p.drawText(nameRect, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                   QFontMetricsF(nameFont).elidedText(sub_.name, Qt::ElideRight, (right - left) * 2), &used);
        y += used.height() + 4;
        p.setFont(small);
        p.setPen(scheme.role(QStringLiteral("onSurfaceVariant")));
        p.drawText(QRectF(left, y, right - left, 18), Qt::AlignLeft | Qt::TextSingleLine, badge);
        y += 20;
        // The description gets the height left over. In a row 84 high with a name 20 high, y is 56
        // here and 20 pixels remain; the max keeps the height from going negative under a taller
        // name.
        if (!description.isEmpty()) {
            p.drawText(QRectF(left, y, right - left, std::max(0.0, height() - y - 8)),
                       Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, description);
        }
        const QRectF mark(width() - 36, height() / 2.0 - 11, 22, 22);
        if (selected_) {
            p.setPen(Qt::NoPen);
            p.setBrush(scheme.primary());
            p.drawEllipse(mark);
            QPen tick(scheme.role(QStringLiteral("onPrimary")), 2);
            tick.setCapStyle(Qt::RoundCap);
            p.setPen(tick);
            p.drawPolyline(QList<QPointF>{mark.center() + QPointF(-5, 0), mark.center() + QPointF(-1.5, 4),
                                          mark.center() + QPointF(5.5, -4)});
        } else {
            QPen chevron(scheme.onSurface(), 2);
            chevron.setCapStyle(Qt::RoundCap);
            p.setPen(chevron);
            const QPointF c = mark.center();
            p.drawPolyline(QList<QPointF>{c + QPointF(-2.5, -5), c + QPointF(2.5, 0), c + QPointF(-2.5, 5)});
        }
    }

private:
    SubSeries sub_;
    int count_;
    bool selected_;
    bool hasCover_ = false;
    QImage image_;
};

} // namespace detail

SubSeriesSelectionSheet::SubSeriesSelectionSheet(QHash<qint64, int> counts, QHash<qint64, QString> covers,
                                                 QList<SubSeries> subSeries, std::optional<qint64> excludedId,
                                                 std::optional<qint64> selectedId, QWidget* parent)
    : QWidget(parent), counts_(std::move(counts)), covers_(std::move(covers)), selectedId_(selectedId)
{
    setObjectName(QStringLiteral("subSeriesSelectionSheet"));
    // The excluded entry is removed once, here, so no filter text can bring it back.
    for (const SubSeries& sub : subSeries) {
        if (!excludedId || sub.subSeriesId != *excludedId) {
            offered_.append(sub);
        }
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 12);
    layout->setSpacing(8);
    CapsuleSearchBox::Options searchOptions;
    searchOptions.hint = S::texts().typeToSearch();
    searchOptions.onChanged = [this](const QString& text) { setFilter(text); };
    searchOptions.onCleared = [this]() { setFilter(QString()); };
    search_ = new CapsuleSearchBox(searchOptions);
    search_->setObjectName(QStringLiteral("subSeriesSearch"));
    layout->addWidget(search_);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    layout->addWidget(divider);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("subSeriesScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    rowsHost_ = new QWidget;
    rows_ = new QVBoxLayout(rowsHost_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(8);
    scroll->setWidget(rowsHost_);
    layout->addWidget(scroll, 1);
    // The filter is still empty, so this first build shows every offered sub-series.
    rebuildRows();
}

// With a window 800 high the limit is 720: two rows want 128 * 2 + 160 = 416 and get it, five want
// 800 and get 720. The inner max keeps the upper bound from falling below 0, which std::clamp
// requires.
double SubSeriesSelectionSheet::sheetHeight(int offered, double windowHeight, double keyboardHeight)
{
    const double wanted = rowHeight * std::max(0, offered) + baseHeight + keyboardHeight;
    return std::clamp(wanted, 0.0, std::max(0.0, windowHeight * 0.9));
}

// Serves both typing and calls from code, and needs search_ and rows_ to exist.
void SubSeriesSelectionSheet::setFilter(const QString& text)
{
    filter_ = text.trimmed().toLower();
    // The field is written only when its text means something else than the filter. While the user
    // types they already agree, so the text and cursor are left alone, and a change callback
    // caused by setText() would stop here too.
    if (search_->field()->text().trimmed().toLower() != filter_) {
        search_->field()->setText(text);
    }
    search_->refresh();
    rebuildRows();
}

QList<qint64> SubSeriesSelectionSheet::shownIds() const
{
    return shown_;
}

// Only emits the signal; the id is not compared with the offered ones, and closing is left to the
// listener.
void SubSeriesSelectionSheet::choose(qint64 id)
{
    emit chosen(id);
}

void SubSeriesSelectionSheet::rebuildRows()
{
    // Taking the item removes the row from the layout at once, while deleteLater() postpones its
    // destruction to the event loop, so a widget still handling an event is not destroyed under
    // it.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->deleteLater();
        }
        delete item;
    }
    shown_.clear();
    for (const SubSeries& sub : offered_) {
        // filter_ is already trimmed and in lower case, so lowering the other side makes the
        // search ignore case: "VOL" finds "Volume 2", in the name or in the description.
        const bool match = filter_.isEmpty() || sub.name.toLower().contains(filter_)
                           || sub.description.toLower().contains(filter_);
        if (!match) {
            continue;
        }
        shown_.append(sub.subSeriesId);
        const bool selected = selectedId_ && *selectedId_ == sub.subSeriesId;
        auto* row = new detail::SubSeriesSheetRow(sub, counts_.value(sub.subSeriesId, 0), covers_.value(sub.subSeriesId),
                                                  selected, selectedId_.has_value(), rowsHost_);
        const qint64 id = sub.subSeriesId;
        connect(row, &QAbstractButton::clicked, this, [this, id]() { choose(id); });
        rows_->addWidget(row);
    }
    // Reached when nothing matches and also when nothing was offered in the first place.
    if (shown_.isEmpty()) {
        auto* empty = new EmptyListState(settingsIcon(SettingsIcon::magnifier, EmptyListState::iconSize),
                                         S::texts().noSearchResult(), false, rowsHost_);
        empty->setObjectName(QStringLiteral("subSeriesEmpty"));
        rows_->addWidget(empty, 1);
    } else {
        // Takes up the spare height, so a few rows stay together at the top instead of spreading
        // out.
        rows_->addStretch(1);
    }
}

QCoro::Task<std::optional<qint64>> SubSeriesSelectionSheet::show(QPointer<QWidget> context, QHash<qint64, int> counts,
                                                                 QHash<qint64, QString> covers, QList<SubSeries> subSeries,
                                                                 std::optional<qint64> excludedId,
                                                                 std::optional<qint64> selectedId)
{
    if (!context) {
        co_return std::nullopt;
    }
    // The height is needed before the sheet is built, so the count is made here. It must apply the
    // same exclusion as the constructor, or the height would not fit the rows.
    int offered = 0;
    for (const SubSeries& sub : subSeries) {
        offered += (!excludedId || sub.subSeriesId != *excludedId) ? 1 : 0;
    }
    // Shared between this coroutine and the click handler inside the builder. It starts empty and
    // stays so when the sheet is closed without a choice, which gives the caller no id.
    auto picked = std::make_shared<std::optional<qint64>>();
    DefaultModalBottomSheet::Options options;
    options.context = context;
    options.title = S::texts().selectSubSeries();
    const QWidget* window = context->window();
    options.fixedHeight = sheetHeight(offered, window ? window->height() : 0);
    options.builder = [counts, covers, subSeries, excludedId, selectedId, picked]() -> QWidget* {
        auto* sheet = new SubSeriesSelectionSheet(counts, covers, subSeries, excludedId, selectedId);
        sheet->setMaximumWidth(720);
        // The id is stored before the frame is closed, because closing is what lets the wait below
        // finish and read it.
        QObject::connect(sheet, &SubSeriesSelectionSheet::chosen, sheet, [sheet, picked](qint64 id) {
            *picked = id;
            if (auto* frame = DefaultModalBottomSheet::holding(sheet)) {
                frame->close();
            }
        });
        return sheet;
    };
    co_await DefaultModalBottomSheet::show(options);
    const std::optional<qint64> result = *picked;
    co_return result;
}

/*
 * Measures the space the app's data takes and shows it as a total with a segmented bar, a legend
 * and one row per category, with a button that clears the stream book cache. Two static coroutines
 * do the slow work through `StorageUsageService`; they write their result to `usage_`, `loading_`
 * and `clearing_` and then call `rebuild`, which makes the whole page anew from those three. The
 * page can be destroyed during any wait, so the coroutines hold it by `QPointer` and test it again
 * after waiting. The small widgets get their values when constructed and are replaced, not
 * updated.
 */
#include "app/user_page/setting_pages/storage_settings.h"

#include "app/generated/l10n.h"
#include "app/service/user_error_text.h"
#include "app/ui/navigation_icons.h"
#include "app/ui/settings_icons.h"
#include "app/user_page/setting_pages/settings_page_parts.h"
#include "app/user_widget/confirmation_dialog.h"
#include "app/user_widget/desktop_icon_button.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/read_widget/physical_pixel_spinner.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/background_task.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Looks the colour up in the widget's theme at the moment of the call. Paint handlers call it on
// each paint, whereas labels and style sheets keep the colour they were built with until the next
// `rebuild`.
QColor storageRole(const QWidget* widget, const QString& name, const QString& fallback)
{
    return DesktopTheme::roleOr(DesktopTheme::of(widget), name, fallback);
}

// The label has no parent until a layout takes it. Plain text is forced so that Qt does not detect
// markup in a title and render it.
QLabel* storageLabel(const QString& text, int pixelSize, int weight, QColor color)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(static_cast<QFont::Weight>(weight));
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// A small turning ring for a busy button, 18 by 18 with a stroke of 2.
class StorageBusyRing : public QWidget {
public:
    StorageBusyRing() { setFixedSize(18, 18); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(storageRole(this, QStringLiteral("primary"), QStringLiteral("onSurface")), 2));
        // Qt counts arc angles in sixteenths of a degree, from three o'clock and
        // counter-clockwise. The arc therefore starts at twelve o'clock and runs 270 degrees
        // clockwise to nine o'clock. The inset of 1 leaves room for half of the stroke of 2, so
        // the ring just fits the 18 by 18 widget.
        painter.drawArc(QRectF(1, 1, 16, 16), 90 * 16, -270 * 16);
    }
};

// A bar of a share: primary over a faint track, 6 high with round ends.
class StorageShareBar : public QWidget {
public:
    // `fraction` is used as it comes and has to lie in 0 to 1; `StorageUsageRow` clamps it before
    // passing it on.
    explicit StorageShareBar(double fraction) : fraction_(fraction) { setFixedHeight(6); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(DesktopTheme::withOpacity(
            storageRole(this, QStringLiteral("onPrimaryContainer"), QStringLiteral("onSurface")), 0.12));
        painter.drawRoundedRect(rect(), 3, 3);
        // A fraction of 0.25 on a bar 200 wide fills 50. At zero only the track is drawn.
        const double width = rect().width() * fraction_;
        if (width > 0) {
            painter.setBrush(storageRole(this, QStringLiteral("primary"), QStringLiteral("onSurface")));
            painter.drawRoundedRect(QRectF(0, 0, width, height()), 3, 3);
        }
    }

private:
    double fraction_;
};

// The legend under the bar: wraps its entries, 10 apart in a line, 6 between lines.
class StorageLegend : public QWidget {
public:
    explicit StorageLegend(QList<detail::StorageSegment> segments) : segments_(std::move(segments))
    {
        // The font is set on the widget itself because `place` measures and paints with `font()`;
        // both have to use the same size for the wrapping to agree.
        QFont small = font();
        small.setPixelSize(12);
        setFont(small);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(width, nullptr); }
    // The height is worked out for a width of 400 as a starting guess; a layout that honours
    // height-for-width asks `heightForWidth` for the real one.
    QSize sizeHint() const override { return {200, heightForWidth(400)}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        place(width(), &painter);
    }

private:
    QString entryText(const detail::StorageSegment& segment) const
    {
        return segment.label + QLatin1Char(' ') + StorageUsageService::formatBytes(segment.bytes);
    }
    // Lays the entries out from left to right and returns the height used. With a painter it also
    // draws them; without one it only measures, so measuring and painting cannot break lines
    // differently. Example: entries 100, 120 and 90 wide in a width of 250 start at x 0 and 110;
    // the third would end at 330 and moves to the next line. With a line height of 15 the result
    // is 21 + 15 = 36.
    int place(int width, QPainter* painter) const
    {
        const QFontMetrics metrics(font());
        // A line is at least as high as the 9 pixel colour square, even with a very small font.
        const int line = std::max(metrics.height(), 9);
        int x = 0;
        int y = 0;
        const QColor text = DesktopTheme::withOpacity(
            storageRole(this, QStringLiteral("onPrimaryContainer"), QStringLiteral("onSurface")), 0.82);
        for (const detail::StorageSegment& segment : segments_) {
            // Square, gap and text: the 13 pixels before the text come back as the offset in
            // `drawText` below, so change them together.
            const int entry = 9 + 4 + metrics.horizontalAdvance(entryText(segment));
            // The test for `x > 0` keeps an entry wider than the whole widget on the line it
            // starts, instead of leaving an empty line above it.
            if (x > 0 && x + entry > width) {
                x = 0;
                y += line + 6;
            }
            if (painter) {
                painter->setPen(Qt::NoPen);
                painter->setBrush(segment.color);
                painter->drawRoundedRect(QRectF(x, y + (line - 9) / 2.0, 9, 9), 2, 2);
                painter->setPen(text);
                painter->drawText(QRect(x + 13, y, entry - 13, line), Qt::AlignVCenter | Qt::AlignLeft,
                                  entryText(segment));
            }
            x += entry + 10;
        }
        return segments_.isEmpty() ? 0 : y + line;
    }

    QList<detail::StorageSegment> segments_;
};

} // namespace

// ---- segmented bar ------------------------------------------------------------------------

detail::StorageSegmentBar::StorageSegmentBar(QList<StorageSegment> segments, qint64 total, QWidget* parent)
    : QWidget(parent), total_(total)
{
    setObjectName(QStringLiteral("StorageSegmentBar"));
    // Empty categories are dropped here, so `shown_`, the weights and the legend made from
    // `shown()` all share the same entries in the same order.
    for (const StorageSegment& segment : segments) {
        if (segment.bytes > 0) {
            shown_.append(segment);
        }
    }
    setFixedHeight(28);
}

// Shares in ten-thousandths of the total, one for each entry of `shown_` and in its order. 250 of
// 1000 bytes gives 2500; 10 of 1,000,000 would round to 0 and is raised to 1, so a tiny category
// still counts. Because of rounding and that minimum the weights need not add up to 10000.
QList<int> detail::StorageSegmentBar::weights() const
{
    QList<int> weights;
    for (const StorageSegment& segment : shown_) {
        const double share = total_ > 0 ? static_cast<double>(segment.bytes) / static_cast<double>(total_) : 0;
        weights.append(static_cast<int>(std::clamp<long long>(std::llround(share * 10000), 1, 10000)));
    }
    return weights;
}

void detail::StorageSegmentBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Insetting by half a pixel centres the outline of width 1 on pixel centres and keeps it
    // inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 7, 7);
    const QColor track = storageRole(this, QStringLiteral("onPrimaryContainer"), QStringLiteral("onPrimary"));
    painter.fillPath(shape, DesktopTheme::withOpacity(track, 0.12));
    painter.save();
    // Segments are painted as plain rectangles; the clip gives the outer ones the bar's rounded
    // corners.
    painter.setClipPath(shape);
    const QList<int> shares = weights();
    if (total_ > 0 && !shown_.isEmpty()) {
        int sum = 0;
        for (int weight : shares) {
            // Widths are divided by the actual sum, not by 10000, so the segments fill the bar
            // exactly. Three equal thirds weigh 3333 each and add up to 9999. The sum cannot be
            // zero here, as there is at least one segment and each weighs at least 1.
            sum += weight;
        }
        QFont label = font();
        label.setPixelSize(11);
        label.setWeight(QFont::DemiBold);
        painter.setFont(label);
        const QColor onPrimary = storageRole(this, QStringLiteral("onPrimary"), QStringLiteral("surface"));
        double x = 0;
        for (int i = 0; i < shown_.size(); ++i) {
            // Weights 7500 and 2500 on a box 400 wide give 300 and 100. Positions stay fractional,
            // so rounding errors do not add up along the bar.
            const double width = box.width() * shares[i] / sum;
            const QRectF part(box.left() + x, box.top(), width, box.height());
            painter.fillRect(part, shown_[i].color);
            // Narrower segments stay without text and are named only in the legend. The 8 taken
            // off the elision width match the margin of 4 on each side.
            if (width >= 72) {
                painter.setPen(onPrimary);
                const QString text = shown_[i].label + QLatin1Char(' ') + StorageUsageService::formatBytes(shown_[i].bytes);
                painter.drawText(part.adjusted(4, 0, -4, 0), Qt::AlignCenter,
                                 painter.fontMetrics().elidedText(text, Qt::ElideRight, static_cast<int>(width) - 8));
            }
            x += width;
        }
    } else {
        // With nothing to show, the bare track carries the formatted size of zero bytes.
        QFont empty = font();
        empty.setPixelSize(12);
        painter.setFont(empty);
        painter.setPen(DesktopTheme::withOpacity(track, 0.72));
        painter.drawText(box, Qt::AlignCenter, StorageUsageService::formatBytes(0));
    }
    // The clip has to go before the outline is drawn, or it would cut off the outer half of the
    // stroke.
    painter.restore();
    painter.setPen(QPen(DesktopTheme::withOpacity(track, 0.20), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

// ---- row ----------------------------------------------------------------------------------

detail::StorageUsageRow::StorageUsageRow(Options options, QWidget* parent) : QWidget(parent), options_(std::move(options))
{
    // Everything is built once from `options_`; a changed size or busy state needs a new row.
    setObjectName(QStringLiteral("StorageUsageRow"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 10, 16, 10);
    column->setSpacing(6);
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    auto* icon = new QLabel;
    icon->setPixmap(options_.icon.pixmap(25, 25));
    icon->setFixedSize(25, 25);
    line->addWidget(icon);
    line->addSpacing(15);
    auto* title = storageLabel(options_.title, 17, QFont::Normal,
                             storageRole(this, QStringLiteral("onSurface"), QStringLiteral("onSurface")));
    title->setObjectName(QStringLiteral("StorageRowTitle"));
    // The title's own width is ignored and it takes what the icon, size and action leave over. A
    // long translation is thus cut off instead of forcing the row wider.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->addWidget(title, 1);
    line->addSpacing(10);
    auto* size = storageLabel(sizeText(), 15, QFont::Normal,
                            storageRole(this, QStringLiteral("onSurfaceVariant"), QStringLiteral("onSurface")));
    size->setObjectName(QStringLiteral("StorageRowSize"));
    line->addWidget(size);
    // A row without an action label gets neither button nor ring, even when `busy` is set.
    if (!options_.actionLabel.isEmpty()) {
        line->addSpacing(8);
        // While busy, the ring stands in place of the button, so the action cannot be started a
        // second time from this row.
        if (options_.busy) {
            action_ = new StorageBusyRing;
        } else {
            auto* button = new QPushButton(options_.actionLabel);
            button->setFlat(true);
            button->setMinimumHeight(32);
            button->setStyleSheet(QStringLiteral("padding: 0 10px;"));
            // The button needs both the flag and a callback; a row with a label but no `onAction`
            // shows it disabled.
            button->setEnabled(options_.actionEnabled && options_.onAction);
            connect(button, &QPushButton::clicked, this, [this]() {
                if (options_.onAction) {
                    options_.onAction();
                }
            });
            action_ = button;
        }
        action_->setObjectName(QStringLiteral("StorageRowAction"));
        line->addWidget(action_);
    }
    column->addLayout(line);
    // A total of zero or less gives an empty bar instead of a division by zero, and the clamp
    // keeps odd sizes within the range `StorageShareBar` needs. `sizeText` computes the same
    // value, so bar and percentage agree.
    const double fraction =
        options_.total > 0
            ? std::clamp(static_cast<double>(options_.bytes) / static_cast<double>(options_.total), 0.0, 1.0)
            : 0.0;
    column->addWidget(new StorageShareBar(fraction));
}

QString detail::StorageUsageRow::sizeText() const
{
    const double fraction =
        options_.total > 0
            ? std::clamp(static_cast<double>(options_.bytes) / static_cast<double>(options_.total), 0.0, 1.0)
            : 0.0;
    return StorageUsageService::formatBytes(options_.bytes) + QStringLiteral(" · ") + formatPercent(fraction);
}

// Smaller shares get more decimals: 42.4 becomes "42%", 3.14 becomes "3.1%" and 0.256 becomes
// "0.26%". The number of decimals is chosen before rounding, so 9.96 gives "10.0%". Exactly zero
// is written without decimals.
QString detail::StorageUsageRow::formatPercent(double fraction)
{
    const double percent = fraction * 100;
    if (percent == 0) {
        return QStringLiteral("0%");
    }
    const int decimals = percent >= 10 ? 0 : percent >= 1 ? 1 : 2;
    return QString::number(percent, 'f', decimals) + QLatin1Char('%');
}

// ---- page ---------------------------------------------------------------------------------

StorageSettings::StorageSettings(QWidget* parent) : StorageSettings(StorageUsageService(), parent) {}

StorageSettings::StorageSettings(StorageUsageService service, QWidget* parent)
    : QWidget(parent), service_(std::move(service)), layout_(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("StorageSettings"));
    layout_->setContentsMargins(0, 0, 0, 0);
    rebuild();
    // The measurement runs on its own after the constructor returns. It gets a guarded pointer, as
    // the page may be closed before the result arrives.
    launchDetached(loadSnapshot(QPointer<StorageSettings>(this)), QStringLiteral("storage usage"));
}

// Static, with the page passed as a `QPointer`, because a member coroutine would go on using
// `this` after the page is deleted.
QCoro::Task<> StorageSettings::loadSnapshot(QPointer<StorageSettings> self)
{
    if (!self) {
        co_return;
    }
    // Set before the rebuild, which reads it to disable the refresh button while measuring.
    self->loading_ = true;
    self->rebuild();
    // The coroutine works on its own copy, since `service_` goes away with the page while the call
    // below may still be waiting.
    const StorageUsageService service = self->service_;
    std::optional<StorageUsageSnapshot> measured;
    QString failure;
    try {
        measured = co_await service.loadSnapshot();
    } catch (const std::exception& error) {
        failure = userErrorText(error);
    }
    // The page may have been closed during the wait; nothing of it may be touched before this
    // test, and the result is then dropped without a message.
    if (!self) {
        co_return;
    }
    // A failed measurement keeps the last one shown and ends the progress state.
    if (measured) {
        self->usage_ = measured;
    } else {
        debugLog(QStringLiteral("storage"), QStringLiteral("Measuring failed: ") + failure);
        showDefaultToast(failure);
    }
    self->loading_ = false;
    self->rebuild();
}

// Asks first, then clears, measures again and rebuilds with the new sizes. Like `loadSnapshot`, it
// tests the page after waiting and keeps its own copy of the service.
QCoro::Task<> StorageSettings::clearStreamBookCache(QPointer<StorageSettings> self)
{
    if (!self) {
        co_return;
    }
    const S& texts = S::current();
    const bool yes = co_await askConfirmation(self, texts.storageClearStreamBookCache(),
                                              texts.storageClearStreamBookCacheHint(), texts.sure());
    // The page can disappear while the question is open, so a yes alone is not enough to go on.
    if (!yes || !self) {
        co_return;
    }
    // `rebuild` turns this into the ring in the cache row and a disabled refresh button.
    self->clearing_ = true;
    self->rebuild();
    const StorageUsageService service = self->service_;
    QString failure;
    try {
        co_await service.clearStreamBookCache();
    } catch (const std::exception& error) {
        failure = userErrorText(error);
    }
    // Measured even when clearing failed, so that the page shows what is on disk now and not the
    // sizes from before the attempt.
    std::optional<StorageUsageSnapshot> measured;
    try {
        measured = co_await service.loadSnapshot();
    } catch (const std::exception& error) {
        // The error from clearing came first and is the one reported; a measuring error is kept
        // only when clearing went well.
        if (failure.isEmpty()) {
            failure = userErrorText(error);
        }
    }
    if (!self) {
        co_return;
    }
    // Without a new measurement the previous sizes stay on the page.
    if (measured) {
        self->usage_ = measured;
    }
    // Both flags are reset before the rebuild, or the new page would still show the ring and a
    // disabled refresh button.
    self->clearing_ = false;
    self->loading_ = false;
    self->rebuild();
    if (failure.isEmpty()) {
        showDefaultToast(texts.storageCacheCleared());
    } else {
        debugLog(QStringLiteral("storage"), QStringLiteral("Clearing failed: ") + failure);
        showDefaultToast(failure);
    }
}

// Throws away the page's content and builds it again from `usage_`, `loading_` and `clearing_`.
// Change those first and then call this; widgets from an earlier build must not be kept, as
// `clearSettingsRows` schedules them for deletion.
void StorageSettings::rebuild()
{
    clearSettingsRows(layout_);
    const S& texts = S::current();
    // Until there is a first measurement only a spinner is shown. Its scaffold does not scroll,
    // and the stretches above and below centre the spinner in the height.
    if (!usage_) {
        auto* waiting = new QWidget;
        auto* column = new QVBoxLayout(waiting);
        column->addStretch(1);
        column->addWidget(new PhysicalPixelSpinner, 0, Qt::AlignCenter);
        column->addStretch(1);
        layout_->addWidget(settingsScaffold(texts.storageSettings(), waiting, {}, false));
        return;
    }
    const StorageUsageSnapshot usage = *usage_;
    const qint64 total = usage.totalBytes();
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildSummaryCard(usage));
    column->addSpacing(20);

    struct Entry {
        QIcon icon;
        QString title;
        qint64 bytes;
    };
    // These categories can only be looked at: their rows get no action label and so no button.
    // They share one total with the cache row, so the percentages of both groups refer to the same
    // whole.
    const QList<Entry> core = {
        {settingsIcon(SettingsIcon::book), texts.storageLocalBooks(), usage.localBooks.bytes},
        {navigationIcon(NavigationIcon::folder), texts.storageDatabase(), usage.database.bytes},
        {navigationIcon(NavigationIcon::bookFilled), texts.storageLocalBookCovers(), usage.localBookCovers.bytes},
        {settingsIcon(SettingsIcon::cloudDown), texts.storageStreamCovers(), usage.streamCovers.bytes},
        {settingsIcon(SettingsIcon::textFormat), texts.storageFonts(), usage.fonts.bytes},
    };
    QList<QWidget*> coreRows;
    for (const Entry& entry : core) {
        detail::StorageUsageRow::Options row;
        row.icon = entry.icon;
        row.title = entry.title;
        row.bytes = entry.bytes;
        row.total = total;
        coreRows.append(new detail::StorageUsageRow(row));
    }
    column->addWidget(settingsGroup(texts.storageProtectedData(), coreRows));
    column->addSpacing(16);
    QPointer<StorageSettings> self(this);
    detail::StorageUsageRow::Options cacheRow;
    cacheRow.icon = settingsIcon(SettingsIcon::archiveBox);
    cacheRow.title = texts.storageStreamBookCache();
    cacheRow.bytes = usage.streamBookCache.bytes;
    cacheRow.total = total;
    cacheRow.actionLabel = texts.storageClear();
    cacheRow.busy = clearing_;
    // An empty cache leaves nothing to clear, so the button is shown but disabled.
    cacheRow.actionEnabled = usage.streamBookCache.bytes > 0;
    // The callback captures the guarded pointer, and the coroutine takes its own copy of it. It
    // therefore does not depend on this row, which the next rebuild replaces.
    cacheRow.onAction = [self]() { launchDetached(clearStreamBookCache(self), QStringLiteral("clear stream cache")); };
    auto* cache = new detail::StorageUsageRow(cacheRow);
    cache->setObjectName(QStringLiteral("streamBookCacheRow"));
    column->addWidget(settingsGroup(texts.storageCleanableCache(), {cache}));

    // The desktop's form of pulling the page down: a refresh button in the header.
    auto* refresh = new QPushButton(settingsIcon(SettingsIcon::refresh, 20), QString());
    refresh->setObjectName(QStringLiteral("storageRefresh"));
    refresh->setFlat(true);
    // No new measurement can be started from here while one is running or the cache is being
    // cleared.
    refresh->setEnabled(!loading_ && !clearing_);
    // A QCoro task starts at once, so `loadSnapshot` rebuilds the page while this button is still
    // sending its signal. That works because `clearSettingsRows` deletes the old widgets later and
    // not on the spot.
    connect(refresh, &QPushButton::clicked, this, [self]() { launchDetached(loadSnapshot(self), QStringLiteral("storage usage")); });
    layout_->addWidget(settingsScaffold(texts.storageSettings(), body, {refresh}));
}

// Returns a card without a parent; `rebuild` adds it to the body's layout, which takes it over.
QWidget* StorageSettings::buildSummaryCard(const StorageUsageSnapshot& usage)
{
    const S& texts = S::current();
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("StorageSummaryCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    // The selector names the card's object, so background and border do not spread to the labels
    // inside. The colours are written in as fixed values and change only when the card is built
    // again.
    card->setStyleSheet(
        QStringLiteral("#StorageSummaryCard { background: %1; border: 1px solid %2; border-radius: 8px; }")
            .arg(DesktopTheme::css(storageRole(this, QStringLiteral("surfaceContainerLow"), QStringLiteral("surface"))),
                 DesktopTheme::css(DesktopTheme::withOpacity(
                     storageRole(this, QStringLiteral("outlineVariant"), QStringLiteral("outline")), 0.55))));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(18, 12, 18, 12);
    column->setSpacing(8);
    column->addWidget(storageLabel(texts.storageTotalUsage(), 15, QFont::Normal,
                                 storageRole(this, QStringLiteral("onSurfaceVariant"), QStringLiteral("onSurface"))));
    auto* total = storageLabel(StorageUsageService::formatBytes(usage.totalBytes()), 28, QFont::Bold,
                             storageRole(this, QStringLiteral("onSurface"), QStringLiteral("onSurface")));
    total->setObjectName(QStringLiteral("StorageTotal"));
    column->addWidget(total);
    const QColor primary = storageRole(this, QStringLiteral("primary"), QStringLiteral("onSurface"));
    const QColor secondary = storageRole(this, QStringLiteral("secondary"), QStringLiteral("primary"));
    const QColor tertiary = storageRole(this, QStringLiteral("tertiary"), QStringLiteral("secondary"));
    // Three theme colours serve six categories: at full strength for the first three and at 0.62
    // opacity for the others. The legend takes its colours from the same segments.
    const QList<detail::StorageSegment> segments = {
        {texts.storageLocalBooks(), usage.localBooks.bytes, primary},
        {texts.storageDatabase(), usage.database.bytes, secondary},
        {texts.storageLocalBookCovers(), usage.localBookCovers.bytes, tertiary},
        {texts.storageStreamCovers(), usage.streamCovers.bytes, DesktopTheme::withOpacity(primary, 0.62)},
        {texts.storageFonts(), usage.fonts.bytes, DesktopTheme::withOpacity(secondary, 0.62)},
        {texts.storageStreamBookCache(), usage.streamBookCache.bytes, DesktopTheme::withOpacity(tertiary, 0.62)},
    };
    auto* bar = new detail::StorageSegmentBar(segments, usage.totalBytes());
    column->addWidget(bar);
    // The legend lists what the bar kept, so empty categories are missing from both. When nothing
    // is left it is omitted altogether, along with the spacing it would add.
    if (!bar->shown().isEmpty()) {
        column->addWidget(new StorageLegend(bar->shown()));
    }
    return card;
}

/*
 * Edits which tags a series carries and its two flags, then stores them through the given
 * callbacks or the local database. loadRun() fetches the tags and splits the series' ids into
 * those with a chip and those without, and showTags() swaps the busy indicator for the chips.
 * Clicks change only current_, and refreshState() brings chips, buttons and the frame's hold in
 * line with the fields. saveRun() compares current_ with initial_ to tell what was removed, and
 * closes the sheet on success. Until loading has finished, nothing can be saved.
 */
#include "app/user_widget/series_tag_setting_sheet.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/series_tag_settings_operations.h"
#include "app/generated/l10n.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/service/sort_data.h"
#include "app/ui/library/empty_list_state.h"
#include "app/ui/navigation_icons.h"
#include "app/ui/settings_icons.h"
#include "app/user_widget/book_detail_style.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/flow_layout.h"
#include "app/user_widget/settings/settings_items.h"
#include "app/user_widget/show_default_toast.h"
#include "app/service/shown_task.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace detail {

// A tag chip: tinted and bordered in its colour while selected.
class SeriesTagChip : public QAbstractButton {
public:
    SeriesTagChip(QString text, QColor colour, bool selected, QWidget* parent)
        : QAbstractButton(parent), colour_(colour)
    {
        setText(std::move(text));
        setCheckable(true);
        setChecked(selected);
        setCursor(Qt::PointingHandCursor);
        QFont f = font();
        f.setPixelSize(14);
        setFont(f);
    }
    QColor colour() const { return colour_; }
    // Measured in the bolder weight of a selected chip, so that selecting it changes neither its
    // width nor the flow around it. Text 100 wide gives 100 + 2 + 24 = 126; text 300 wide is
    // capped at 220 and gives 244.
    QSize sizeHint() const override
    {
        QFont f = font();
        f.setWeight(QFont::DemiBold);
        const int text = std::min(220, QFontMetrics(f).horizontalAdvance(text_()) + 2);
        return {text + 24, 34};
    }
    // Does nothing, so a click does not flip the chip by itself. The sheet's handler changes the
    // selection and refreshState() then sets the check; this also keeps the "no label" chip on
    // when it is clicked again.
    void nextCheckState() override {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ColorScheme scheme = DesktopTheme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The pen is 1.5 wide and centred on the outline, so an inset of 0.75 keeps its outer half
        // inside the widget.
        const QRectF box = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        QFont f = font();
        if (isChecked()) {
            QColor fill = colour_;
            fill.setAlphaF(0.15);
            p.setBrush(fill);
            p.setPen(QPen(colour_, 1.5));
            f.setWeight(QFont::DemiBold);
        } else {
            QColor fill = scheme.role(QStringLiteral("surfaceContainerHighest"));
            // A scheme without this role gives an invalid colour; the plain surface colour stands
            // in, at the same half opacity.
            if (!fill.isValid()) {
                fill = scheme.surface();
            }
            fill.setAlphaF(0.5);
            p.setBrush(fill);
            p.setPen(Qt::NoPen);
        }
        p.drawRoundedRect(box, 8, 8);
        p.setFont(f);
        p.setPen(isChecked() ? colour_ : scheme.onSurface());
        // The 12 on each side are the 24 added in sizeHint(), and the 2 spare pixels there make up
        // for the inset: a chip 126 wide leaves 126 - 1.5 - 24 = 100.5 for text of 100.
        const QRectF textBox = box.adjusted(12, 0, -12, 0);
        p.drawText(textBox, Qt::AlignCenter | Qt::TextSingleLine,
                   QFontMetricsF(f).elidedText(text_(), Qt::ElideRight, std::min(220.0, textBox.width())));
    }

private:
    QString text_() const { return text(); }
    QColor colour_;
};

} // namespace detail

namespace {

QWidget* seriesTagSectionTitle()
{
    auto* title = new QLabel(S::texts().seriesTagSection());
    QFont font = title->font();
    font.setPixelSize(15);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    title->setContentsMargins(4, 8, 4, 4);
    return title;
}

} // namespace

// The flags are initialised from series_, not from the parameter, which has been moved from by
// then; this relies on series_ being declared before them.
SeriesTagSettingSheet::SeriesTagSettingSheet(Serise series, std::function<void()> onSaved, LoadTags loadTags,
                                             SaveTags saveTags, QWidget* parent)
    : QWidget(parent), series_(std::move(series)), onSaved_(std::move(onSaved)), loadTags_(std::move(loadTags)),
      saveTags_(std::move(saveTags)), autoAddTags_(series_.autoAddTags), overrideBookTags_(series_.overrideBookTags)
{
    setObjectName(QStringLiteral("seriesTagSettingSheet"));
    const S& s = S::texts();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 12);
    layout->setSpacing(8);
    const QIcon badge = settingsIcon(SettingsIcon::archiveBox);
    // The switches write straight into the flags, and nothing is stored until save(). Their
    // callbacks capture `this`.
    autoSwitch_ = new SwitchSettingsItem(badge, s.autoAddSeriesTags(), autoAddTags_, [this](bool on) { autoAddTags_ = on; });
    autoSwitch_->setObjectName(QStringLiteral("seriesAutoAddTags"));
    overrideSwitch_ = new SwitchSettingsItem(badge, s.overrideSeriesTags(), overrideBookTags_,
                                             [this](bool on) { overrideBookTags_ = on; });
    overrideSwitch_->setObjectName(QStringLiteral("seriesOverrideTags"));
    GroupSettings::Options group;
    group.rows = {autoSwitch_, overrideSwitch_};
    layout->addWidget(new GroupSettings(group));
    layout->addWidget(seriesTagSectionTitle());

    auto* areaHost = new QWidget;
    area_ = new QStackedLayout(areaHost);
    // The first page of the stack; showTags() adds a second one and makes it current.
    area_->addWidget(EmptyListState::busyIndicator());
    layout->addWidget(areaHost, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    confirm_ = new QPushButton(s.sure());
    confirm_->setObjectName(QStringLiteral("seriesTagsConfirm"));
    confirm_->setDefault(true);
    cancel_ = new QPushButton(s.cancel());
    cancel_->setObjectName(QStringLiteral("seriesTagsCancel"));
    cancel_->setFlat(true);
    buttons->addWidget(confirm_, 1);
    buttons->addWidget(cancel_, 1);
    layout->addLayout(buttons);
    connect(confirm_, &QPushButton::clicked, this, &SeriesTagSettingSheet::save);
    connect(cancel_, &QPushButton::clicked, this, &SeriesTagSettingSheet::closeSheet);
    // Disables the confirm button while loading_ is set. The load starts after this because
    // loadRun() runs at once up to its first wait and, when it finishes, uses the widgets built
    // above.
    refreshState();
    launchDetached(loadRun(this), QStringLiteral("load series tags"));
}

// The set answers whether a value was seen and the list keeps the order: 5, 3, 5, 1 becomes 5, 3,
// 1.
QList<qint64> SeriesTagSettingSheet::uniqueIntList(const QList<qint64>& values)
{
    QList<qint64> unique;
    QSet<qint64> seen;
    for (qint64 value : values) {
        if (!seen.contains(value)) {
            seen.insert(value);
            unique.append(value);
        }
    }
    return unique;
}

QColor SeriesTagSettingSheet::chipColor(const QVariant& name, const QColor& primary)
{
    return BookDetailStyle::tagColorFromName(name.isNull() ? QString() : name.toString(), primary);
}

// Reads the tags, then fills the selection. `self` is used unchecked up to the first wait, as the
// constructor passes a live sheet. If the load throws, loading_ stays set and the confirm button
// stays disabled.
QCoro::Task<> SeriesTagSettingSheet::loadRun(QPointer<SeriesTagSettingSheet> self)
{
    // A copy in the coroutine's frame keeps the callable and its captures alive while its task
    // runs, even if the sheet is destroyed meanwhile.
    LoadTags load = self->loadTags_;
    SqlRows rows;
    if (load) {
        rows = co_await load();
    } else {
        rows = co_await DatabaseControllerLocalLibraryOperations::queryAllTags();
    }
    co_await sortTagData(rows);
    if (!self) {
        co_return;
    }
    const QList<qint64> seriesIds = uniqueIntList(self->series_.seriesTagIds);
    QSet<qint64> known;
    for (const SqlRow& row : rows) {
        known.insert(row.value(QStringLiteral("tag_id")).toLongLong());
    }
    self->tags_ = rows;
    self->missingIds_.clear();
    self->initial_.clear();
    // An id without a tag row gets no chip but is remembered, so that saving does not drop it.
    // With series ids 7, 9, 7 and known tags 7 and 8, initial_ is {7} and missingIds_ holds 9.
    for (qint64 id : seriesIds) {
        if (known.contains(id)) {
            self->initial_.insert(id);
        } else {
            self->missingIds_.append(id);
        }
    }
    self->current_ = self->initial_;
    // Must be cleared before refreshState(), which would otherwise leave the confirm button
    // disabled.
    self->loading_ = false;
    self->showTags();
    self->refreshState();
}

// Builds the page that replaces the busy indicator, called once from loadRun() after current_ is
// filled, since each chip takes its first state from it.
void SeriesTagSettingSheet::showTags()
{
    const ColorScheme scheme = DesktopTheme::of(this);
    // Without tags chipHost_ stays null and chips() returns an empty list; the sheet can still be
    // confirmed, for the flags and the missing ids.
    if (tags_.isEmpty()) {
        auto* empty = new EmptyListState(navigationIcon(NavigationIcon::tag, EmptyListState::iconSize), S::texts().noLabel(), false);
        empty->setObjectName(QStringLiteral("seriesTagsEmpty"));
        area_->addWidget(empty);
        area_->setCurrentWidget(empty);
        return;
    }
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    chipHost_ = new QWidget;
    chipHost_->setObjectName(QStringLiteral("seriesTagChips"));
    chipFlow_ = new FlowLayout(chipHost_, 8, 8);
    // Stands for an empty selection. It is also on when the series has only ids without a tag row,
    // as those are not in current_.
    auto* none = new detail::SeriesTagChip(S::texts().noLabel(), scheme.primary(), current_.isEmpty(), chipHost_);
    none->setObjectName(QStringLiteral("seriesTagChipNone"));
    chipFlow_->addWidget(none);
    connect(none, &QAbstractButton::clicked, this, &SeriesTagSettingSheet::clearSelection);
    for (const SqlRow& row : tags_) {
        const qint64 id = row.value(QStringLiteral("tag_id")).toLongLong();
        auto* chip = new detail::SeriesTagChip(row.value(QStringLiteral("tag_name")).toString(),
                                               chipColor(row.value(QStringLiteral("tag_color")), scheme.primary()),
                                               current_.contains(id), chipHost_);
        // The name carries the id: refreshState() cuts the prefix off and reads the number back,
        // so the prefix has to be the same in both places.
        chip->setObjectName(QStringLiteral("seriesTagChip-") + QString::number(id));
        chipFlow_->addWidget(chip);
        connect(chip, &QAbstractButton::clicked, this, [this, id]() { toggleTag(id); });
    }
    scroll->setWidget(chipHost_);
    area_->addWidget(scroll);
    area_->setCurrentWidget(scroll);
}

// Looks at direct children only, so every chip must have chipHost_ itself as its parent. The "no
// label" chip is among them.
QList<QAbstractButton*> SeriesTagSettingSheet::chips() const
{
    return chipHost_ ? chipHost_->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly)
                     : QList<QAbstractButton*>();
}

// Only current_ changes and initial_ stays as loaded, so a tag switched off and on again is not
// reported as removed.
void SeriesTagSettingSheet::toggleTag(qint64 tagId)
{
    if (current_.contains(tagId)) {
        current_.remove(tagId);
    } else {
        current_.insert(tagId);
    }
    refreshState();
}

// Empties the visible selection only; missingIds_ is untouched and still stored.
void SeriesTagSettingSheet::clearSelection()
{
    current_.clear();
    refreshState();
}

// Sets the flag itself as well, so the value to be saved does not depend on the switch calling
// back for a change made in code.
void SeriesTagSettingSheet::setAutoAddTags(bool on)
{
    autoSwitch_->toggle()->setChecked(on);
    autoAddTags_ = on;
}

void SeriesTagSettingSheet::setOverrideBookTags(bool on)
{
    overrideSwitch_->toggle()->setChecked(on);
    overrideBookTags_ = on;
}

// Derives what is shown from the fields, so it has to run after a change to loading_, saving_ or
// current_. Cancel works during loading but not during saving.
void SeriesTagSettingSheet::refreshState()
{
    confirm_->setEnabled(!loading_ && !saving_);
    cancel_->setEnabled(!saving_);
    for (QAbstractButton* chip : chips()) {
        const QString name = chip->objectName();
        // From "seriesTagChip-12" the part after the prefix gives 12, which is looked up in
        // current_; the "no label" chip has no id and is tested by name first.
        const bool on = name == QStringLiteral("seriesTagChipNone")
                            ? current_.isEmpty()
                            : current_.contains(name.mid(QStringLiteral("seriesTagChip-").size()).toLongLong());
        chip->setChecked(on);
        chip->update();
    }
    // There is no frame when the sheet is used outside the modal one. Otherwise it is held while a
    // save runs.
    if (auto* frame = DefaultModalBottomSheet::holding(this)) {
        frame->setHeld(saving_);
    }
}

void SeriesTagSettingSheet::save()
{
    // Before loading ends, tags_ and missingIds_ are empty, and saving would store an empty tag
    // list. The second test keeps two saves from overlapping.
    if (loading_ || saving_) {
        return;
    }
    launchShown(saveRun(this), QStringLiteral("save series tags"));
}

QCoro::Task<> SeriesTagSettingSheet::saveRun(QPointer<SeriesTagSettingSheet> self)
{
    // Set before the first wait, so a second call of save() is turned away from here on.
    self->saving_ = true;
    self->refreshState();
    // Holds every selected tag, also those the series had before, in the order of tags_.
    QList<qint64> added;
    for (const SqlRow& row : self->tags_) {
        const qint64 id = row.value(QStringLiteral("tag_id")).toLongLong();
        if (self->current_.contains(id)) {
            added.append(id);
        }
    }
    // With missing id 9, tags 7 and 8, 7 loaded as selected and only 8 selected now, `added` is 8,
    // the stored list is 9, 8 and `removed` is 7.
    const QList<qint64> store = uniqueIntList(self->missingIds_ + added);
    QList<qint64> removed;
    for (qint64 id : uniqueIntList(self->series_.seriesTagIds)) {
        // Ids without a tag row are not in initial_, so they never count as removed.
        if (self->initial_.contains(id) && !self->current_.contains(id)) {
            removed.append(id);
        }
    }
    // Taken out of the sheet before the wait, along with the callback below: the save goes on with
    // these copies if the sheet is destroyed.
    const qint64 seriesId = self->series_.seriesId;
    const bool autoAdd = self->autoAddTags_;
    const bool overrideTags = self->overrideBookTags_;
    SaveTags saveTags = self->saveTags_;
    try {
        if (saveTags) {
            co_await saveTags(store, autoAdd, overrideTags, added, removed);
        } else {
            co_await saveSeriesTagSettings(seriesId, store, autoAdd, overrideTags,
                                                                                     added, removed);
            // With no tag selected and none removed only the flags can have changed, and the tag
            // page is not refreshed.
            if (!added.isEmpty() || !removed.isEmpty()) {
                if (QPointer<TagBookPageController> tags = ControllerRegistry::instance().tryFind<TagBookPageController>()) {
                    co_await tags->updateTags();
                }
            }
        }
    } catch (const std::exception& error) {
        debugLog(QStringLiteral("Save series tags failed: ") + errorText(error));
        // A failed save leaves the sheet open with its selection and enables the buttons again for
        // another try. Without a sheet the failure is only logged.
        if (self) {
            self->saving_ = false;
            self->refreshState();
            showDefaultToast(S::texts().failure());
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    if (self->onSaved_) {
        self->onSaved_();
    }
    emit self->saved();
    showDefaultToast(S::texts().editSuccessToast());
    // Cleared before closing; closeSheet() then lifts the hold that refreshState() put on the
    // frame.
    self->saving_ = false;
    self->closeSheet();
}

// Releases the frame before closing it, as it may still be held from a save. Outside a modal frame
// this does nothing.
void SeriesTagSettingSheet::closeSheet()
{
    if (auto* frame = DefaultModalBottomSheet::holding(this)) {
        frame->setHeld(false);
        frame->close();
    }
}

QCoro::Task<> SeriesTagSettingSheet::show(QPointer<QWidget> context, Serise series, std::function<void()> onSaved,
                                          LoadTags loadTags, SaveTags saveTags)
{
    if (!context) {
        co_return;
    }
    DefaultModalBottomSheet::Options options;
    options.context = context;
    options.title = S::texts().editSeriesTags();
    options.heightFactor = 0.85;
    // Captures copies, so the builder does not depend on this coroutine's parameters whenever the
    // frame calls it.
    options.builder = [series, onSaved, loadTags, saveTags]() -> QWidget* {
        return new SeriesTagSettingSheet(series, onSaved, loadTags, saveTags);
    };
    co_await DefaultModalBottomSheet::show(options);
}

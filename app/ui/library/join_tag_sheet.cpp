#include "app/ui/library/join_tag_sheet.h"

#include "app/generated/l10n.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/service/shown_task.h"
#include "app/ui/library/empty_list_state.h"
#include "app/ui/library/selection_sheet_frame.h"
#include "app/ui/navigation_icons.h"
#include "app/ui/settings_icons.h"
#include "app/user_widget/desktop_selection_chip.h"
#include "app/user_widget/flow_layout.h"
#include "app/user_widget/settings/capsule_search_box.h"
#include "app/user_widget/show_default_toast.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

qint64 joinSheetTagId(const QVariantMap& tag)
{
    return tag.value(QStringLiteral("tag_id")).toLongLong();
}

} // namespace

JoinTagSheet::JoinTagSheet(QPointer<TagBookPageController> tags, QSet<qint64> initialSelected, QWidget* parent)
    : QWidget(parent), tags_(std::move(tags)), selected_(std::move(initialSelected))
{
    const S& s = S::texts();
    setObjectName(QStringLiteral("joinTagSheet"));
    const SelectionSheetFrame::Body body =
        SelectionSheetFrame::buildBody(this, QStringLiteral("joinTagSearch"), [this](const QString& text) { setFilter(text); });
    search_ = body.search;
    column_ = body.column;
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    QPushButton* create = SelectionSheetFrame::actionButton(s.createLabel(), QStringLiteral("+"), false, this);
    create->setObjectName(QStringLiteral("joinTagCreate"));
    confirm_ = SelectionSheetFrame::actionButton(s.joinTag(), QStringLiteral("✓"), true, this);
    confirm_->setObjectName(QStringLiteral("joinTagConfirm"));
    buttons->addWidget(create, 1);
    buttons->addWidget(confirm_, 1);
    column_->addLayout(buttons);
    chips_ = new QWidget;
    chips_->setObjectName(QStringLiteral("joinTagChips"));
    new FlowLayout(chips_, 8, 8);
    column_->addWidget(chips_);

    connect(create, &QPushButton::clicked, this, [this]() { launchShown(createTag(), QStringLiteral("create tag")); });
    connect(confirm_, &QPushButton::clicked, this, &JoinTagSheet::confirm);
    if (tags_) {
        connect(tags_, &TagBookPageController::changed, this, &JoinTagSheet::rebuild);
    }
    rebuild();
}

void JoinTagSheet::setFilter(const QString& text)
{
    if (SelectionSheetFrame::updateFilter(filter_, text)) {
        rebuild();
    }
}

void JoinTagSheet::rebuild()
{
    QLayout* flow = chips_->layout();
    while (QLayoutItem* item = flow->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    shownChips_.clear();
    const QList<QVariantMap> all = tags_ ? tags_->tags : QList<QVariantMap>();
    for (const QVariantMap& tag : all) {
        if (!SelectionSheetFrame::matches(tag.value(QStringLiteral("tag_name")), filter_)) {
            continue;
        }
        const qint64 id = joinSheetTagId(tag);
        auto* chip = new DesktopSelectionChip(tag.value(QStringLiteral("tag_name")).toString(), selected_.contains(id),
                                              [this, id]() { toggle(id); });
        chip->setObjectName(QStringLiteral("joinTagChip:%1").arg(id));
        chip->setProperty("tagId", id);
        flow->addWidget(chip);
        shownChips_.append(chip);
    }
    chips_->setVisible(!shownChips_.isEmpty());
    // While the tags load, or after a failed load, neither chips nor the empty state.
    const bool settled = tags_ && !tags_->isLoadingTags && !tags_->tagsError;
    QWidget* empty = nullptr;
    if (shownChips_.isEmpty() && settled) {
        const S& s = S::texts();
        empty = all.isEmpty()
                    ? new EmptyListState(navigationIcon(NavigationIcon::tag, EmptyListState::iconSize), s.noLabel(), false)
                    : new EmptyListState(settingsIcon(SettingsIcon::magnifier, EmptyListState::iconSize),
                                         s.noSearchResult(), false);
        empty->setObjectName(QStringLiteral("joinTagEmpty"));
    }
    SelectionSheetFrame::setTail(column_, empty_, empty);
    refreshConfirm();
}

DesktopSelectionChip* JoinTagSheet::chip(qint64 tagId) const
{
    for (DesktopSelectionChip* chip : shownChips_) {
        if (chip->property("tagId").toLongLong() == tagId) {
            return chip;
        }
    }
    return nullptr;
}

void JoinTagSheet::toggle(qint64 tagId)
{
    if (!selected_.remove(tagId)) {
        selected_.insert(tagId);
    }
    if (DesktopSelectionChip* shown = chip(tagId)) {
        shown->setSelected(selected_.contains(tagId));
    }
    refreshConfirm();
}

void JoinTagSheet::refreshConfirm()
{
    confirm_->setEnabled(!selected_.isEmpty());
}

QCoro::Task<> JoinTagSheet::createTag()
{
    QPointer<JoinTagSheet> self(this);
    const S& s = S::texts();
    const QPointer<QWidget> context(this);
    const SelectionSheetFrame::NamePrompt prompt{QStringLiteral("joinTagName"), s.createLabel(), s.inputLabelNameHint(),
                                                 s.labelName()};
    const std::optional<QString> name = co_await SelectionSheetFrame::askName(context, prompt);
    if (!name || !self || !self->tags_) {
        co_return;
    }
    QPointer<TagBookPageController> tags = self->tags_;
    const QString tagName = *name;
    const bool created = co_await tags->createTag(tagName);
    if (!created) {
        showDefaultToast(s.labelToast());
        co_return;
    }
    showDefaultToast(s.createSuccess());
    if (tags) {
        co_await tags->updateTags();
    }
    if (self) {
        self->search_->field()->clear();
        self->search_->refresh();
        self->setFilter(QString());
    }
}

void JoinTagSheet::confirm()
{
    if (selected_.isEmpty() || !tags_) {
        return;
    }
    // The controller's full list in its order: a chosen id no longer listed is dropped.
    SelectedTagsResult result;
    for (const QVariantMap& tag : tags_->tags) {
        const qint64 id = joinSheetTagId(tag);
        if (selected_.contains(id)) {
            result.tagIds.append(id);
            result.tagNames.append(tag.value(QStringLiteral("tag_name")).toString());
        }
    }
    emit answered(result);
}

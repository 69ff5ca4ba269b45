/*
 * Builds an editing form from a tag's map and sends the result to the tag controller. Name and
 * description stay in their input widgets until save reads them, while colour and group are
 * mirrored in selectedColor_ and selectedGroupId_ as the user picks. The group chips arrive later:
 * the constructor draws a busy indicator, starts loadGroups, and rebuildGroups redraws the area
 * when the data is there and after each group choice. Saving and deleting are coroutines that may
 * outlive the sheet, so they hold guarded pointers and test them after waiting.
 */
#include "app/user_widget/tag_edit_sheet.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/service/shown_task.h"
#include "app/ui/library/empty_list_state.h"
#include "app/user_widget/chip_flow_layout.h"
#include "app/user_widget/confirmation_dialog.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_color_picker.h"
#include "app/user_widget/desktop_selection_chip.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/outlined_text_field.h"
#include "app/user_widget/pc_dialog_styles.h"
#include "app/user_widget/settings/editor_sheet_layout.h"
#include "app/user_widget/show_default_toast.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace detail {

// Pairs a stored colour id with the text getter for it. The getter is a member pointer called on
// demand, so the table itself holds no translated text.
struct TagColorName {
    const char* name;
    QString (S::*label)() const;
};

// The shared named colours in their order, "grey" left out: tags never offer it.
const TagColorName kTagColorNames[] = {
    {"", &S::defaultColor}, {"blue", &S::blue},     {"red", &S::red},       {"green", &S::green},
    {"purple", &S::purple}, {"pink", &S::pink},     {"teal", &S::teal},     {"amber", &S::amber},
    {"indigo", &S::indigo}, {"cyan", &S::cyan},     {"orange", &S::orange},
};

QLabel* tagEditSectionTitle(const QString& text)
{
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setPixelSize(15);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

} // namespace detail

const QList<DesktopColorOption>& TagEditSheet::colorOptions()
{
    static const QList<DesktopColorOption> options = []() {
        QList<DesktopColorOption> out;
        for (const detail::TagColorName& entry : detail::kTagColorNames) {
            DesktopColorOption option;
            option.id = QString::fromLatin1(entry.name);
            // The empty id stands for the default colour and has no named colour to look up, so
            // its option keeps the colour it was constructed with.
            if (!option.id.isEmpty()) {
                option.color = MainController::namedThemeColor(option.id);
            }
            out.append(option);
        }
        return out;
    }();
    return options;
}

QString TagEditSheet::colorLabel(const QString& name)
{
    const S& s = S::texts();
    for (const detail::TagColorName& entry : detail::kTagColorNames) {
        // An empty name matches the first entry and gives the default label; "grey" matches none
        // and falls through to be returned unchanged.
        if (name == QLatin1String(entry.name)) {
            return (s.*entry.label)();
        }
    }
    return name;
}

// The map may lack keys: a missing colour reads as an empty string, which is the default option,
// and a missing group as 0, which is the id of the "no group" chip. The tag is kept whole because
// save and confirmDelete take its id from it later.
TagEditSheet::TagEditSheet(QVariantMap tag, TagBookPageController& tags, QWidget* parent)
    : QWidget(parent), tags_(&tags), tag_(std::move(tag))
{
    setObjectName(QStringLiteral("tagEditSheet"));
    const S& s = S::texts();
    selectedColor_ = tag_.value(QStringLiteral("tag_color")).toString();
    selectedGroupId_ = tag_.value(QStringLiteral("group_id")).toLongLong();

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setSpacing(14);
    PcDialogStyles::InputDecorationOptions nameOptions;
    nameOptions.labelText = s.labelName();
    nameOptions.hintText = s.inputLabelNameHint();
    name_ = new OutlinedTextField(PcDialogStyles::outlinedInputDecoration(this, nameOptions));
    name_->setObjectName(QStringLiteral("tagEditName"));
    // The limit is set before the text, and QLineEdit applies it to text set from code as well as
    // to typing.
    name_->lineEdit()->setMaxLength(200);
    name_->lineEdit()->setText(tag_.value(QStringLiteral("tag_name")).toString());
    column->addWidget(name_);

    column->addWidget(detail::tagEditSectionTitle(s.detail()));
    description_ = new QPlainTextEdit;
    description_->setObjectName(QStringLiteral("tagEditDescription"));
    description_->setPlaceholderText(s.inputDetailHint());
    description_->setPlainText(tag_.value(QStringLiteral("description")).toString());
    const int line = QFontMetrics(description_->font()).lineSpacing();
    // Between three and five lines plus 16 pixels: a line spacing of 16 gives a height from 64 to
    // 96.
    description_->setMinimumHeight(3 * line + 16);
    description_->setMaximumHeight(5 * line + 16);
    column->addWidget(description_);

    DesktopColorPicker::Config picker;
    picker.title = s.tagColor();
    picker.selectedId = selectedColor_;
    picker.options = colorOptions();
    picker.labelOf = [](const QString& name) { return colorLabel(name); };
    // This guarded pointer is copied into the callbacks below, so one that runs after the sheet is
    // gone finds null and does nothing.
    QPointer<TagEditSheet> self(this);
    picker.onSelected = [self](const QString& name) {
        if (self) {
            self->selectColor(name);
        }
    };
    picker.minItemWidth = 54;
    picker_ = new DesktopColorPicker(std::move(picker));
    picker_->setObjectName(QStringLiteral("tagEditColors"));
    column->addWidget(picker_);

    column->addWidget(detail::tagEditSectionTitle(s.tagGroupLabel()));
    groupBox_ = new QWidget;
    groupBox_->setObjectName(QStringLiteral("tagEditGroups"));
    groupColumn_ = new QVBoxLayout(groupBox_);
    groupColumn_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(groupBox_);
    column->addStretch();

    auto* actions = new QWidget;
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* saveButton = new QPushButton(s.save());
    saveButton->setObjectName(QStringLiteral("tagEditSave"));
    saveButton->setDefault(true);
    connect(saveButton, &QPushButton::clicked, this, [self]() {
        if (self) {
            // The sheet is passed as a parameter and not captured: a coroutine's parameters are
            // copied into its frame, whereas captures stay in the lambda object, a temporary that
            // is gone once this statement ends and so would dangle after the first suspension. The
            // wrapper also discards the bool that save returns.
            launchShown([](QPointer<TagEditSheet> sheet) -> QCoro::Task<> {
                if (sheet) {
                    co_await sheet->save();
                }
            }(self), QStringLiteral("save tag"));
        }
    });
    auto* deleteButton = new QPushButton(s.delete_());
    deleteButton->setObjectName(QStringLiteral("tagEditDelete"));
    const QColor error = DesktopTheme::roleOr(DesktopTheme::of(this), QStringLiteral("error"), QStringLiteral("error"));
    deleteButton->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: 1px solid %1; border-radius: 6px; padding: 6px; }")
                                    .arg(DesktopTheme::css(error)));
    connect(deleteButton, &QPushButton::clicked, this, [self]() {
        if (self) {
            launchShown(self->confirmDelete(), QStringLiteral("delete tag"));
        }
    });
    row->addWidget(saveButton, 1);
    row->addWidget(deleteButton, 1);

    EditorSheetLayout::Options layoutOptions;
    layoutOptions.content = content;
    layoutOptions.actions = actions;
    layoutOptions.contentPadding = QMargins(20, 8, 20, 8);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new EditorSheetLayout(layoutOptions));
    // Runs before the load so that the busy indicator is in place while the groups are fetched.
    // Both calls need groupColumn_, so they come after the widgets are built.
    rebuildGroups();
    launchShown(loadGroups(), QStringLiteral("tag groups"));
}

QCoro::Task<> TagEditSheet::showSheet(QPointer<QWidget> context, QPointer<TagBookPageController> tags, QVariantMap tag)
{
    if (!context || !tags) {
        co_return;
    }
    DefaultModalBottomSheet::Options options;
    options.context = context;
    options.title = S::texts().editTag();
    options.heightFactor = 0.7;
    options.keyboardInset = true;
    // The controller is tested again when the builder runs, since it may have gone after the check
    // above; an empty widget then takes the sheet's place so that the builder does not return
    // null.
    options.builder = [tags, tag]() -> QWidget* { return tags ? new TagEditSheet(tag, *tags) : new QWidget; };
    co_await DefaultModalBottomSheet::show(std::move(options));
}

void TagEditSheet::selectColor(const QString& name)
{
    // Two copies of the choice are kept in step here: save reads selectedColor_, while the picker
    // marks its own selected id.
    selectedColor_ = name;
    picker_->setSelectedId(name);
}

void TagEditSheet::selectGroup(qint64 groupId)
{
    selectedGroupId_ = groupId;
    rebuildGroups();
}

QCoro::Task<> TagEditSheet::loadGroups()
{
    QPointer<TagEditSheet> self(this);
    if (!tags_) {
        co_return;
    }
    QList<QVariantMap> groups = co_await tags_->loadTagGroups();
    // The sheet can be closed during the wait, and its members must not be touched then. The
    // result sits in a local until this test has passed.
    if (!self) {
        co_return;
    }
    groups_ = std::move(groups);
    groupsLoaded_ = true;
    rebuildGroups();
}

void TagEditSheet::rebuildGroups()
{
    // takeAt hands over the layout item but not the widget, so each is disposed of separately. The
    // widget is hidden at once because deleteLater leaves it alive until the event loop runs, and
    // it would otherwise still show beside the new chips.
    while (QLayoutItem* item = groupColumn_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    if (!groupsLoaded_) {
        QWidget* busy = EmptyListState::busyIndicator();
        busy->setFixedHeight(40);
        groupColumn_->addWidget(busy);
        return;
    }
    auto* chips = new QWidget;
    auto* flow = new ChipFlowLayout(chips, 8);
    QPointer<TagEditSheet> self(this);
    auto add = [&](qint64 id, const QString& label) {
        // The tap rebuilds the chips: it runs after the chip's own click has returned.
        auto* chip = new DesktopSelectionChip(label, id == selectedGroupId_, [self, id]() {
            // With the sheet as context object, Qt discards the queued call if the sheet is
            // destroyed before it is delivered.
            QMetaObject::invokeMethod(
                self.data(),
                [self, id]() {
                    if (self) {
                        self->selectGroup(id);
                    }
                },
                Qt::QueuedConnection);
        });
        chip->setObjectName(QStringLiteral("tagEditGroup-%1").arg(id));
        flow->addWidget(chip);
    };
    // Id 0 means no group and comes first, so a grouping can be removed. If selectedGroupId_
    // matches no loaded group, no chip is marked, but save still passes that id on.
    add(0, S::texts().noGroup());
    for (const QVariantMap& group : groups_) {
        add(group.value(QStringLiteral("group_id")).toLongLong(), group.value(QStringLiteral("group_name")).toString());
    }
    groupColumn_->addWidget(chips);
}

void TagEditSheet::closeSheet()
{
    // The form may also stand outside a modal sheet; holding then gives null and nothing is
    // closed.
    if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::holding(this)) {
        sheet->close();
    }
}

QCoro::Task<bool> TagEditSheet::save()
{
    QPointer<TagEditSheet> self(this);
    const S& s = S::texts();
    const QString name = name_->lineEdit()->text().trimmed();
    if (name.isEmpty()) {
        showDefaultToast(s.emptyToast());
        co_return false;
    }
    QPointer<TagBookPageController> tags = tags_;
    if (!tags) {
        co_return false;
    }
    const qint64 id = tag_.value(QStringLiteral("tag_id")).toLongLong();
    // The arguments are read from the members before the coroutine suspends. After this line the
    // sheet may be gone, so only locals are used until self has been tested.
    const bool saved = co_await tags->updateTagDetails(id, name, selectedColor_, selectedGroupId_,
                                                       description_->toPlainText().trimmed());
    if (!saved) {
        showDefaultToast(s.labelToast());
        co_return false;
    }
    showDefaultToast(s.editSuccessToast());
    // The tag list reload is launched and not awaited, so the sheet closes without waiting for it.
    if (tags) {
        launchShown(tags->updateTags(), QStringLiteral("tags"));
    }
    if (self) {
        self->closeSheet();
    }
    co_return true;
}

QCoro::Task<> TagEditSheet::confirmDelete()
{
    QPointer<TagEditSheet> self(this);
    const S& s = S::texts();
    const bool yes = co_await askConfirmation(this, s.delete_(), s.deleteLabelHint(), s.sure(), true);
    QPointer<TagBookPageController> tags = tags_;
    // The confirmation can stay open for long, so the answer, the sheet and the controller must
    // all hold here. The sheet is needed because the tag id is read from tag_ on the next step.
    if (!yes || !self || !tags) {
        co_return;
    }
    co_await tags->deleteTag(tag_.value(QStringLiteral("tag_id")).toLongLong());
    if (tags) {
        launchShown(tags->initData(), QStringLiteral("tags"));
    }
    if (self) {
        self->closeSheet();
    }
}

/*
 * Builds the form that adds or edits a mount of a local folder, where an absent mount_ means
 * adding. pickFolder() passes its choice to applyFolder(), which sets location_ and folderName_;
 * the connection test, the library path picker and confirm() all work from location_. confirm()
 * checks the input, copies it into a SaveRequest, closes the sheet and starts runSave(). From
 * there on only the request and a guarded controller are used, so the save doesn't depend on the
 * form. saving_ keeps a second confirm() from running beside the first.
 */
#include "app/user_page/setting_pages/local_folder_edit_form.h"

#include "app/generated/l10n.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/user_page/setting_pages/mount_save_runner.h"
#include "app/service/cloud/local_folder_service.h"
#include "app/service/shown_task.h"
#include "app/service/user_notice.h"
#include "app/ui/connection_form_icons.h"
#include "app/user_widget/baidu_folder_picker.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/settings/mount_form_layout.h"
#include "app/user_widget/settings/mount_form_questions.h"
#include "app/user_widget/settings/settings_items.h"
#include "app/user_widget/settings/text_field_item.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

// A copy of everything the save needs, so that it never reads the form. Without a mountId a mount
// is added. keep can be true only when locationChanged is, because the question behind it is asked
// only then.
struct LocalFolderEditForm::SaveRequest {
    std::optional<qint64> mountId;
    QString title;
    QString alias;
    QString location;
    QString folderName;
    MountAdvancedSettings::Values advanced;
    QList<CloudMountLibrary> libraries;
    bool locationChanged = false;
    bool keep = false;
};

// Besides being the starting alias, this is the text applyFolder() compares with to recognise an
// untouched alias, and the heading of the folder group.
QString LocalFolderEditForm::defaultAliasText()
{
    const S& s = S::current();
    return s.local() + QLatin1Char(' ') + s.baiduNetdiskMountFolder();
}

QString LocalFolderEditForm::missingFolderText()
{
    const S& s = S::current();
    return s.localFolderMissing();
}

LocalFolderEditForm::LocalFolderEditForm(CloudMountController& controller, std::optional<CloudMount> mount,
                                         QWidget* parent)
    : QWidget(parent), controller_(&controller), mount_(std::move(mount))
{
    setObjectName(QStringLiteral("LocalFolderEditForm"));
    const S& s = S::current();
    // A mount without a url leaves this empty, which the test, the library picker and confirm()
    // each treat as a missing folder.
    location_ = mount_ ? mount_->url.value_or(QString()) : QString();
    folderName_ = mount_ ? mount_->accountDisplay : QString();

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    alias_ = new TextFieldItem(connectionIcon(ConnectionIcon::tag), s.cloudMountAlias());
    alias_->setObjectName(QStringLiteral("mountAlias"));
    alias_->setText(mount_ ? mount_->alias : defaultAliasText());
    GroupSettings::Options aliasGroup;
    aliasGroup.title = s.cloudMountAlias();
    aliasGroup.rows = {alias_};
    column->addWidget(new GroupSettings(aliasGroup));

    // A permanent holder: rebuildFolderRow() replaces what is inside it, and the group keeps its
    // place in the column.
    folderGroup_ = new QWidget;
    folderGroup_->setLayout(new QVBoxLayout);
    folderGroup_->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(folderGroup_);
    rebuildFolderRow();

    const qint64 mountId = mount_ ? mount_->numericId().value_or(0) : 0;
    libraries_ = new CloudMountLibraryList(
        CloudMountLibraryEditor::startingLibraries(controller, mount_, QStringLiteral("local_folder")), this);
    QPointer<LocalFolderEditForm> self(this);
    libraryEditor_ = new CloudMountLibraryEditor(
        {.libraries = libraries_,
         .mountId = mountId,
         .sourceType = QString(),
         .controller = &controller,
         .pickPath = [self](QString initial) -> QCoro::Task<std::optional<CloudMountLibraryPickResult>> {
             if (!self) {
                 // The caller needs a task even when the form is gone, so this one yields nullopt.
                 // The lambda captures nothing because the closure is destroyed at the end of the
                 // statement, while the coroutine may still need its frame.
                 return []() -> QCoro::Task<std::optional<CloudMountLibraryPickResult>> { co_return std::nullopt; }();
             }
             return self->pickLibraryPath(std::move(initial));
         }});
    column->addWidget(libraryEditor_);

    MountAdvancedSettings::Values values{.libraryMode = true, .streamReading = true};
    if (mount_) {
        // Filled by position, so the order must match the fields of Values. Stream reading implies
        // library mode: stored values of false and true come out as true and true.
        values = {mount_->libraryMode || mount_->streamEnabled, mount_->streamEnabled, mount_->streamCacheSize,
                  mount_->multiThreadScan, mount_->scanThreadCount};
    }
    advanced_ = new MountAdvancedSettings(values);
    column->addWidget(advanced_);
    column->addStretch(1);

    MountFormLayout::install(
        this, content, [this]() { launchShown(testConnection(), QStringLiteral("folder test")); },
        [this]() { launchShown(confirm(), QStringLiteral("folder save")); });
}

LocalFolderEditForm::~LocalFolderEditForm() = default;

QString LocalFolderEditForm::title() const
{
    return mount_ ? S::current().editLocalFolderMount() : S::current().addLocalFolderMount();
}

QLineEdit* LocalFolderEditForm::aliasField() const
{
    return alias_->field();
}

// Prefers the folder's name, then its location, then the missing-folder text. The row's tooltip
// holds the full location in each case.
QString LocalFolderEditForm::folderRowText() const
{
    return !folderName_.isEmpty() ? folderName_ : !location_.isEmpty() ? location_ : missingFolderText();
}

// Discards the old row and builds a new one from location_ and folderName_, so folderRow_ must not
// be kept elsewhere across a call.
void LocalFolderEditForm::rebuildFolderRow()
{
    QLayout* layout = folderGroup_->layout();
    MountFormLayout::clear(layout);
    QPointer<LocalFolderEditForm> self(this);
    DefaultSettingsItem::Options row;
    row.icon = connectionIcon(ConnectionIcon::folder, 20);
    row.title = folderRowText();
    row.onTap = [self]() {
        if (self) {
            launchShown(self->pickFolder(), QStringLiteral("pick folder"));
        }
    };
    folderRow_ = new DefaultSettingsItem(row);
    folderRow_->setObjectName(QStringLiteral("localFolderRow"));
    folderRow_->setToolTip(location_);
    GroupSettings::Options group;
    group.title = defaultAliasText();
    group.rows = {folderRow_};
    layout->addWidget(new GroupSettings(group));
}

// Both fields are set before rebuildFolderRow() reads them. An alias that is empty or still the
// default takes the folder's name, for example "Comics"; a folder without a name gives the default
// text.
void LocalFolderEditForm::applyFolder(const QString& rootUri, const QString& name)
{
    location_ = rootUri;
    folderName_ = name;
    const QString alias = alias_->text();
    // The alias follows the folder until the user types one of their own.
    if (alias.isEmpty() || alias == defaultAliasText()) {
        alias_->setText(name.isEmpty() ? defaultAliasText() : name);
    }
    rebuildFolderRow();
}

QCoro::Task<> LocalFolderEditForm::pickFolder()
{
    QPointer<LocalFolderEditForm> self(this);
    const std::optional<LocalFolderSelection> picked = co_await LocalFolderService::pickFolder();
    // The form may have been closed while the folder dialog was open, and a cancelled dialog
    // yields nothing; in both cases the old folder stays.
    if (self && picked) {
        self->applyFolder(picked->rootUri, picked->name);
    }
}

QCoro::Task<> LocalFolderEditForm::testConnection()
{
    if (location_.isEmpty()) {
        UserNotice::current().showToast(missingFolderText());
        co_return;
    }
    // Copied into locals because the form may be closed during the test; nothing after the await
    // reads a member.
    QPointer<CloudMountController> controller = controller_;
    const QString location = location_;
    if (!controller) {
        co_return;
    }
    const MountTestResult result = co_await controller->testConnection(location);
    UserNotice::current().showToast(result.toastText());
}

BaiduFolderPicker::Loader LocalFolderEditForm::folderLoader(QString location)
{
    // A folder whose root is gone yields nothing: the picker says so. Made outside the
    // coroutine that uses it (see runSave).
    return [location]() -> QCoro::Task<std::shared_ptr<CloudInterface>> {
        // The location goes in as a parameter, which is copied into the coroutine's frame. A
        // capture would live in the closure and could be gone when the coroutine resumes.
        return [](QString root) -> QCoro::Task<std::shared_ptr<CloudInterface>> {
            auto service = std::make_shared<LocalFolderService>();
            const bool connected = co_await service->connect(root, QString(), QString());
            co_return connected ? std::static_pointer_cast<CloudInterface>(service) : nullptr;
        }(location);
    };
}

QCoro::Task<std::optional<CloudMountLibraryPickResult>> LocalFolderEditForm::pickLibraryPath(QString initialPath)
{
    if (location_.isEmpty()) {
        UserNotice::current().showToast(missingFolderText());
        co_return std::nullopt;
    }
    const BaiduFolderPicker::Loader loader = folderLoader(location_);
    const std::optional<QString> picked =
        co_await BaiduFolderPicker::show(this, initialPath, std::shared_ptr<CloudInterface>(), loader);
    if (!picked) {
        co_return std::nullopt;
    }
    co_return CloudMountLibraryPickResult::fromPath(*picked);
}

QCoro::Task<> LocalFolderEditForm::confirm()
{
    const S& s = S::current();
    if (saving_) {
        co_return;
    }
    if (alias_->text().isEmpty()) {
        UserNotice::current().showToast(s.aliasRequired());
        co_return;
    }
    if (location_.isEmpty()) {
        UserNotice::current().showToast(missingFolderText());
        co_return;
    }
    // Set before the first await, so a second click while the question is open returns at once.
    // The checks above leave before this line; each later exit that keeps the form open has to
    // reset it.
    saving_ = true;
    SaveRequest request;
    request.mountId = mount_ ? mount_->numericId() : std::nullopt;
    request.title = title();
    request.alias = alias_->text();
    request.location = location_;
    request.folderName = folderName_;
    request.advanced = advanced_->values();
    // The prepared list is both checked for empty aliases and saved, so the check covers exactly
    // what gets stored.
    request.libraries = CloudMountLibraryEditor::prepareLibraries(libraries_->value());
    if (CloudMountLibraryEditor::hasEmptyAlias(request.libraries)) {
        UserNotice::current().showToast(s.aliasRequired());
        saving_ = false;
        co_return;
    }
    QPointer<LocalFolderEditForm> self(this);
    // Asked only when an existing mount moves: from "/a" to "/b" the question appears, with the
    // same location it doesn't and keep stays false. Dismissing it cancels the save and unlocks
    // the form; yes or no goes into keep.
    if (mount_ && location_ != mount_->url.value_or(QString())) {
        request.locationChanged = true;
        const std::optional<bool> keep = co_await MountFormQuestions::askPreserveLibraries(this);
        if (!self) {
            co_return;
        }
        if (!keep) {
            self->saving_ = false;
            co_return;
        }
        request.keep = *keep;
    }
    if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::holding(self)) {
        sheet->close();
    }
    // The request is moved in, so the save has its own copies of all values once the sheet is
    // closed.
    launchShown(runSave(self->controller_, std::move(request)), QStringLiteral("folder save"));
}

// A plain function that returns the task it gets: it has no coroutine frame of its own, and
// runMountSave() receives the controller, the request and saveSteps() as the work to do.
QCoro::Task<> LocalFolderEditForm::runSave(QPointer<CloudMountController> controller, SaveRequest request)
{
    return runMountSave(std::move(controller), std::move(request), &saveSteps);
}

// Adds a mount when there is no id; otherwise it settles which libraries to store and updates the
// mount. The controller is tested again after each await that is followed by another use, since it
// may be destroyed in between.
QCoro::Task<> LocalFolderEditForm::saveSteps(QPointer<CloudMountController> c, SaveRequest r)
{
    if (!c) {
        co_return;
    }
    // Refers into r, a by-value parameter that lives in the coroutine's frame, so the reference
    // stays valid across the awaits.
    const MountAdvancedSettings::Values& a = r.advanced;
    if (!r.mountId) {
        co_await c->addLocalFolderMount(r.alias, r.location, r.folderName, a.libraryMode, r.libraries, a.multiThreadScan,
                                        a.threadCount, a.cacheSize, a.streamReading);
        co_return;
    }
    // An unchanged location stores the form's list. A changed one stores what
    // existingLibrariesForServer() returns if the user kept the libraries, and passes nullopt if
    // not.
    std::optional<QList<CloudMountLibrary>> libraries = r.libraries;
    if (r.locationChanged) {
        // A folder another mount already uses changes nothing, not even a library's data.
        const QString local = QStringLiteral("local");
        // The mount's own id is left out of the search, so that it isn't reported as its own
        // duplicate.
        const std::optional<qint64> excluded = r.mountId;
        const std::optional<CloudMount> other = co_await c->findDuplicateMount(r.location, local, excluded);
        if (!c) {
            co_return;
        }
        if (other) {
            UserNotice::current().showToast(S::current().duplicateMount() + other->alias);
            co_return;
        }
        if (r.keep) {
            // Describes the mount as it will be at the new location, under its present id. It
            // serves only as input for the lookup below.
            CloudMount moved;
            moved.id = QString::number(*r.mountId);
            moved.type = QStringLiteral("local_folder");
            moved.alias = r.alias;
            moved.url = r.location;
            moved.account = QStringLiteral("local");
            libraries = co_await c->existingLibrariesForServer(moved, r.libraries);
            if (!c) {
                co_return;
            }
        } else {
            libraries = std::nullopt;
        }
    }
    // Mind the argument order: here the folder name follows the alias and the location comes
    // later, while addLocalFolderMount() takes alias, location, folder name. All three are
    // strings, so a swap would still compile.
    co_await c->updateLocalFolderMountSettings(*r.mountId, r.alias, r.folderName, a.libraryMode, libraries,
                                               a.multiThreadScan, r.keep, r.location, a.threadCount, a.cacheSize,
                                               a.streamReading);
}

/*
 * Edits the list of libraries of one mount, one row each for alias, folder, settings and removal.
 * The list lives in options_.libraries: handlers write a changed copy back with set(), and its
 * changed signal rebuilds the rows; only typing an alias edits the record in place. Rows know
 * their library by index, so handlers check the index against the current list. Folder picking is
 * asynchronous, and the code after it reaches the editor through a QPointer. The static functions
 * hold the rules for starting, preparing and naming libraries.
 */
#include "app/user_widget/cloud_mount_library_editor.h"

#include "app/generated/l10n.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/service/shown_task.h"
#include "app/service/user_notice.h"
#include "app/ui/connection_form_icons.h"
#include "app/ui/settings_icons.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/icon_tint.h"
#include "app/user_widget/settings/mount_form_layout.h"
#include "app/user_widget/settings/settings_items.h"

#include <QHBoxLayout>
#include <algorithm>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// All colours here go through this lookup, with onSurface as the second choice.
QColor libraryEditorRole(const QWidget* widget, const char* name)
{
    return DesktopTheme::roleOr(DesktopTheme::of(widget), QLatin1String(name), QStringLiteral("onSurface"));
}

// The folder of a row: one line in the primary colour, cut at its width; a tap picks.
class LibraryEditorPathLabel : public QLabel {
public:
    LibraryEditorPathLabel(QString path, std::function<void()> onTap, QWidget* parent)
        : QLabel(parent), path_(std::move(path)), onTap_(std::move(onTap))
    {
        setObjectName(QStringLiteral("CloudMountLibraryPath"));
        setCursor(Qt::PointingHandCursor);
        setToolTip(path_);
        setMinimumWidth(40);
        // Ignoring the size hint lets the row's layout decide the width; otherwise a long path
        // would push the buttons aside, and every new text would ask for a new width.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setStyleSheet(QStringLiteral("color: %1;").arg(DesktopTheme::css(libraryEditorRole(this, "primary"))));
    }
    const QString& path() const { return path_; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        // Cut from the full path each time, not from the text shown, so widening the row brings
        // the hidden part back.
        setText(fontMetrics().elidedText(path_, Qt::ElideRight, width()));
        QLabel::resizeEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A press dragged off the label and released elsewhere does not count as a tap.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) {
            onTap_();
        }
    }

private:
    QString path_;
    std::function<void()> onTap_;
};

QToolButton* libraryEditorButton(const QIcon& icon, const QString& tip, const QString& name, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setToolTip(tip);
    // The icon is tinted into a pixmap for the parent's pixel ratio and colours at this moment, so
    // the parent must already be there.
    button->setIcon(QIcon(tintedIconPixmap(icon, QSize(20, 20), parent->devicePixelRatioF(),
                                           libraryEditorRole(parent, "onSurfaceVariant"))));
    button->setIconSize(QSize(20, 20));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The settings of one library while its sheet is open: a change shows at once and goes
// back to the editor's list through the callbacks.
class LibrarySettingsSheet : public QWidget {
public:
    // The sheet calls these without testing them, so all three must be set.
    struct Callbacks {
        std::function<void(QString)> libraryType;
        std::function<void(bool)> flatMode;
        std::function<void(MountImportOptions)> importOptions;
    };
    // Takes its values by copy and keeps them up to date itself. It does not read the editor's
    // list again while it is open.
    LibrarySettingsSheet(bool serverLibrary, QString libraryType, bool flatMode, MountImportOptions importOptions,
                         Callbacks callbacks)
        : serverLibrary_(serverLibrary), libraryType_(std::move(libraryType)), flatMode_(flatMode),
          importOptions_(importOptions), callbacks_(std::move(callbacks))
    {
        setObjectName(QStringLiteral("CloudMountLibrarySettingsSheet"));
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(16, 8, 16, 16);
        rebuild();
    }

private:
    // Throws away all rows and builds them from the current members. This is how one switch can
    // show, hide or disable other rows.
    void rebuild()
    {
        MountFormLayout::clear(layout_);
        const S& s = S::current();
        QList<SelectMenuItem<QString>> types{
            {.icon = connectionIcon(ConnectionIcon::grid), .title = s.mixedLibraryType(), .value = QStringLiteral("mixed")},
            {.icon = connectionIcon(ConnectionIcon::photo), .title = s.comic(), .value = QStringLiteral("comic")},
            {.icon = connectionIcon(ConnectionIcon::document), .title = s.novel(), .value = QStringLiteral("novel")},
        };
        // The entry for following the server is offered only where there is a server library to
        // follow.
        if (serverLibrary_) {
            types.append({.icon = settingsIcon(SettingsIcon::cloud), .title = s.followCloudLibraryType(),
                          .value = QStringLiteral("server")});
        }
        QList<QWidget*> rows;
        auto* type = new SelectionSettingsItem(connectionIcon(ConnectionIcon::grid, 20), s.cloudLibraryType(),
                                               libraryType_, types, [this](QString picked) {
                                                   // An empty pick leaves everything as it was.
                                                   // Otherwise the member is updated first, so that the
                                                   // queued rebuild shows the new choice.
                                                   if (picked.isEmpty()) {
                                                       return;
                                                   }
                                                   libraryType_ = picked;
                                                   callbacks_.libraryType(picked);
                                                   later();
                                               });
        type->setObjectName(QStringLiteral("libraryTypeItem"));
        rows << type;
        // A library on a book server has just the type row; folder and import options are for the
        // other kind.
        if (!serverLibrary_) {
            rows << named(new SwitchSettingsItem(connectionIcon(ConnectionIcon::folder, 20), s.flatMode(), flatMode_,
                                                 [this](bool on) {
                                                     flatMode_ = on;
                                                     callbacks_.flatMode(on);
                                                     later();
                                                 }),
                          QStringLiteral("flatModeItem"));
            // copyWith() takes its fields by position: series, series order, tags, file name as
            // title. nullopt leaves a field as it is, so each of these small functions changes
            // one.
            rows << option(s.useFilenameAsBookTitle(), importOptions_.useFilename(),
                           [](MountImportOptions o, bool on) { return o.copyWith(std::nullopt, std::nullopt, std::nullopt, on); },
                           QStringLiteral("useFilenameItem"));
            // These rows are hidden while flat mode is off, but their values stay in
            // importOptions_ and come back with it.
            if (flatMode_) {
                rows << option(s.readMetadataTagsOnImport(), importOptions_.tags(),
                               [](MountImportOptions o, bool on) { return o.copyWith(std::nullopt, std::nullopt, on); },
                               QStringLiteral("tagsItem"));
                rows << option(s.readMetadataSeriesOnImport(), importOptions_.series(),
                               [](MountImportOptions o, bool on) { return o.copyWith(on); },
                               QStringLiteral("seriesItem"));
                // The order switch is enabled only while series are read. Turning series off
                // disables it without changing its stored value.
                rows << option(s.readMetadataSeriesOrderOnImport(), importOptions_.seriesOrder(),
                               [](MountImportOptions o, bool on) { return o.copyWith(std::nullopt, on); },
                               QStringLiteral("seriesOrderItem"), importOptions_.series());
            }
        }
        GroupSettings::Options group;
        group.rows = rows;
        layout_->addWidget(new GroupSettings(group));
        layout_->addStretch(1);
    }
    // Rebuilt after the row that changed has finished its own signal.
    void later()
    {
        // A direct call would delete the row whose handler is still running. With the sheet as
        // context, the queued call is dropped if the sheet is destroyed first.
        QMetaObject::invokeMethod(this, [this]() { rebuild(); }, Qt::QueuedConnection);
    }
    static QWidget* named(QWidget* widget, const QString& name)
    {
        widget->setObjectName(name);
        return widget;
    }
    // The change is a plain function pointer, so the lambdas given to it cannot capture anything.
    QWidget* option(const QString& title, bool value, MountImportOptions (*change)(MountImportOptions, bool),
                    const QString& name, bool enabled = true)
    {
        return named(new SwitchSettingsItem(settingsIcon(SettingsIcon::book, 20), title, value,
                                            [this, change](bool on) {
                                                // Starts from the options as they are at the tap, so
                                                // changes made one after another add up instead of
                                                // overwriting each other.
                                                importOptions_ = change(importOptions_, on);
                                                callbacks_.importOptions(importOptions_);
                                                later();
                                            },
                                            enabled),
                     name);
    }

    bool serverLibrary_;
    QString libraryType_;
    bool flatMode_;
    MountImportOptions importOptions_;
    Callbacks callbacks_;
    QVBoxLayout* layout_ = nullptr;
};

} // namespace

CloudMountLibraryEditor::CloudMountLibraryEditor(Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options))
{
    setObjectName(QStringLiteral("CloudMountLibraryEditor"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The rows have a container of their own, so a rebuild can clear it without touching the
    // editor's outer layout.
    rows_ = new QWidget(this);
    auto* rowsLayout = new QVBoxLayout(rows_);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(rows_);
    if (options_.libraries) {
        // The handlers that replace the list do not refresh the rows themselves; they rely on this
        // connection.
        connect(options_.libraries, &CloudMountLibraryList::changed, this, [this]() { rebuild(); });
    }
    rebuild();
}

// The source type settles it for the two named servers. Otherwise the saved mount is looked up by
// id, and it counts only if it has no parent mount and is a book server. Id 0 stands for a mount
// not saved yet, for which there is nothing to look up.
bool CloudMountLibraryEditor::isServerLibrary() const
{
    if (options_.sourceType == QLatin1String("komga") || options_.sourceType == QLatin1String("kavita")) {
        return true;
    }
    if (options_.controller && options_.mountId != 0) {
        for (const CloudMount& mount : options_.controller->mounts()) {
            if (mount.numericId() == options_.mountId && !mount.parentMountId && mount.isBookServer()) {
                return true;
            }
        }
    }
    return false;
}

void CloudMountLibraryEditor::rebuild()
{
    // The cast holds because the constructor gives rows_ a QVBoxLayout and nothing here replaces
    // it.
    auto* layout = static_cast<QVBoxLayout*>(rows_->layout());
    MountFormLayout::clear(layout);
    const S& s = S::current();
    // A copy of the list for the length of this build; without a list, only the add row appears.
    const QList<CloudMountLibrary> libraries = options_.libraries ? options_.libraries->value() : QList<CloudMountLibrary>();
    // At least one library has to remain, so with a single row its delete button is disabled.
    // removeLibrary() applies the same rule again.
    const bool canDelete = libraries.size() > 1;
    QPointer<CloudMountLibraryEditor> self(this);
    QList<QWidget*> rows;
    // Every handler captures i by value, the position at the time of the build. It is valid as
    // long as the rows match the list, which is why a replaced list leads to new rows.
    for (int i = 0; i < libraries.size(); ++i) {
        const CloudMountLibrary& library = libraries[i];
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("CloudMountLibraryRow"));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        auto* alias = new QLineEdit(library.alias, row);
        // The object names are also the keys by which aliasFields(), deleteButtons() and
        // settingsButtons() find these widgets, so a new name has to change in both places.
        alias->setObjectName(QStringLiteral("CloudMountLibraryAlias"));
        alias->setPlaceholderText(s.cloudMountAlias());
        alias->setFrame(false);
        alias->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
        // Typing goes into the record itself; the list is not reassigned for it.
        connect(alias, &QLineEdit::textEdited, this, [this, i](const QString& text) {
            // A rebuild at this point would destroy the field while the user types in it, taking
            // focus and cursor along. The alias is stored as typed; trimming waits for
            // prepareLibraries().
            if (options_.libraries && i < options_.libraries->value().size()) {
                options_.libraries->edit()[i].alias = text;
            }
        });
        // Stretch 2 here against 3 for the folder: the buttons keep their own size, and the two
        // share the remaining width in that ratio.
        h->addWidget(alias, 2);
        h->addWidget(new LibraryEditorPathLabel(library.path,
                                                [self, i]() {
                                                    // The label's callback is a plain function, not a
                                                    // connection that ends with its receiver, so it
                                                    // checks for itself that the editor still exists.
                                                    if (self) {
                                                        launchShown(self->changeFolder(i), QStringLiteral("library folder"));
                                                    }
                                                },
                                                row),
                     3);
        QToolButton* settings = libraryEditorButton(connectionIcon(ConnectionIcon::moreVertical), s.subMountSettings(),
                                                    QStringLiteral("CloudMountLibrarySettings"), row);
        connect(settings, &QToolButton::clicked, this, [this, i]() { openSettings(i); });
        h->addWidget(settings);
        QToolButton* remove = libraryEditorButton(connectionIcon(ConnectionIcon::trash), s.delete_(),
                                                  QStringLiteral("CloudMountLibraryDelete"), row);
        remove->setEnabled(canDelete);
        connect(remove, &QToolButton::clicked, this, [this, i]() { removeLibrary(i); });
        h->addWidget(remove);
        rows << row;
    }
    DefaultSettingsItem::Options add;
    add.icon = connectionIcon(ConnectionIcon::plusCircle, 20);
    add.title = s.addCloudLibrary();
    add.onTap = [self]() {
        if (self) {
            launchShown(self->addLibrary(), QStringLiteral("add library"));
        }
    };
    auto* addRow = new DefaultSettingsItem(add);
    addRow->setObjectName(QStringLiteral("CloudMountLibraryAdd"));
    rows << addRow;
    GroupSettings::Options group;
    group.title = s.multiFolderMount();
    group.rows = rows;
    layout->addWidget(new GroupSettings(group));
}

// Searches the widget tree on every call instead of keeping a list, as the rows are replaced on
// each rebuild. The pointers should not be held beyond the next change of the list.
QList<QLineEdit*> CloudMountLibraryEditor::aliasFields() const
{
    return rows_->findChildren<QLineEdit*>(QStringLiteral("CloudMountLibraryAlias"));
}

QList<QToolButton*> CloudMountLibraryEditor::deleteButtons() const
{
    return rows_->findChildren<QToolButton*>(QStringLiteral("CloudMountLibraryDelete"));
}

QList<QToolButton*> CloudMountLibraryEditor::settingsButtons() const
{
    return rows_->findChildren<QToolButton*>(QStringLiteral("CloudMountLibrarySettings"));
}

QCoro::Task<> CloudMountLibraryEditor::addLibrary()
{
    // Without a picker or a list there is nothing to add to, and the tap has no effect.
    if (!options_.pickPath || !options_.libraries) {
        co_return;
    }
    // Taken before the wait, because this may no longer be valid once the coroutine resumes.
    QPointer<CloudMountLibraryEditor> self(this);
    // Worked out before the wait, while the members can be used directly.
    const bool server = isServerLibrary();
    const std::optional<CloudMountLibraryPickResult> picked = co_await options_.pickPath(QStringLiteral("/"));
    // From here on the members are reached through self only. The editor may have been closed
    // while the picker was open, and no result means that nothing was picked.
    if (!self || !picked || !self->options_.libraries) {
        co_return;
    }
    // Read after the wait, so aliases typed or rows removed in the meantime are not undone by an
    // older copy.
    QList<CloudMountLibrary> next = self->options_.libraries->value();
    next.append(newLibrary(self->options_.mountId, *picked, server));
    self->options_.libraries->set(next);
}

QCoro::Task<> CloudMountLibraryEditor::changeFolder(int index)
{
    if (!options_.pickPath || !options_.libraries || index < 0 || index >= options_.libraries->value().size()) {
        co_return;
    }
    QPointer<CloudMountLibraryEditor> self(this);
    // The picker starts from the folder the library has now. The path is copied, since a reference
    // into the list might not survive the wait.
    const QString current = options_.libraries->value().at(index).path;
    const std::optional<CloudMountLibraryPickResult> picked = co_await options_.pickPath(current);
    // The index is checked a second time because the list can shrink during the wait: row 2 of
    // three is gone when only two are left.
    if (!self || !picked || !self->options_.libraries || index >= self->options_.libraries->value().size()) {
        co_return;
    }
    // Changes the record in place, and the alias with it where moveToFolder() calls for that. The
    // copy passed to set() is taken afterwards and so contains both.
    moveToFolder(self->options_.libraries->edit()[index], *picked);
    QList<CloudMountLibrary> next = self->options_.libraries->value();
    self->options_.libraries->set(next);
}

void CloudMountLibraryEditor::removeLibrary(int index)
{
    if (!options_.libraries || index < 0 || index >= options_.libraries->value().size()) {
        return;
    }
    // The delete button is disabled in this state, so this guard is for other callers. It tells
    // the user why nothing was removed.
    if (options_.libraries->value().size() <= 1) {
        UserNotice::current().showToast(S::current().keepOneCloudLibrary());
        return;
    }
    QList<CloudMountLibrary> next = options_.libraries->value();
    next.removeAt(index);
    options_.libraries->set(next);
}

void CloudMountLibraryEditor::openSettings(int index)
{
    if (!options_.libraries || index < 0 || index >= options_.libraries->value().size()) {
        return;
    }
    // A copy, because the sheet's builder needs the values independently of what happens to the
    // list.
    const CloudMountLibrary library = options_.libraries->value().at(index);
    const bool server = isServerLibrary();
    QPointer<CloudMountLibraryEditor> self(this);
    // Each change replaces the library at its place by a copy with that one field changed.
    const auto replace = [self, index](CloudMountLibrary::Changes changes) {
        // The sheet can outlive the editor or the row it was opened for, so each change checks
        // both again and is dropped if either has gone.
        if (!self || !self->options_.libraries || index >= self->options_.libraries->value().size()) {
            return;
        }
        // Starts from the list as it is now, not from the copy made when the sheet opened, so
        // several changes in one sheet build on each other and other rows keep their edits.
        QList<CloudMountLibrary> next = self->options_.libraries->value();
        next[index] = next[index].copyWith(changes);
        self->options_.libraries->set(next);
    };
    // Each callback names just the field it changes; the remaining fields of the library are
    // carried over by copyWith().
    LibrarySettingsSheet::Callbacks callbacks{
        [replace](QString type) { replace({.libraryType = type}); },
        [replace](bool on) { replace({.flatMode = on}); },
        [replace](MountImportOptions o) { replace({.importOptions = o}); },
    };
    DefaultModalBottomSheet::Options sheet;
    sheet.context = this;
    sheet.title = S::current().subMountSettings();
    // A server library shows a single row and needs less height than the full set of switches.
    sheet.heightFactor = server ? 0.3 : 0.62;
    // Captures by value, so the builder does not depend on the locals of this function still being
    // there when it runs.
    sheet.builder = [server, library, callbacks]() -> QWidget* {
        auto* scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("CloudMountLibrarySettingsScroll"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        // The stored type is mapped to one that the menu offers. A library without import options
        // starts from the defaults, which are written back only when a switch is changed.
        scroll->setWidget(new LibrarySettingsSheet(server, shownLibraryType(library.libraryType, server), library.flatMode,
                                                   library.importOptions.value_or(MountImportOptions{}), callbacks));
        return scroll;
    };
    launchShown(DefaultModalBottomSheet::show(std::move(sheet)), QStringLiteral("library settings"));
}

// Never returns an empty list, which the rule of keeping one library relies on. Libraries already
// stored for the mount are returned as they are.
QList<CloudMountLibrary> CloudMountLibraryEditor::startingLibraries(const CloudMountController& controller,
                                                                    const std::optional<CloudMount>& mount,
                                                                    const QString& type)
{
    // A new mount, or one without a numeric id, gets 0.
    const qint64 mountId = mount ? mount->numericId().value_or(0) : 0;
    QList<CloudMountLibrary> libraries = mount ? controller.librariesForMount(mountId) : QList<CloudMountLibrary>();
    if (libraries.isEmpty()) {
        CloudMountLibrary library;
        library.mountId = mountId;
        // An existing mount lends its own alias to the library; a new one takes the default name
        // for its type.
        library.alias = mount ? mount->alias : CloudMountController::defaultLibraryAliasForType(type);
        library.path = QStringLiteral("/");
        // Flat mode is on for a new mount and off for an existing one that had no libraries.
        library.flatMode = !mount;
        library.importOptions = MountImportOptions{};
        libraries << library;
    }
    return libraries;
}

// Works on copies and leaves the given list alone. The position in the list becomes sortOrder, so
// three libraries get 0, 1 and 2 whatever they held before.
QList<CloudMountLibrary> CloudMountLibraryEditor::prepareLibraries(const QList<CloudMountLibrary>& libraries)
{
    QList<CloudMountLibrary> prepared;
    for (int i = 0; i < libraries.size(); ++i) {
        prepared.append(libraries[i].copyWith(
            {.alias = libraries[i].alias.trimmed(), .path = CloudMountLibrary::normalizePath(libraries[i].path), .sortOrder = i}));
    }
    return prepared;
}

// Expects the result of prepareLibraries(): an alias of spaces only is found because it was
// trimmed there, and would pass as filled here otherwise.
bool CloudMountLibraryEditor::hasEmptyAlias(const QList<CloudMountLibrary>& prepared)
{
    return std::any_of(prepared.begin(), prepared.end(), [](const CloudMountLibrary& l) { return l.alias.isEmpty(); });
}

CloudMountLibrary CloudMountLibraryEditor::newLibrary(qint64 mountId, const CloudMountLibraryPickResult& picked,
                                                      bool serverLibrary)
{
    CloudMountLibrary library;
    library.mountId = mountId;
    library.path = CloudMountLibrary::normalizePath(picked.path);
    const QString proposed = picked.alias.value_or(QString()).trimmed();
    // Uses the normalized path, so the name is derived from the same text that is stored. A
    // proposed alias made of spaces counts as none.
    library.alias = proposed.isEmpty() ? CloudMountController::libraryNameFromPath(library.path) : proposed;
    // Not the final position: prepareLibraries() numbers the libraries by their place in the list.
    library.sortOrder = 0;
    library.libraryType = QStringLiteral("mixed");
    // Flat mode starts on for folders and off for server libraries, whose settings sheet has no
    // switch for it.
    library.flatMode = !serverLibrary;
    library.importOptions = MountImportOptions{};
    return library;
}

void CloudMountLibraryEditor::moveToFolder(CloudMountLibrary& library, const CloudMountLibraryPickResult& picked)
{
    library.path = CloudMountLibrary::normalizePath(picked.path);
    const QString proposed = picked.alias.value_or(QString()).trimmed();
    // A name that comes with the picked folder wins, even over an alias the user typed.
    if (!proposed.isEmpty()) {
        library.alias = proposed;
    } else if (library.alias.trimmed().isEmpty() || library.alias.trimmed() == QLatin1String("/")) {
        // Reached only for an alias that is blank or just "/", which says nothing about the
        // folder. A real alias such as "Comics" stays when the folder changes.
        library.alias = CloudMountController::libraryNameFromPath(library.path);
    }
}

// Ensures that the settings menu has an entry for the result. "server" on a library that is not on
// a server becomes "mixed", as does any unknown or empty type. Only the shown value is mapped; the
// stored one stays until the user picks.
QString CloudMountLibraryEditor::shownLibraryType(const QString& type, bool serverLibrary)
{
    if (type == QLatin1String("comic") || type == QLatin1String("novel") || type == QLatin1String("mixed")) {
        return type;
    }
    return type == QLatin1String("server") && serverLibrary ? type : QStringLiteral("mixed");
}

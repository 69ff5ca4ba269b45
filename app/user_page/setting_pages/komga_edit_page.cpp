/*
 * Opens the mount form for Komga and Kavita servers in a bottom sheet and lets the user pick one
 * library of such a server. The picker's show() puts a gate in the sheet that gets the service
 * from the loader and then builds the KomgaLibraryPicker. A tapped tile passes through onSelect_
 * and leaves the sheet as a two-string list, which komgaPickerChoice() turns back into a
 * selection. Inside the widget, load() starts runLoad(), which stores its outcome in loading_,
 * failed_ and libraries_ before rebuild() draws it, while generation_ ties an answer to the latest
 * load().
 */
#include "app/user_page/setting_pages/komga_edit_page.h"

#include "app/generated/l10n.h"
#include "app/model/cloud_mount_library.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/service/archive/natural_sort.h"
#include "app/service/cloud/cloud_interface.h"
#include "app/service/user_notice.h"
#include "app/ui/connection_form_icons.h"
#include "app/ui/settings_icons.h"
#include "app/ui/navigation_icons.h"
#include "app/user_page/setting_pages/web_dav_edit_form.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/settings/mount_form_layout.h"
#include "platform/background_task.h"

#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

DefaultModalBottomSheet* KomgaEditPage::show(QWidget* context, CloudMountController& controller,
                                             std::optional<CloudMount> mount, const QString& sourceType)
{
    // The builder is stored in the options and may run when the controller is gone; it then yields
    // an empty widget instead of a form.
    QPointer<CloudMountController> owner(&controller);
    // An existing mount's own type wins, then sourceType, then "komga". A "kavita" mount opened
    // with the default sourceType is therefore still edited as Kavita.
    const QString type = mount && !mount->type.isEmpty() ? mount->type
                         : sourceType.isEmpty()           ? QStringLiteral("komga")
                                                          : sourceType;
    const S& s = S::current();
    DefaultModalBottomSheet::Options options;
    options.context = context;
    if (type == QLatin1String("kavita")) {
        options.title = mount ? s.editKavitaMount() : s.addKavitaMount();
    } else {
        options.title = mount ? s.editKomgaMount() : s.addKomgaMount();
    }
    options.heightFactor = 0.78;
    options.keyboardInset = true;
    options.builder = [owner, mount, type]() -> QWidget* {
        return owner ? new WebDavEditForm(*owner, mount, type) : new QWidget;
    };
    // Launched without waiting for the sheet to close, so the caller gets the sheet at once. The
    // lookup below must come after this, since it finds the sheet opened here.
    launchDetached(DefaultModalBottomSheet::show(std::move(options)), QStringLiteral("book server mount sheet"));
    return DefaultModalBottomSheet::openOver(context);
}

// ---- the library picker --------------------------------------------------------------------

namespace {

// Awaits the sheet and unpacks its result. A sheet closed without a result, an invalid value or a
// list that isn't exactly two strings gives nullopt; the list "/", "/" gives the whole server.
QCoro::Task<std::optional<KomgaLibrarySelection>> komgaPickerChoice(DefaultModalBottomSheet::Options options)
{
    const std::optional<QVariant> chosen = co_await DefaultModalBottomSheet::showForResult(std::move(options));
    if (!chosen || !chosen->isValid()) {
        co_return std::nullopt;
    }
    const QStringList parts = chosen->toStringList();
    if (parts.size() != 2) {
        co_return std::nullopt;
    }
    co_return KomgaLibrarySelection{parts[0], parts[1]};
}

} // namespace

QCoro::Task<std::optional<KomgaLibrarySelection>> KomgaLibraryPicker::show(BaiduFolderPicker::Loader loader,
                                                                          QWidget* context, QString currentPath)
{
    // Not a coroutine: the sheet's builder captures the parameters (see BaiduFolderPicker::show).
    DefaultModalBottomSheet::Options options;
    options.context = context;
    options.title = S::current().komgaSelectLibrary();
    options.heightFactor = 0.85;
    options.builder = [loader, currentPath]() -> QWidget* {
        const auto picker = [currentPath](std::shared_ptr<CloudInterface> service) -> QWidget* {
            auto* widget = new KomgaLibraryPicker(std::move(service), currentPath, {});
            QPointer<KomgaLibraryPicker> guard(widget);
            // Set after construction because it needs a guarded pointer to the widget itself to
            // find the sheet holding it. The list must stay in the order path, name, as
            // komgaPickerChoice() reads it by position. If widget or sheet is gone, the choice is
            // dropped.
            widget->onSelect_ = [guard](KomgaLibrarySelection selection) {
                if (DefaultModalBottomSheet* sheet = guard ? DefaultModalBottomSheet::holding(guard) : nullptr) {
                    sheet->closeWith(QStringList{selection.path, selection.name});
                }
            };
            return widget;
        };
        auto* gate = new detail::CloudServiceLoadingGate(loader, picker);
        QPointer<detail::CloudServiceLoadingGate> shown(gate);
        // No retry here: a server that cannot be reached closes the picker.
        gate->setFailureAction([shown]() {
            if (DefaultModalBottomSheet* sheet = shown ? DefaultModalBottomSheet::holding(shown) : nullptr) {
                sheet->close();
            }
            UserNotice::current().showToast(S::current().connnectFailed());
        });
        return gate;
    };
    return komgaPickerChoice(std::move(options));
}

KomgaLibraryPicker::KomgaLibraryPicker(std::shared_ptr<CloudInterface> service, QString currentPath,
                                       std::function<void(KomgaLibrarySelection)> onSelect, QWidget* parent)
    : QWidget(parent), service_(std::move(service)), currentPath_(std::move(currentPath)), onSelect_(std::move(onSelect))
{
    setObjectName(QStringLiteral("KomgaLibraryPicker"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QLabel(currentPath_.isEmpty() ? QStringLiteral("/") : currentPath_);
    bar->setObjectName(QStringLiteral("komgaLibraryPickerPath"));
    // Plain text, so a path containing markup characters is shown as it is.
    bar->setTextFormat(Qt::PlainText);
    // Ignoring the label's width hint keeps a long path from forcing the sheet wider.
    bar->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bar->setContentsMargins(12, 4, 12, 4);
    v->addWidget(bar);
    body_ = new QWidget;
    auto* bodyLayout = new QVBoxLayout(body_);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    v->addWidget(body_, 1);
    // Must stay last: load() calls rebuild(), which needs body_ and its layout.
    load();
}

KomgaLibraryPicker::~KomgaLibraryPicker()
{
    // A QPointer to the widget is cleared only later, by the base class destructor. Until then
    // these two fields make load() start nothing and a waiting runLoad() stop at its check.
    closed_ = true;
    ++generation_;
}

QList<CloudFileInfo> KomgaLibraryPicker::serverLibraries(const QList<CloudFileInfo>& entries)
{
    QList<CloudFileInfo> libraries;
    for (const CloudFileInfo& entry : entries) {
        if (entry.isFolder && entry.serverItemType == QLatin1String("library")) {
            libraries.append(entry);
        }
    }
    // Stable, so libraries whose names compare equal keep the server's order.
    std::stable_sort(libraries.begin(), libraries.end(), [](const CloudFileInfo& a, const CloudFileInfo& b) {
        return NaturalSort::comparePinyin(a.name, b.name) < 0;
    });
    return libraries;
}

void KomgaLibraryPicker::load()
{
    // Makes earlier loads stale. If a retry raises the number from 1 to 2, the answer that still
    // carries 1 is dropped in runLoad(), whichever arrives first.
    const int generation = ++generation_;
    if (closed_) {
        return;
    }
    loading_ = true;
    failed_ = false;
    rebuild();
    launchDetached(runLoad(QPointer<KomgaLibraryPicker>(this), service_, generation), QStringLiteral("komga libraries"));
}

// Holds its own shared pointer to the service, so the service outlives a picker deleted during
// listFiles().
QCoro::Task<> KomgaLibraryPicker::runLoad(QPointer<KomgaLibraryPicker> self, std::shared_ptr<CloudInterface> service,
                                          int generation)
{
    QList<CloudFileInfo> entries;
    bool failed = false;
    try {
        entries = co_await service->listFiles(QStringLiteral("/"));
    } catch (...) {
        // Only noted here: the picker may be gone, so the check below has to come before the
        // failure is written to it.
        failed = true;
    }
    if (!self || self->closed_ || self->generation_ != generation) {
        co_return;
    }
    self->loading_ = false;
    self->failed_ = failed;
    self->libraries_ = failed ? QList<CloudFileInfo>() : serverLibraries(entries);
    self->rebuild();
}

// The whole server is handled apart, so that an empty current path counts as "/". Other paths are
// normalized on both sides, so that two spellings of one path still match.
bool KomgaLibraryPicker::isCurrent(const QString& path) const
{
    if (path == QLatin1String("/")) {
        return currentPath_.isEmpty() || currentPath_ == QLatin1String("/");
    }
    return CloudMountLibrary::normalizePath(path) == CloudMountLibrary::normalizePath(currentPath_);
}

void KomgaLibraryPicker::select(const KomgaLibrarySelection& selection)
{
    if (onSelect_) {
        onSelect_(selection);
    }
}

// Empties the body and draws one of three states: loading, failure with a retry that calls load(),
// or the grid of tiles.
void KomgaLibraryPicker::rebuild()
{
    QLayout* layout = body_->layout();
    MountFormLayout::clear(layout);
    const S& s = S::current();
    if (loading_) {
        layout->addWidget(detail::folderPickerLoading(body_));
    } else if (failed_) {
        layout->addWidget(detail::folderPickerFailure(s.loadFailed(), QStringLiteral("komgaLibrariesLoadFailed"),
                                                      [this]() { load(); }, body_));
    } else {
        auto* scroll = new QScrollArea(body_);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        auto* grid = new QWidget;
        auto* g = new QGridLayout(grid);
        g->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        g->setContentsMargins(12, 12, 12, 12);
        g->setSpacing(8);
        // One column per 120 pixels of width. The window's width less 40 helps while the body has
        // no real width yet: with a 640 pixel window, (640 - 40) / 120 gives 5. The minimum of 1
        // also keeps the divisions by columns below valid.
        const int columns = std::max(1, (std::max(body_->width(), window() ? window()->width() - 40 : 0)) / 120);
        // Index 0 is reserved for the whole server, which the loop below relies on for icon and
        // object name. With no libraries this tile is still offered.
        QList<KomgaLibrarySelection> tiles{{QStringLiteral("/"), QStringLiteral("/")}};
        for (const CloudFileInfo& library : libraries_) {
            tiles.append({library.path, library.name});
        }
        for (int i = 0; i < tiles.size(); ++i) {
            const KomgaLibrarySelection tile = tiles[i];
            const bool current = isCurrent(tile.path);
            const QIcon picture = current ? connectionIcon(ConnectionIcon::checkMark, 64)
                                  : i == 0 ? connectionIcon(ConnectionIcon::folder, 64)
                                           : navigationIcon(NavigationIcon::book, 64);
            auto* widget = new detail::FolderPickerTile(tile.name, [this, tile]() { select(tile); }, grid, picture, current);
            widget->setObjectName(i == 0 ? QStringLiteral("komgaWholeServerTile") : QStringLiteral("komgaLibraryTile"));
            // Fills row by row: with 5 columns, tile 7 lands in row 1, column 2.
            g->addWidget(widget, i / columns, i % columns);
        }
        scroll->setWidget(grid);
        layout->addWidget(scroll);
    }
    // Sent after every redraw, the loading state included. The first one comes from inside the
    // constructor, before a caller can connect, so listeners should read the state once
    // themselves.
    emit stateChanged();
}

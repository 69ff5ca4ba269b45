/*
 * Lets the user browse a store's folders and pick one in a bottom sheet. show() opens the sheet
 * with the picker itself or with a gate that first awaits the loader and then builds the picker
 * for the service it yields. In both widgets a state change sets fields and calls rebuild(), which
 * replaces the shown content to match them. Listing and connecting run as detached coroutines that
 * check their QPointer after the await before they touch the widget. A choice goes through
 * onSelect_ to the sheet's closeWith(), whose value folderPickerChoice() awaits.
 */
#include "app/user_widget/baidu_folder_picker.h"

#include "app/generated/l10n.h"
#include "app/service/archive/natural_sort.h"
#include "app/service/cloud/cloud_interface.h"
#include "app/ui/connection_form_icons.h"
#include "app/ui/library/empty_list_state.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/icon_tint.h"
#include "app/user_widget/settings/mount_form_layout.h"
#include "platform/background_task.h"
#include "platform/tarvo_error.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QColor folderPickerRole(const QWidget* widget, const char* name)
{
    return DesktopTheme::roleOr(DesktopTheme::of(widget), QLatin1String(name), QStringLiteral("onSurface"));
}

} // namespace

namespace detail {

// Centred: a progress bar and "Loading...".
QWidget* folderPickerLoading(QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("folderPickerLoading"));
    auto* v = new QVBoxLayout(box);
    v->addStretch(1);
    auto* bar = new QProgressBar(box);
    // An empty range turns the bar into a busy indicator, as neither a listing nor a connection
    // reports how far it has come.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(160, 4);
    v->addWidget(bar, 0, Qt::AlignHCenter);
    auto* label = new QLabel(S::current().loading(), box);
    v->addWidget(label, 0, Qt::AlignHCenter);
    v->addStretch(1);
    return box;
}

// Centred: an error mark, the message and "Retry".
QWidget* folderPickerFailure(const QString& message, const QString& name, std::function<void()> onRetry, QWidget* parent)
{
    auto* box = new QWidget(parent);
    // The caller's name tells the two failures apart: "folderPickerLoadFailed" for a listing,
    // "folderPickerConnectFailed" for a connection.
    box->setObjectName(name);
    auto* v = new QVBoxLayout(box);
    v->setSpacing(10);
    v->addStretch(1);
    auto* icon = new QLabel(box);
    icon->setPixmap(tintedIconPixmap(connectionIcon(ConnectionIcon::error, 40), QSize(40, 40), box->devicePixelRatioF(),
                                     folderPickerRole(box, "error")));
    v->addWidget(icon, 0, Qt::AlignHCenter);
    v->addWidget(new QLabel(message, box), 0, Qt::AlignHCenter);
    auto* retry = new QPushButton(S::current().retry(), box);
    retry->setObjectName(QStringLiteral("folderPickerRetry"));
    // With the box as context the connection ends when the box is destroyed, so the callback
    // cannot run after that.
    QObject::connect(retry, &QPushButton::clicked, box, std::move(onRetry));
    v->addWidget(retry, 0, Qt::AlignHCenter);
    v->addStretch(1);
    return box;
}

FolderPickerTile::FolderPickerTile(const QString& name, std::function<void()> onTap, QWidget* parent, QIcon picture,
                                   bool current)
        : QWidget(parent), onTap_(std::move(onTap))
    {
        setObjectName(QStringLiteral("folderPickerTile"));
        setCursor(Qt::PointingHandCursor);
        setFixedSize(110, 146); // 0.75 wide to high
        // The style sheet below selects on this property, and isCurrent() reads it back. The
        // labels inside lack the property, so the selector gives them no background of their own.
        setProperty("current", current);
        if (current) {
            setAttribute(Qt::WA_StyledBackground);
            setStyleSheet(QStringLiteral("*[current=\"true\"] { background: %1; border-radius: 12px; }")
                              .arg(DesktopTheme::css(folderPickerRole(this, "primaryContainer"))));
        }
        auto* v = new QVBoxLayout(this);
        v->setContentsMargins(4, 8, 4, 4);
        v->setSpacing(4);
        auto* icon = new QLabel(this);
        icon->setPixmap(tintedIconPixmap(picture.isNull() ? connectionIcon(ConnectionIcon::folder, 64) : picture,
                                         QSize(64, 64), devicePixelRatioF(), folderPickerRole(this, "primary")));
        v->addWidget(icon, 0, Qt::AlignHCenter);
        auto* label = new QLabel(this);
        label->setObjectName(QStringLiteral("folderPickerTileName"));
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        label->setWordWrap(true);
        label->setToolTip(name);
        // Two lines at most, the second cut with an ellipsis.
        const QFontMetrics metrics = label->fontMetrics();
        // The tile's 110 pixels less the side margins of 4 leave 102, so a line of at most 100
        // does not have to wrap again.
        const int width = 100;
        QString first;
        int end = 0;
        // Takes the longest prefix that fits the first line, breaking inside a word if need be. If
        // each character were 10 pixels wide, a name of 25 would put 10 on the first line and
        // elide the other 15 to fit the second.
        while (end < name.size() && metrics.horizontalAdvance(name.left(end + 1)) <= width) {
            ++end;
        }
        first = name.left(end);
        const QString rest = name.mid(end);
        label->setText(rest.isEmpty() ? first : first + QLatin1Char('\n') + metrics.elidedText(rest, Qt::ElideRight, width));
        v->addWidget(label, 1);
    }

void FolderPickerTile::mouseReleaseEvent(QMouseEvent* event)
{
    // Acting on release, and only inside the tile, lets the user cancel by dragging off it. Keep
    // the call last: entering a folder runs rebuild(), which clears the content this tile belongs
    // to.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) {
        onTap_();
    }
}

} // namespace detail

namespace {

// Takes the options by value so that the coroutine frame owns them. A sheet closed without a value
// and one closed with an invalid QVariant both count as no choice.
QCoro::Task<std::optional<QString>> folderPickerChoice(DefaultModalBottomSheet::Options options)
{
    const std::optional<QVariant> chosen = co_await DefaultModalBottomSheet::showForResult(std::move(options));
    if (!chosen || !chosen->isValid()) {
        co_return std::nullopt;
    }
    co_return chosen->toString();
}

} // namespace

// ---- the picker ------------------------------------------------------------------------------

BaiduFolderPicker::BaiduFolderPicker(std::shared_ptr<CloudInterface> service, QString initialPath,
                                     std::function<void(QString)> onSelect, QWidget* parent)
    : QWidget(parent), service_(std::move(service)), onSelect_(std::move(onSelect)),
      currentPath_(initialPath.isEmpty() ? QStringLiteral("/") : initialPath)
{
    // An empty initial path has become "/" by now. Any other is kept as given: "/Books" gets no
    // trailing slash here, and selectCurrent() would return it in that form until the user moves
    // to another folder.
    setObjectName(QStringLiteral("BaiduFolderPicker"));
    const S& s = S::current();
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(12, 4, 12, 8);
    auto* bar = new QWidget(this);
    auto* h = new QHBoxLayout(bar);
    h->setContentsMargins(0, 0, 0, 0);
    back_ = new QToolButton(bar);
    back_->setObjectName(QStringLiteral("folderPickerBack"));
    back_->setAutoRaise(true);
    back_->setIcon(QIcon(tintedIconPixmap(connectionIcon(ConnectionIcon::backArrow, 20), QSize(20, 20),
                                          devicePixelRatioF(), folderPickerRole(this, "onSurface"))));
    connect(back_, &QToolButton::clicked, this, [this]() { goBack(); });
    h->addWidget(back_);
    path_ = new QLabel(bar);
    path_->setObjectName(QStringLiteral("folderPickerPath"));
    // The ignored width keeps a long path from pushing the select button out of the bar; rebuild()
    // shortens the text instead.
    path_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    h->addWidget(path_, 1);
    auto* select = new QPushButton(s.baiduNetdiskSelectCurrentFolder(), bar);
    select->setObjectName(QStringLiteral("folderPickerSelect"));
    select->setIcon(QIcon(tintedIconPixmap(connectionIcon(ConnectionIcon::checkMark, 18), QSize(18, 18),
                                           devicePixelRatioF(), folderPickerRole(this, "onPrimary"))));
    select->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 6px; "
                                         "padding: 6px 12px; }")
                              .arg(DesktopTheme::css(folderPickerRole(this, "primary")),
                                   DesktopTheme::css(folderPickerRole(this, "onPrimary"))));
    connect(select, &QPushButton::clicked, this, [this]() { selectCurrent(); });
    h->addStretch(0);
    h->addWidget(select, 0, Qt::AlignRight);
    v->addWidget(bar);
    body_ = new QWidget(this);
    // This layout stays for the picker's lifetime; rebuild() only replaces what is in it.
    body_->setLayout(new QVBoxLayout);
    body_->layout()->setContentsMargins(0, 0, 0, 0);
    v->addWidget(body_, 1);
    // Must come last, because load() calls rebuild(), which uses back_, path_ and body_. The
    // stateChanged() of this first rebuild is emitted before a caller can connect to it.
    load();
}

BaiduFolderPicker::~BaiduFolderPicker()
{
    // A listing still under way is dropped.
    disposed_ = true;
    ++generation_;
}

void BaiduFolderPicker::load()
{
    // Taking a new number makes listings still under way stale. If the user enters a folder while
    // listing 1 runs, listing 2 starts; should 1 answer after 2, its number no longer equals
    // generation_ and runLoad() drops it.
    const int generation = ++generation_;
    if (disposed_) {
        return;
    }
    loading_ = true;
    failed_ = false;
    rebuild();
    // The coroutine gets its own copies of the service and the path. Moving on does not change the
    // path of a running listing, and the store stays alive for it even if the picker is destroyed.
    launchDetached(runLoad(QPointer<BaiduFolderPicker>(this), service_, currentPath_, generation),
                   QStringLiteral("folder picker listing"));
}

// Static, so that after the await the picker can be reached only through `self`, which may have
// become null.
QCoro::Task<> BaiduFolderPicker::runLoad(QPointer<BaiduFolderPicker> self, std::shared_ptr<CloudInterface> service,
                                         QString path, int generation)
{
    QList<CloudFileInfo> folders;
    bool failed = false;
    bool files = false;
    try {
        const QList<CloudFileInfo> entries = co_await service->listFiles(path);
        folders = visibleFolders(entries);
        // Looks at the unfiltered entries to tell two empty views apart. A folder with only
        // "a.zip" is said to have no subfolders, while one with only ".hidden" is shown as empty,
        // because dot files do not count.
        files = std::any_of(entries.cbegin(), entries.cend(), [](const CloudFileInfo& entry) {
            return !entry.isFolder && !entry.name.startsWith(QLatin1Char('.'));
        });
    } catch (...) {
        failed = true; // the picker shows "Load Failed"; the reason is the store's to log
    }
    // The null test must come first, as the other two read through the pointer. A stale listing
    // leaves even loading_ alone, since that now belongs to the newer one.
    if (!self || self->disposed_ || self->generation_ != generation) {
        co_return;
    }
    self->loading_ = false;
    self->failed_ = failed;
    // A failure clears the list, so folders() does not go on returning the folders of an earlier
    // path.
    self->folders_ = failed ? QList<CloudFileInfo>() : folders;
    self->onlyFiles_ = !failed && folders.isEmpty() && files;
    self->rebuild();
}

QList<CloudFileInfo> BaiduFolderPicker::visibleFolders(const QList<CloudFileInfo>& entries)
{
    QList<CloudFileInfo> folders;
    for (const CloudFileInfo& entry : entries) {
        if (entry.isFolder && !entry.name.startsWith(QLatin1Char('.'))) {
            folders.append(entry);
        }
    }
    const NaturalSort::Comparator compare = NaturalSort::pinyinComparator();
    // A stable sort keeps names that compare equal in the order the store listed them.
    std::stable_sort(folders.begin(), folders.end(),
                     [&compare](const CloudFileInfo& a, const CloudFileInfo& b) { return compare(a.name, b.name) < 0; });
    return folders;
}

void BaiduFolderPicker::enterFolder(const CloudFileInfo& folder)
{
    // Every folder entered is kept with a trailing slash: "/Books" becomes "/Books/", and
    // "/Books/" stays as it is.
    currentPath_ = folder.path.endsWith(QLatin1Char('/')) ? folder.path : folder.path + QLatin1Char('/');
    load();
}

QString BaiduFolderPicker::parentPath(const QString& path)
{
    if (path == QLatin1String("/")) {
        return path;
    }
    QString trimmed = path;
    if (trimmed.endsWith(QLatin1Char('/'))) {
        trimmed.chop(1);
    }
    // For "/a/b/" the trimmed path is "/a/b" with its last slash at 2, which gives "/a" and then
    // "/a/". In "/a" the slash is at 0 and in "a" there is none (-1); both fail the test below and
    // give the root.
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? trimmed.left(slash) + QLatin1Char('/') : QStringLiteral("/");
}

void BaiduFolderPicker::goBack()
{
    // The root has nothing above it, so going back there does not even list again.
    if (currentPath_ == QLatin1String("/")) {
        return;
    }
    currentPath_ = parentPath(currentPath_);
    load();
}

void BaiduFolderPicker::selectCurrent()
{
    if (onSelect_) {
        onSelect_(currentPath_);
    }
}

void BaiduFolderPicker::rebuild()
{
    const S& s = S::current();
    back_->setVisible(!currentPath_.isEmpty() && currentPath_ != QLatin1String("/"));
    // The text is cut for the label's width at this moment, with at least 80 pixels assumed so
    // that a narrow label still gets part of the path. The tooltip has all of it.
    path_->setText(path_->fontMetrics().elidedText(currentPath_, Qt::ElideMiddle, std::max(80, path_->width())));
    path_->setToolTip(currentPath_);
    QLayout* layout = body_->layout();
    MountFormLayout::clear(layout);
    // The order matters: load() leaves the previous folders_ in place, so loading and failure must
    // be tested before the list.
    if (loading_) {
        layout->addWidget(detail::folderPickerLoading(body_));
    } else if (failed_) {
        layout->addWidget(detail::folderPickerFailure(s.loadFailed(), QStringLiteral("folderPickerLoadFailed"), [this]() { load(); }, body_));
    } else if (!folders_.isEmpty()) {
        auto* scroll = new QScrollArea(body_);
        scroll->setObjectName(QStringLiteral("folderPickerGrid"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        auto* grid = new QWidget;
        auto* g = new QGridLayout(grid);
        g->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        g->setSpacing(8);
        // A tile of 110 plus the spacing of 8 needs about 120 pixels. The window's width stands in
        // while the body is still narrow: a body of 100 in a window of 800 gives 760 / 120 = 6
        // columns. At least one is kept, as the count is a divisor below.
        const int columns = std::max(1, (std::max(body_->width(), window() ? window()->width() - 40 : 0)) / 120);
        for (int i = 0; i < folders_.size(); ++i) {
            // The tile's callback keeps this copy, because the next listing replaces folders_.
            // With 6 columns, index 7 lands in row 1, column 1.
            const CloudFileInfo folder = folders_[i];
            g->addWidget(new detail::FolderPickerTile(folder.name, [this, folder]() { enterFolder(folder); }, grid), i / columns,
                         i % columns);
        }
        scroll->setWidget(grid);
        layout->addWidget(scroll);
    } else {
        auto* empty = new EmptyListState(connectionIcon(ConnectionIcon::folder, 48),
                                         onlyFiles_ ? s.folderPickerNoSubFolders() : s.emptyFolder(), false, body_);
        empty->setObjectName(QStringLiteral("folderPickerEmpty"));
        layout->addWidget(empty);
    }
    emit stateChanged();
}

// ---- the sheet -------------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> BaiduFolderPicker::show(QWidget* context, QString initialPath,
                                                             std::shared_ptr<CloudInterface> cloudService,
                                                             Loader cloudServiceLoader)
{
    // Not a coroutine: g++ 12 destroys a coroutine's parameters twice when a lambda in it
    // captures them, and the sheet's builder does.
    if (!cloudService && !cloudServiceLoader) {
        // As this function is no coroutine, the error is thrown from the call itself and not when
        // the task is awaited.
        throw ArgumentError(QStringLiteral("cloudService or cloudServiceLoader is required"));
    }
    DefaultModalBottomSheet::Options options;
    options.context = context;
    options.title = S::current().baiduNetdiskSelectFolder();
    options.heightFactor = 0.85;
    // Everything is captured by value, so the builder does not depend on the parameters of show()
    // when it runs.
    options.builder = [cloudService, cloudServiceLoader, initialPath]() -> QWidget* {
        // The choice closes the sheet that holds the picker.
        const auto picker = [initialPath](std::shared_ptr<CloudInterface> service) -> QWidget* {
            // Created without a callback, because the callback needs a pointer to this very
            // widget; it is set just below.
            auto* widget = new BaiduFolderPicker(std::move(service), initialPath, {});
            QPointer<BaiduFolderPicker> guard(widget);
            widget->onSelect_ = [guard](QString path) {
                // The sheet is looked up at the time of the choice, since the picker is not yet in
                // one while it is being built.
                if (DefaultModalBottomSheet* sheet = guard ? DefaultModalBottomSheet::holding(guard) : nullptr) {
                    sheet->closeWith(path);
                }
            };
            return widget;
        };
        if (cloudService) {
            return picker(cloudService);
        }
        return new detail::CloudServiceLoadingGate(cloudServiceLoader, picker);
    };
    return folderPickerChoice(std::move(options));
}

// ---- the loading gate ------------------------------------------------------------------------

namespace detail {

CloudServiceLoadingGate::CloudServiceLoadingGate(BaiduFolderPicker::Loader loader, Builder builder, QWidget* parent)
    : QWidget(parent), loader_(std::move(loader)), builder_(std::move(builder))
{
    setObjectName(QStringLiteral("CloudServiceLoadingGate"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    // Runs after the layout is installed, because connectService() calls rebuild(), which fills
    // it.
    connectService();
}

CloudServiceLoadingGate::~CloudServiceLoadingGate()
{
    // Set before the base class destructors run, so it marks the gate as going away even before
    // the QPointer turns null.
    disposed_ = true;
}

void CloudServiceLoadingGate::connectService()
{
    // Only a failed attempt leaves both unset, so Retry works after a failure, while a repeated
    // call during an attempt or after success does nothing.
    if (connecting_ || service_) {
        return;
    }
    connecting_ = true;
    failed_ = false;
    rebuild();
    launchDetached(runConnect(QPointer<CloudServiceLoadingGate>(this), loader_), QStringLiteral("folder picker connect"));
}

QCoro::Task<> CloudServiceLoadingGate::runConnect(QPointer<CloudServiceLoadingGate> self, BaiduFolderPicker::Loader loader)
{
    std::shared_ptr<CloudInterface> service;
    try {
        // The loader is a parameter of this coroutine so that it lives until the await ends. If it
        // wraps a lambda coroutine, that one reads its captures from the function object.
        service = co_await loader();
    } catch (...) {
        service = nullptr; // a loader may have said why in its own toast
    }
    if (!self || self->disposed_) {
        co_return;
    }
    self->connecting_ = false;
    self->service_ = service;
    // A loader that returns null is treated just like one that throws.
    self->failed_ = !service;
    if (!service && self->onFailure_) {
        // The copy keeps the function alive if the action destroys the gate and onFailure_ with
        // it. For the same reason nothing of `self` is used afterwards, and the content is not
        // rebuilt.
        const std::function<void()> failed = self->onFailure_; // it may close the sheet holding the gate
        failed();
        co_return;
    }
    self->rebuild();
}

void CloudServiceLoadingGate::rebuild()
{
    QLayout* layout = this->layout();
    MountFormLayout::clear(layout);
    // connectService() refuses to run once there is a service, so the builder is called at most
    // once per gate.
    if (service_) {
        layout->addWidget(builder_(service_));
    } else if (failed_) {
        layout->addWidget(detail::folderPickerFailure(S::current().connnectFailed(), QStringLiteral("folderPickerConnectFailed"),
                                              [this]() { connectService(); }, this));
    } else {
        layout->addWidget(detail::folderPickerLoading(this));
    }
    emit stateChanged();
}

} // namespace detail

/*
 * Browses the folders of a cloud service as a grid of tiles and collects files for import. A tap
 * goes through activate, which opens a folder or toggles an allowed file. Each navigation sets
 * currentPath_ and runs loadFiles, which fills entries_; rebuild then derives the whole view from
 * entries_, selection_ and the loading and failed flags, so code that changes these must call it
 * afterwards. The selection is keyed by path and is not cleared by navigation, so one import can
 * gather files from several folders. showCloudFileBrowser wraps the widget in a bottom sheet and
 * returns the picked files.
 */
#include "app/ui/library/cloud_file_browser.h"

#include "app/generated/l10n.h"
#include "app/service/archive/natural_sort.h"
#include "app/service/cloud/cloud_interface.h"
#include "app/ui/library/empty_list_state.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "platform/background_task.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kBrowserTileWidth = 120;
constexpr int kBrowserTileHeight = 160;
constexpr int kBrowserTileGap = 8;

// The kind of a tile by its lower-cased name: the short word drawn on its icon.
QString browserKindOf(const CloudFileInfo& entry)
{
    // Folders carry no word; they are told apart by their drawn shape.
    if (entry.isFolder) {
        return QString();
    }
    const QString name = entry.name.toLower();
    for (const char* ext : {".epub", ".mobi", ".azw3", ".azw4"}) {
        if (name.endsWith(QLatin1String(ext))) {
            return QStringLiteral("BOOK");
        }
    }
    if (name.endsWith(QLatin1String(".pdf"))) {
        return QStringLiteral("PDF");
    }
    for (const char* ext : {".txt", ".md", ".markdown"}) {
        if (name.endsWith(QLatin1String(ext))) {
            return QStringLiteral("TXT");
        }
    }
    for (const char* ext : {".cbz", ".zip", ".7z", ".cb7", ".rar", ".cbr"}) {
        if (name.endsWith(QLatin1String(ext))) {
            return QStringLiteral("ZIP");
        }
    }
    // The remaining names, including those without an extension, share this word. It says nothing
    // about whether the file can be picked; isAllowedFile decides that.
    return QStringLiteral("DOC");
}

// Draws a 64 x 64 icon, the icon size set on the grid: a folder with a tab, or a page with its
// kind in white. `color` fills the shape, and a selected entry gets a green tick in the top right
// corner, drawn last so that it lies over the shape.
QIcon browserTileIcon(const CloudFileInfo& entry, const QColor& color, bool selected)
{
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    if (entry.isFolder) {
        QPainterPath tab;
        tab.addRoundedRect(QRectF(6, 12, 24, 12), 3, 3);
        painter.drawPath(tab);
        painter.drawRoundedRect(QRectF(6, 18, 52, 36), 5, 5);
    } else {
        painter.drawRoundedRect(QRectF(14, 6, 36, 50), 4, 4);
        painter.setPen(Qt::white);
        QFont font = painter.font();
        font.setPixelSize(10);
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(QRectF(14, 6, 36, 50), Qt::AlignCenter, browserKindOf(entry));
    }
    if (selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x2e, 0x7d, 0x32));
        painter.drawEllipse(QRectF(42, 2, 20, 20));
        painter.setPen(QPen(Qt::white, 2.5));
        painter.drawPolyline(QPolygonF({QPointF(47, 12), QPointF(51, 16), QPointF(57, 8)}));
    }
    return QIcon(pixmap);
}

} // namespace

// The entries must be lower case and keep their dot, because isAllowedFile compares them unchanged
// with the end of the lower-cased name.
const QStringList& CloudFileBrowser::novelExtensions()
{
    static const QStringList list = {QStringLiteral(".epub"), QStringLiteral(".mobi"), QStringLiteral(".azw3"),
                                     QStringLiteral(".azw4"), QStringLiteral(".txt"),  QStringLiteral(".md"),
                                     QStringLiteral(".markdown"), QStringLiteral(".pdf")};
    return list;
}

const QStringList& CloudFileBrowser::comicExtensions()
{
    static const QStringList list = {QStringLiteral(".epub"), QStringLiteral(".mobi"), QStringLiteral(".azw3"),
                                     QStringLiteral(".azw4"), QStringLiteral(".cbz"),  QStringLiteral(".zip"),
                                     QStringLiteral(".7z"),   QStringLiteral(".cb7"),  QStringLiteral(".rar"),  QStringLiteral(".cbr"),
                                     QStringLiteral(".pdf")};
    return list;
}

// Uses steps of 1024 with one decimal above bytes: 1536 gives "1.5 KB" and 1572864 gives "1.5 MB".
// Zero and negative sizes give an empty string, which makes the tile leave out its size line.
QString CloudFileBrowser::formatSize(qint64 size)
{
    if (size <= 0) {
        return QString();
    }
    if (size < 1024) {
        return QString::number(size) + QStringLiteral(" B");
    }
    if (size < 1048576) {
        return QString::number(double(size) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    }
    if (size >= 1073741824) {
        return QString::number(double(size) / 1073741824.0, 'f', 1) + QStringLiteral(" GB");
    }
    return QString::number(double(size) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

CloudFileBrowser::CloudFileBrowser(std::shared_ptr<CloudInterface> cloud, QStringList allowedExtensions,
                                   std::function<void(QList<CloudFileInfo>)> onImport, QWidget* parent)
    : QWidget(parent), cloud_(std::move(cloud)), allowed_(std::move(allowedExtensions)), onImport_(std::move(onImport))
{
    setObjectName(QStringLiteral("cloudFileBrowser"));
    const S& s = S::texts();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 0, 12, 8);

    auto* bar = new QHBoxLayout;
    back_ = new QToolButton(this);
    back_->setObjectName(QStringLiteral("cloudBrowserBack"));
    back_->setText(QStringLiteral("←"));
    back_->setAutoRaise(true);
    connect(back_, &QToolButton::clicked, this, [this]() { launchDetached(navigateBack(), QStringLiteral("browser back")); });
    path_ = new QLabel(this);
    path_->setObjectName(QStringLiteral("cloudBrowserPath"));
    path_->setTextFormat(Qt::PlainText);
    path_->setMinimumWidth(40);
    // The Ignored policy keeps a long path from widening the bar. The label takes the width left
    // over, and rebuildBar shortens the text to fit it.
    path_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("cloudBrowserCount"));
    import_ = new QPushButton(s.startImport(), this);
    import_->setObjectName(QStringLiteral("cloudBrowserImport"));
    connect(import_, &QPushButton::clicked, this, &CloudFileBrowser::startImport);
    bar->addWidget(back_);
    bar->addWidget(path_, 1);
    bar->addWidget(count_);
    bar->addWidget(import_);
    layout->addLayout(bar);

    auto* bodyHost = new QWidget(this);
    body_ = new QStackedLayout(bodyHost);
    loadingView_ = EmptyListState::loadingBody(s.loading());
    body_->addWidget(loadingView_);

    failedView_ = new QWidget;
    failedView_->setObjectName(QStringLiteral("cloudBrowserFailed"));
    auto* failedLayout = new QVBoxLayout(failedView_);
    auto* failedIcon = new QLabel(QStringLiteral("⚠"));
    failedIcon->setAlignment(Qt::AlignCenter);
    QFont big = failedIcon->font();
    big.setPixelSize(40);
    failedIcon->setFont(big);
    failedIcon->setStyleSheet(QStringLiteral("color: #c62828"));
    auto* failedText = new QLabel(s.loadFailed());
    failedText->setAlignment(Qt::AlignCenter);
    auto* retry = new QPushButton(s.retry());
    retry->setObjectName(QStringLiteral("cloudBrowserRetry"));
    // currentPath_ is kept when a listing fails, so a retry asks for the same folder again.
    connect(retry, &QPushButton::clicked, this, [this]() { launchDetached(loadFiles(), QStringLiteral("browser retry")); });
    failedLayout->addStretch(1);
    failedLayout->addWidget(failedIcon);
    failedLayout->addWidget(failedText);
    failedLayout->addWidget(retry, 0, Qt::AlignHCenter);
    failedLayout->addStretch(1);
    body_->addWidget(failedView_);

    emptyView_ = new EmptyListState(style()->standardIcon(QStyle::SP_DirIcon), s.emptyFolder(), false);
    body_->addWidget(emptyView_);

    grid_ = new QListWidget;
    grid_->setObjectName(QStringLiteral("cloudBrowserGrid"));
    grid_->setViewMode(QListView::IconMode);
    grid_->setResizeMode(QListView::Adjust);
    grid_->setMovement(QListView::Static);
    grid_->setWordWrap(true);
    grid_->setIconSize(QSize(64, 64));
    // A cell is a tile plus its gap, here 128 x 168. The uniform item sizes set below rely on
    // makeTile giving each tile the same size hint.
    grid_->setGridSize(QSize(kBrowserTileWidth + kBrowserTileGap, kBrowserTileHeight + kBrowserTileGap));
    // Qt's own selection is off; picks live in selection_ and are painted by makeTile.
    grid_->setSelectionMode(QAbstractItemView::NoSelection);
    grid_->setUniformItemSizes(true);
    grid_->setFrameShape(QFrame::NoFrame);
    connect(grid_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        // The tile carries its index into entries_. The range check covers a tile that outlived
        // its listing, since a failed load empties entries_ without clearing the grid. `item` must
        // not be used after activate, because a toggle rebuilds the grid and deletes it.
        const int index = item->data(Qt::UserRole).toInt();
        if (index >= 0 && index < entries_.size()) {
            activate(entries_[index]);
        }
    });
    body_->addWidget(grid_);
    layout->addWidget(bodyHost, 1);

    // Floats over the grid's bottom right corner.
    folderToggle_ = new QToolButton(grid_);
    folderToggle_->setObjectName(QStringLiteral("cloudBrowserSelectFolder"));
    folderToggle_->setFixedSize(40, 40);
    connect(folderToggle_, &QToolButton::clicked, this, &CloudFileBrowser::toggleCurrentFolderSelection);

    // Needs the widgets created above, as rebuild touches the bar, the pages and the folder
    // button.
    rebuild();
    launchDetached(loadFiles(), QStringLiteral("browser listing"));
}

// Returns the files in the order they were picked, across folders.
QList<CloudFileInfo> CloudFileBrowser::selection() const
{
    QList<CloudFileInfo> picked;
    for (const auto& [path, entry] : selection_) {
        picked.append(entry);
    }
    return picked;
}

// Matches the end of the name without regard to its case, so "Dune.EPUB" passes for ".epub".
// Folders are refused even if their name ends in an allowed extension.
bool CloudFileBrowser::isAllowedFile(const CloudFileInfo& entry) const
{
    if (entry.isFolder) {
        return false;
    }
    const QString name = entry.name.toLower();
    return std::any_of(allowed_.begin(), allowed_.end(), [&name](const QString& ext) { return name.endsWith(ext); });
}

QList<CloudFileInfo> CloudFileBrowser::currentAllowedFiles() const
{
    QList<CloudFileInfo> files;
    for (const CloudFileInfo& entry : entries_) {
        if (isAllowedFile(entry)) {
            files.append(entry);
        }
    }
    return files;
}

QCoro::Task<> CloudFileBrowser::loadFiles()
{
    QPointer<CloudFileBrowser> self(this);
    // Each load takes a new number. If load 2 is still waiting when the user goes back and starts
    // load 3, the answer to load 2 finds loadGeneration_ at 3 and is dropped, even if it arrives
    // last.
    const int generation = ++loadGeneration_;
    loading_ = true;
    failed_ = false;
    rebuild();
    // The local copy keeps the service alive until the listing ends, even if the browser is
    // destroyed meanwhile.
    const std::shared_ptr<CloudInterface> cloud = cloud_;
    QList<CloudFileInfo> listed;
    bool failed = false;
    try {
        // An exception is only noted here and handled after the check below, so the failure of an
        // outdated load cannot replace the view of a newer one.
        listed = co_await cloud->listFiles(currentPath_);
    } catch (...) {
        failed = true;
    }
    // Only the newest listing shows: a slow answer for a folder left meanwhile is dropped.
    if (!self || generation != loadGeneration_) {
        co_return;
    }
    loading_ = false;
    if (failed) {
        failed_ = true;
        entries_.clear();
        rebuild();
        co_return;
    }
    // Names starting with a dot are left out before sorting, so a folder holding only such entries
    // shows as empty.
    listed.removeIf([](const CloudFileInfo& entry) { return entry.name.startsWith(QLatin1Char('.')); });
    // Folders come first, then names in the order of comparePinyin; entries that compare equal
    // keep the order of the listing.
    std::stable_sort(listed.begin(), listed.end(), [](const CloudFileInfo& a, const CloudFileInfo& b) {
        if (a.isFolder != b.isFolder) {
            return a.isFolder;
        }
        return NaturalSort::comparePinyin(a.name, b.name) < 0;
    });
    entries_ = listed;
    rebuild();
}

// `folder` is taken by value because activate passes an element of entries_, which the load
// replaces. The old path is pushed before the change so that navigateBack can return to it.
QCoro::Task<> CloudFileBrowser::navigateToFolder(CloudFileInfo folder)
{
    history_.append(currentPath_);
    QString path = folder.path;
    const QString lower = path.toLower();
    // Plain paths get a closing slash, so "/books/sf" becomes "/books/sf/". Full http and https
    // addresses are used as they came.
    if (!path.endsWith(QLatin1Char('/')) && !lower.startsWith(QLatin1String("http://")) &&
        !lower.startsWith(QLatin1String("https://"))) {
        path += QLatin1Char('/');
    }
    currentPath_ = path;
    co_await loadFiles();
}

// Does nothing at the starting folder, where the history is empty. The folder being left is not
// remembered, so there is no way forward again except through its tile. No member is touched after
// the await, since the browser may be gone by then.
QCoro::Task<> CloudFileBrowser::navigateBack()
{
    if (history_.isEmpty()) {
        co_return;
    }
    currentPath_ = history_.takeLast();
    co_await loadFiles();
}

void CloudFileBrowser::activate(const CloudFileInfo& entry)
{
    if (entry.isFolder) {
        launchDetached(navigateToFolder(entry), QStringLiteral("browser folder"));
    } else if (isAllowedFile(entry)) {
        toggleFileSelection(entry);
    }
}

// Compares by path and not by the whole entry, so a file is still recognised as picked after its
// folder has been listed again.
void CloudFileBrowser::toggleFileSelection(const CloudFileInfo& entry)
{
    const auto it = std::find_if(selection_.begin(), selection_.end(),
                                 [&entry](const auto& picked) { return picked.first == entry.path; });
    if (it != selection_.end()) {
        selection_.erase(it);
    } else {
        selection_.append({entry.path, entry});
    }
    rebuild();
}

void CloudFileBrowser::toggleCurrentFolderSelection()
{
    const QList<CloudFileInfo> files = currentAllowedFiles();
    const auto picked = [this](const QString& path) {
        return std::any_of(selection_.begin(), selection_.end(), [&path](const auto& p) { return p.first == path; });
    };
    // The files are dropped only if all of them are picked. With two of three picked, the first
    // press adds the third and the next removes all three. Picks from other folders stay in both
    // cases, and files already picked are not added twice.
    const bool all = std::all_of(files.begin(), files.end(), [&](const CloudFileInfo& f) { return picked(f.path); });
    if (all) {
        for (const CloudFileInfo& file : files) {
            selection_.removeIf([&file](const auto& p) { return p.first == file.path; });
        }
    } else {
        for (const CloudFileInfo& file : files) {
            if (!picked(file.path)) {
                selection_.append({file.path, file});
            }
        }
    }
    rebuild();
}

void CloudFileBrowser::startImport()
{
    // The callback may be empty: showCloudFileBrowser creates the browser without one and sets it
    // afterwards. The selection is not cleared by an import.
    if (selection_.isEmpty() || !onImport_) {
        return;
    }
    onImport_(selection());
}

// Builds the tile from the entry and the current selection. The item has no owner yet; the caller
// must add it to the grid, which then owns it.
QListWidgetItem* CloudFileBrowser::makeTile(const CloudFileInfo& entry)
{
    const bool allowed = isAllowedFile(entry);
    const bool selected = std::any_of(selection_.begin(), selection_.end(),
                                      [&entry](const auto& p) { return p.first == entry.path; });
    // A file the import does not take is dimmed to the secondary text colour, still readable.
    const QColor dimmed = palette().color(QPalette::PlaceholderText);
    const QColor color = entry.isFolder ? QColor(0xff, 0xb3, 0x00) : (allowed ? palette().color(QPalette::Highlight) : dimmed);
    QString text = entry.name;
    const QString size = entry.isFolder ? QString() : formatSize(entry.size);
    if (!size.isEmpty()) {
        text += QLatin1Char('\n') + size;
    }
    auto* item = new QListWidgetItem(browserTileIcon(entry, color, selected), text);
    item->setSizeHint(QSize(kBrowserTileWidth, kBrowserTileHeight));
    item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
    item->setToolTip(entry.name);
    if (!entry.isFolder && !allowed) {
        item->setForeground(dimmed);
    }
    if (selected) {
        QColor container = palette().color(QPalette::Highlight);
        // An alpha of 48 out of 255 leaves only a tint of the highlight colour, so the text on it
        // stays readable.
        container.setAlpha(48);
        item->setBackground(container);
    }
    return item;
}

void CloudFileBrowser::rebuildBar()
{
    const S& s = S::texts();
    back_->setVisible(!history_.isEmpty());
    // The middle is cut so that both the start of the path and the current folder stay visible;
    // the tooltip has it in full. The width is at least 40 even before the first layout.
    path_->setText(fontMetrics().elidedText(currentPath_, Qt::ElideMiddle, std::max(40, path_->width())));
    path_->setToolTip(currentPath_);
    const bool any = !selection_.isEmpty();
    count_->setVisible(any);
    import_->setVisible(any);
    count_->setText(s.selectedCount() + QLatin1Char(' ') + QString::number(selection_.size()) + s.items());
}

// Picks one page, with loading before failure and failure before empty. While loading, entries_
// still holds the previous folder, which is why the flags are tested first.
void CloudFileBrowser::rebuild()
{
    rebuildBar();
    if (loading_) {
        body_->setCurrentWidget(loadingView_);
    } else if (failed_) {
        body_->setCurrentWidget(failedView_);
    } else if (entries_.isEmpty()) {
        body_->setCurrentWidget(emptyView_);
    } else {
        // The position has to be read before clear() empties the grid; it is set again once the
        // new tiles are in.
        const int scroll = grid_->verticalScrollBar() ? grid_->verticalScrollBar()->value() : 0;
        grid_->clear();
        for (int i = 0; i < entries_.size(); ++i) {
            QListWidgetItem* item = makeTile(entries_[i]);
            item->setData(Qt::UserRole, i);
            grid_->addItem(item);
        }
        grid_->verticalScrollBar()->setValue(scroll);
        body_->setCurrentWidget(grid_);
    }
    const QList<CloudFileInfo> files = currentAllowedFiles();
    // The old entries remain during a load, so the file list alone is not enough to decide whether
    // the button may show.
    const bool showToggle = !loading_ && !failed_ && !files.isEmpty();
    folderToggle_->setVisible(showToggle);
    if (showToggle) {
        const bool all = std::all_of(files.begin(), files.end(), [this](const CloudFileInfo& f) {
            return std::any_of(selection_.begin(), selection_.end(), [&f](const auto& p) { return p.first == f.path; });
        });
        // The symbol and tooltip tell what the next press does, using the same test as
        // toggleCurrentFolderSelection; the two must agree.
        folderToggle_->setText(all ? QStringLiteral("☒") : QStringLiteral("☑"));
        folderToggle_->setToolTip(all ? S::texts().cancel() : S::texts().selectAll());
        placeFolderToggle();
    }
    emit changed();
}

// Keeps the button 16 pixels from the right and bottom edges, in the grid's own coordinates. In a
// grid of 600 x 400 the 40 pixel button goes to 544, 344. A grid too small for it puts it at 0
// instead of a negative position.
void CloudFileBrowser::placeFolderToggle()
{
    folderToggle_->move(std::max(0, grid_->width() - folderToggle_->width() - 16),
                        std::max(0, grid_->height() - folderToggle_->height() - 16));
    folderToggle_->raise();
}

void CloudFileBrowser::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A new width changes how much of the path fits, so the text is shortened again from the full
    // path.
    rebuildBar();
    placeFolderToggle();
}

// Returns the picked files, or nullopt if the sheet ended without an import or if `context` or
// `cloud` is missing.
QCoro::Task<std::optional<QList<CloudFileInfo>>> CloudFileBrowser::showCloudFileBrowser(QStringList allowedExtensions,
                                                                         std::shared_ptr<CloudInterface> cloud,
                                                                         QPointer<QWidget> context)
{
    if (!context || !cloud) {
        co_return std::nullopt;
    }
    // Shared between this coroutine and the import callback, which is stored in the browser and
    // fills it later.
    auto picked = std::make_shared<std::optional<QList<CloudFileInfo>>>();
    DefaultModalBottomSheet::Options options;
    options.context = context;
    options.title = S::texts().cloudFileBrowser();
    options.heightFactor = 0.85;
    options.builder = [cloud, allowedExtensions, picked, context]() -> QWidget* {
        auto* browser = new CloudFileBrowser(cloud, allowedExtensions, {});
        QPointer<CloudFileBrowser> guard(browser);
        // Set after construction because the callback needs a pointer to the browser. That pointer
        // is weak, as the browser owns the callback. The files are stored before the sheet closes,
        // since the result is read once show() has finished.
        browser->onImport_ = [picked, guard](QList<CloudFileInfo> files) {
            *picked = std::move(files);
            if (auto* sheet = guard ? DefaultModalBottomSheet::holding(guard) : nullptr) {
                sheet->close();
            }
        };
        return browser;
    };
    co_await DefaultModalBottomSheet::show(options);
    auto result = *picked;
    co_return result;
}

/*
 * Shows the details sheet of a local book or of a remote (stream) file. The constructor takes over
 * the input, creates the controllers, starts the background loads and calls rebuild(), which makes
 * a whole new column of widgets from the page's members and swaps it into the scroll view. State
 * changes reach the screen through that same rebuild, so state that must last belongs in the page
 * and not in a widget. Clicks start coroutines that may outlive the page, which is why they hold
 * it in a QPointer. registerAsBookDetails() installs the builder that creates these pages, inside
 * a pager for a series.
 */
#include "app/user_page/book_info_page.h"

#include "app/generated/l10n.h"
#include "app/model/book.h"
#include "app/page_controller/book_info_page_controller.h"
#include "app/page_controller/book_notes_controller.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/page_controller/book_info_sheets.h"
#include "app/page_controller/stream_library/stream_book_open_service.h"
#include "app/service/book_info_stream_services.h"
#include "app/page_controller/book_open_service.h"
#include "app/service/reader_book_route.h"
#include "app/service/shown_task.h"
#include "app/service/sort_data.h"
#include "app/service/theme_color_service.h"
#include "app/ui/library/book_rating_editor.h"
#include "app/ui/library/cover_image.h"
#include "app/ui/library/cover_style_settings.h"
#include "app/ui/library/library_page_settings.h"
#include "app/ui/library/library_sheet_frame.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/model/serise.h"
#include "app/user_page/book_info_page_layout.h"
#include "app/user_widget/book_detail_content.h"
#include "app/user_widget/book_detail_scroll_view.h"
#include "app/user_widget/book_detail_style.h"
#include "app/user_widget/book_note_card.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/show_default_toast.h"
#include "app/user_widget/show_error_dialog.h"
#include "app/user_widget/show_tarvo_default_dialog.h"
#include "app/user_widget/small_widget/book_info_data.h"
#include "platform/async_timers.h"
#include "app/ui/library/series_book_info_pager.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/page_navigator.h"
#include "platform/tarvo_error.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kInfoSidePadding = 28;
constexpr int kInfoCornerRadius = 15;
constexpr double kInfoSheetHeight = 0.8;

// One opener for the whole program, created on first use. setLinkOpener, linkOpener and openLink
// all work on this same object through the returned reference.
BookInfoPage::LinkOpener& infoLinkOpener()
{
    static BookInfoPage::LinkOpener opener;
    return opener;
}

// Searches upwards from the widget's parent, not from the widget itself. The result is null for a
// null widget and for one not yet placed inside a route, so callers have to test it.
detail::BookCoverDetailRoute* infoRouteOf(const QWidget* widget)
{
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* route = qobject_cast<detail::BookCoverDetailRoute*>(w)) {
            return route;
        }
    }
    return nullptr;
}

QFont infoFont(const QFont& base, int pixelSize, QFont::Weight weight)
{
    QFont font = base;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

void tintLabel(QLabel* label, const QColor& colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// A row that runs an action when clicked anywhere on it.
class InfoTapArea : public QWidget {
public:
    InfoTapArea(std::function<void()> action, QWidget* parent) : QWidget(parent), action_(std::move(action))
    {
        setCursor(Qt::PointingHandCursor);
    }
    void tap()
    {
        if (action_) {
            action_();
        }
    }

protected:
    // Accepting the left press makes this widget receive the matching release. Presses of other
    // buttons are left unaccepted and go on to the parent.
    void mousePressEvent(QMouseEvent* event) override { event->setAccepted(event->button() == Qt::LeftButton); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Releasing outside the area cancels the click, as with a normal button.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            tap();
        }
    }

private:
    std::function<void()> action_;
};

// The title: cut to its line limit with an ellipsis, or whole; a click toggles it only
// when the name needs more lines than the limit.
class InfoTitleLabel : public QWidget {
public:
    InfoTitleLabel(QString text, QFont font, QColor colour, Qt::Alignment alignment, int lineLimit, bool expanded,
                   std::function<void()> toggle, QWidget* parent)
        : QWidget(parent), text_(std::move(text)), colour_(std::move(colour)), alignment_(alignment),
          lineLimit_(lineLimit), expanded_(expanded), toggle_(std::move(toggle))
    {
        setObjectName(QStringLiteral("bookDetailTitle"));
        setFont(font);
        setAccessibleName(text_);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // Counts the lines of the full text, whatever expanded_ says. An opened title therefore still
    // counts as overflowing and can be clicked shut again.
    bool overflows(int width) const
    {
        return BookNoteCard::layoutLines(text_, font(), std::max(1, width), 0).size() > lineLimit_;
    }
    bool overflows() const { return overflows(width()); }
    QStringList lines(int width) const
    {
        return BookNoteCard::layoutLines(text_, font(), std::max(1, width), expanded_ ? 0 : lineLimit_);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // At least one line is reserved, so an empty title still takes up height. Three lines with
        // a line spacing of 30 give 90.
        return std::max(1, int(lines(width).size())) * QFontMetrics(font()).lineSpacing();
    }
    QSize sizeHint() const override { return {200, heightForWidth(200)}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(colour_);
        const QFontMetrics metrics(font());
        int y = 0;
        for (const QString& line : lines(width())) {
            painter.drawText(QRect(0, y, width(), metrics.height()), int(alignment_ | Qt::AlignVCenter), line);
            y += metrics.lineSpacing();
        }
    }
    // Whether the title overflows depends on the width, so the cursor is chosen again on each
    // resize.
    void resizeEvent(QResizeEvent*) override { setCursor(overflows() ? Qt::PointingHandCursor : Qt::ArrowCursor); }
    // A title that fits leaves the press to its parent instead of swallowing a click that would do
    // nothing.
    void mousePressEvent(QMouseEvent* event) override { event->setAccepted(overflows()); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (overflows() && rect().contains(event->position().toPoint()) && toggle_) {
            toggle_();
        }
    }

private:
    QString text_;
    QColor colour_;
    Qt::Alignment alignment_;
    int lineLimit_;
    bool expanded_;
    std::function<void()> toggle_;
};

// The framed cover: the picture clipped to small rounded corners over a soft shadow.
class InfoCoverView : public QWidget {
public:
    InfoCoverView(QImage image, QSize size, QWidget* parent) : QWidget(parent), image_(std::move(image))
    {
        setObjectName(QStringLiteral("bookDetailCover"));
        setFixedSize(size);
    }
    const QImage& image() const { return image_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF box = rect();
        // Two soft shadows under the cover: a wide low one and a close one.
        for (int i = 0; i < 4; ++i) {
            QColor shadow(0, 0, 0, 14 - 3 * i);
            painter.setPen(Qt::NoPen);
            painter.setBrush(shadow);
            painter.drawRoundedRect(box.adjusted(-i, 2 + i, i, 3 + i), 6, 6);
        }
        QPainterPath clip;
        clip.addRoundedRect(box, 3, 3);
        painter.setClipPath(clip);
        painter.drawImage(box, image_);
    }

private:
    QImage image_;
};

// The tag chips in equal columns fitted to the width.
class InfoTagGrid : public QWidget {
public:
    // Measures every tag name first, in the same font the labels get, because the widest name
    // decides the target width shared by all chips. Each chip then keeps its own copy of the
    // callback and of its tag, so it does not rely on the caller's list.
    InfoTagGrid(const QList<QVariantMap>& tags, const QColor& primary, std::function<void(QVariantMap)> open,
                QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("bookDetailTags"));
        QFont chipFont = infoFont(font(), 14, QFont::DemiBold);
        const QFontMetrics metrics(chipFont);
        double widest = 0;
        for (const QVariantMap& tag : tags) {
            widest = std::max<double>(widest, metrics.horizontalAdvance(tag.value(QStringLiteral("tag_name")).toString()));
        }
        target_ = BookInfoPageLayout::tagTargetWidth(widest);
        for (const QVariantMap& tag : tags) {
            const QColor colour = colourOf(tag, primary);
            auto* chip = new InfoTapArea([open, tag]() { open(tag); }, this);
            chip->setObjectName(QStringLiteral("bookDetailTagChip"));
            auto* column = new QVBoxLayout(chip);
            column->setContentsMargins(8, 6, 8, 6);
            auto* label = new QLabel(tag.value(QStringLiteral("tag_name")).toString(), chip);
            label->setAlignment(Qt::AlignCenter);
            label->setWordWrap(true);
            label->setFont(chipFont);
            tintLabel(label, colour);
            column->addWidget(label);
            chip->setAutoFillBackground(false);
            chip->setProperty("tagColour", colour);
            // The selector names the chip, which keeps the border and background from being
            // applied to the label inside it as well.
            chip->setStyleSheet(QStringLiteral("#bookDetailTagChip { background: %1; border: 1px solid %2; border-radius: 10px; }")
                                    .arg(DesktopTheme::css(DesktopTheme::withOpacity(colour, 0.08)),
                                         DesktopTheme::css(DesktopTheme::withOpacity(colour, 0.3))));
            // A QWidget subclass does not paint a style sheet background by itself; this attribute
            // makes it do so.
            chip->setAttribute(Qt::WA_StyledBackground);
            chips_.append(chip);
        }
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // A tag with a missing or blank colour takes the primary colour. The tags made by serverTags()
    // have an empty colour and so end up here.
    static QColor colourOf(const QVariantMap& tag, const QColor& primary)
    {
        const QString name = tag.value(QStringLiteral("tag_color")).toString().trimmed();
        return name.isEmpty() ? primary : BookDetailStyle::tagColorFromName(name, primary);
    }
    double chipWidth(int width) const
    {
        return BookInfoPageLayout::tagChipWidth(width, BookInfoPageLayout::tagColumns(width, target_));
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(width, false); }
    QSize sizeHint() const override { return {400, heightForWidth(400)}; }

protected:
    void resizeEvent(QResizeEvent*) override { place(width(), true); }

private:
    // Measures and lays out with the same arithmetic, so the height reported to the layout matches
    // the placement. With apply false no chip is moved. The loop advances by columns, so
    // tagColumns must return at least 1.
    int place(int width, bool apply) const
    {
        const int columns = BookInfoPageLayout::tagColumns(width, target_);
        const int chip = int(chipWidth(width));
        int y = 0;
        for (int start = 0; start < chips_.size(); start += columns) {
            int rowHeight = 42;
            for (int i = start; i < std::min<int>(start + columns, int(chips_.size())); ++i) {
                // A row is as tall as its tallest chip, within 42 to 64 pixels: wanted heights of
                // 38, 50 and 80 give a row of 64.
                rowHeight = std::max(rowHeight, std::min(chips_[i]->heightForWidth(chip), 64));
            }
            for (int i = start; apply && i < std::min<int>(start + columns, int(chips_.size())); ++i) {
                const int column = i - start;
                chips_[i]->setGeometry(int(column * (chip + BookInfoPageLayout::tagSpacing)), y, chip, rowHeight);
            }
            y += rowHeight + int(BookInfoPageLayout::tagSpacing);
        }
        // The spacing after the last row is taken off again. With no chips y is 0, and the lower
        // bound keeps the result from going negative.
        return std::max(0, y - int(BookInfoPageLayout::tagSpacing));
    }

    double target_ = 88;
    QList<QWidget*> chips_;
};

// A block painted with the details gradient of a colour.
// The rounded box of the reading progress.
class InfoReadingPanel : public QWidget {
public:
    explicit InfoReadingPanel(QColor fill) : fill_(fill) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill_);
        painter.drawRoundedRect(rect(), 16, 16);
    }

private:
    QColor fill_;
};

// A stadium button whose download share fills it from the left.
class InfoStartButton : public QPushButton {
public:
    // The progress is fixed when the button is made. A moving transfer is shown by rebuild()
    // replacing the button, not by updating it. Fill, progress and label colours are all derived
    // from the page colour while painting.
    InfoStartButton(const QString& label, const QColor& pageColour, std::optional<double> progress, QWidget* parent)
        : QPushButton(label, parent), page_(pageColour), progress_(progress)
    {
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(44);
        setMinimumWidth(120);
        setFont(infoFont(font(), 16, QFont::DemiBold));
    }
    std::optional<double> progress() const { return progress_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        painter.fillPath(shape, BookDetailStyle::contrastingButtonColor(page_));
        // The progress is a plain rectangle clipped to the stadium shape, so it follows the
        // rounded left end. A 240-pixel button at 0.25 is filled for 60 pixels. Without a value,
        // or at zero, nothing is added.
        if (progress_ && *progress_ > 0) {
            painter.setClipPath(shape);
            painter.fillRect(QRectF(0, 0, width() * std::clamp(*progress_, 0.0, 1.0), height()),
                             BookDetailStyle::buttonProgressColor(page_));
            painter.setClipping(false);
        }
        painter.setPen(BookDetailStyle::startLabelColor(page_));
        // The 32 pixels taken off for shortening the label equal the 16-pixel margins on its two
        // sides.
        painter.drawText(rect().adjusted(16, 0, -16, 0), Qt::AlignCenter,
                         fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, width() - 32)));
    }

private:
    QColor page_;
    std::optional<double> progress_;
};

class InfoGradientBlock : public QWidget {
public:
    InfoGradientBlock(QColor colour, QWidget* parent) : QWidget(parent), colour_(std::move(colour)) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), BookDetailStyle::backgroundGradient(colour_, rect()));
    }

private:
    QColor colour_;
};

// The separator under the header: the gradient with a 1 px divider over it.
class InfoSeparator : public QWidget {
public:
    InfoSeparator(QColor colour, QColor divider, QWidget* parent)
        : QWidget(parent), colour_(std::move(colour)), divider_(std::move(divider))
    {
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), BookDetailStyle::backgroundGradient(colour_, rect()));
        painter.fillRect(rect(), divider_);
    }

private:
    QColor colour_;
    QColor divider_;
};

QToolButton* infoIconButton(const QString& glyph, const QColor& colour, const QString& name, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(glyph);
    button->setFixedSize(48, 48);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { color: %1; font-size: 20px; border: none; background: transparent; }")
                              .arg(DesktopTheme::css(colour)));
    return button;
}

// Drops the bool result so that a sync call can be launched as a plain task. The call is taken by
// value, so this coroutine's own frame keeps it alive while it is awaited.
QCoro::Task<> awaitSyncCall(QCoro::Task<bool> call)
{
    co_await std::move(call);
}

} // namespace

// Replaces the opener for all pages at once. Setting an empty one makes openLink() return false.
void BookInfoPage::setLinkOpener(LinkOpener opener)
{
    infoLinkOpener() = std::move(opener);
}

BookInfoPage::LinkOpener BookInfoPage::linkOpener()
{
    return infoLinkOpener();
}

bool BookInfoPage::openLink(QWidget* host, const QString& route, const QVariantMap& arguments)
{
    // A copy: the opener may install another while it runs.
    const LinkOpener opener = infoLinkOpener();
    if (!opener) {
        return false;
    }
    // The return value says that an opener was called, not that it managed to show the link.
    opener(host, route, arguments);
    return true;
}

BookInfoPage::BookInfoPage(Input input, QWidget* parent) : QWidget(parent), input_(std::move(input))
{
    setObjectName(QStringLiteral("bookInfoPage"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    pageStreamBook_ = input_.streamBook;
    // The stored row of a remote book takes precedence over the plain book data. The rating is
    // held within 0 to 5, so a stored 7 would be shown as 5.
    rating_ = std::clamp(pageStreamBook_ ? pageStreamBook_->rating : input_.book.rating, 0.0, 5.0);
    review_ = pageStreamBook_ ? pageStreamBook_->review : input_.book.review;
    // Made first: loads that end at once rebuild the page, which shows the notes.
    const std::optional<qint64> notesId =
        isStream() ? (pageStreamBook_ ? pageStreamBook_->streamBookId : std::nullopt) : std::optional<qint64>(input_.book.bookId);
    notesController_ = std::make_unique<BookNotesController>(notesId, isStream());
    connect(notesController_.get(), &BookNotesController::changed, this, &BookInfoPage::rebuild);
    BookInfoStreamServices* services = BookInfoStreamServices::installed();
    if (!isStream()) {
        pageController_ = std::make_unique<BookInfoPageController>(input_.book, input_.documentsPath);
        // Runs before the signal is connected, so a change announced during initialisation does
        // not trigger a rebuild in the middle of the constructor.
        pageController_->onInit();
        connect(pageController_.get(), &BookInfoPageController::changed, this, &BookInfoPage::rebuild);
        if (SyncServiceController* sync = input_.sync) {
            // The start button follows this book's transfer.
            connect(sync, &SyncServiceController::changed, this, &BookInfoPage::rebuild);
            // A download or a local deletion changed this book's row.
            connect(sync, &SyncServiceController::bookFilesChanged, this, [this](QList<qint64> bookIds, QList<qint64>) {
                // The signal may list other books, so updateData() is started only when this
                // page's book is among them.
                if (pageController_ && bookIds.contains(pageController_->book().bookId)) {
                    launchDetached(pageController_->updateData(), QStringLiteral("details after a sync transfer"));
                }
            });
        }
    } else {
        // Dereferenced without a test: an input that counts as a stream must carry its remote
        // file.
        const CloudFileInfo& file = *input_.remoteFile;
        availableModes_ = StreamBookOpenService::openModesOf(file, pageStreamBook_);
        selectedOpenMode_ = StreamBookOpenService::firstOpenMode(file, input_.mount, pageStreamBook_, availableModes_);
        // The text "null" stands for a colour not yet known. The row's own colour is tried first,
        // then the cached metadata; if both fail, streamThemeColor_ stays empty and pageColor()
        // uses the colour of the file type.
        if (pageStreamBook_ && pageStreamBook_->themeColor != QStringLiteral("null")) {
            streamThemeColor_ = QColor::fromRgba(pageStreamBook_->themeColorValue());
        } else if (pageStreamBook_ && services) {
            const std::optional<StreamBook> cached = services->getCachedMetadata(pageStreamBook_->uniqueId);
            if (cached && cached->themeColor != QStringLiteral("null")) {
                streamThemeColor_ = QColor::fromRgba(cached->themeColorValue());
            }
        }
        streamCoverPath_ = input_.coverPath;
        startLoad(extractThemeColorIfNeeded(), QStringLiteral("details colour"));
        if (canManageStreamCache()) {
            startLoad(refreshStreamBookCacheState(), QStringLiteral("details cache state"));
        }
    }
    startLoad(loadBookTags(), QStringLiteral("details tags"));
    startLoad(loadSeriesLink(), QStringLiteral("details series"));
    // Notes are loaded just for books read as text: a remote file that offers the "novel" mode, or
    // a local type for which a reader extension is found.
    const bool textBook = isStream() ? availableModes_.contains(QStringLiteral("novel"))
                                     : BookOpenService::pathExtensionForReader(input_.book.type).has_value();
    if (textBook) {
        startLoad(loadBookNotes(), QStringLiteral("details notes"));
    }
    updateSheetHeight();
    rebuild();
}

// Ends the work that would otherwise go on without the page: an opening stream, a cache download
// and the two controllers. Transfers are asked to cancel but not waited for. The toast is posted
// with the application as its context, because a timer bound to this page would be dropped
// together with it.
BookInfoPage::~BookInfoPage()
{
    // Testing loadCancelled_ keeps a load that is already marked as cancelled from being cancelled
    // and announced again.
    if (streamLoading_ && !loadCancelled_ && streamCancel_) {
        loadCancelled_ = true;
        // The open ends quietly, its overlay (an automatic open's) with it.
        streamCancel_->cancel();
        // After the current frame: the sheet is being taken down now.
        QTimer::singleShot(0, qApp, []() { showDefaultToast(S::texts().downloadCancelled()); });
    }
    if (caching_ && cacheCancel_) {
        // The download ends as a cancelled transfer and changes nothing.
        cacheCancel_->cancel();
    }
    if (notesController_) {
        notesController_->close();
    }
    if (pageController_) {
        pageController_->onClose();
    }
}

// A book server does not count as flat, even when its mount has flatMode set, so this and
// isBookServer() cannot both be true.
bool BookInfoPage::isFlatStream() const
{
    return isStream() && input_.mount && input_.mount->flatMode && !input_.mount->isBookServer();
}

bool BookInfoPage::isBookServer() const
{
    return isStream() && input_.mount && input_.mount->isBookServer();
}

QStringList BookInfoPage::availableOpenModes(const QString& fileName)
{
    return StreamBookController::getAvailableOpenModes(fileName);
}

bool BookInfoPage::canManageStreamBookCache(const std::optional<CloudFileInfo>& file, const std::optional<CloudMount>& mount)
{
    static const QSet<QString> types = {QStringLiteral("webdav"), QStringLiteral("cloudreve"),    QStringLiteral("smb"),
                                        QStringLiteral("ftp"),    QStringLiteral("baidu_netdisk"), QStringLiteral("onedrive"),
                                        QStringLiteral("dropbox"), QStringLiteral("local_folder")};
    // Everything must hold together: a file that is not a folder, and a mount of a listed type
    // with streaming enabled. A missing file or mount gives false before anything is dereferenced.
    return file && !file->isFolder && mount && mount->streamEnabled && types.contains(mount->type);
}

// Trims the names, drops blank ones and keeps the first of equal names in their original order.
// The comparison is case-sensitive: " SF", "SF", "sf" and "" become "SF" and "sf". The name also
// serves as the tag's id.
QList<QVariantMap> BookInfoPage::serverTags(const QStringList& names)
{
    QList<QVariantMap> tags;
    QSet<QString> seen;
    for (const QString& raw : names) {
        const QString name = raw.trimmed();
        if (name.isEmpty() || seen.contains(name)) {
            continue;
        }
        seen.insert(name);
        tags.append({{QStringLiteral("tag_id"), name},
                     {QStringLiteral("tag_name"), name},
                     {QStringLiteral("tag_color"), QString()},
                     {QStringLiteral("group_id"), 0}});
    }
    return tags;
}

// A local book whose colour cannot be parsed gets an opaque mid grey. A remote one starts with the
// colour of its file type and changes once streamThemeColor_ is set and the column is rebuilt.
QColor BookInfoPage::pageColor() const
{
    if (!isStream()) {
        return QColor::fromRgba(Book::parseThemeColor(input_.book.themeColor).value_or(0xFF888888));
    }
    if (streamThemeColor_) {
        return *streamThemeColor_;
    }
    return BookDetailStyle::colorForExtension(input_.book.type);
}

QString BookInfoPage::formatValue() const
{
    if (pageStreamBook_ && StreamBookController::isImageFolderComicBook(*pageStreamBook_)) {
        return S::texts().comic();
    }
    return input_.book.type.toUpper();
}

// Runs a background load whose failure must not disturb the page. The counter goes up before the
// launch, since a load that ends at once already lowers it again. Success and failure both finish
// with changed(); this function does not rebuild the column itself.
void BookInfoPage::startLoad(QCoro::Task<> task, const QString& label)
{
    ++pendingLoads_;
    QPointer<BookInfoPage> self(this);
    // The lambda captures nothing and gets everything as parameters, which are copied into the
    // coroutine's frame. Captures would live in the lambda object, which is gone once startLoad()
    // returns while the load may still be running.
    auto tracked = [](QPointer<BookInfoPage> page, QCoro::Task<> load, QString name) -> QCoro::Task<> {
        try {
            co_await std::move(load);
        } catch (const std::exception& error) {
            // These loads have no error path: the section stays as it was.
            debugLog(name, errorText(error));
        }
        // The page can be destroyed during the load, so its counter and signal are touched only
        // while the pointer is still set.
        if (page) {
            --page->pendingLoads_;
            emit page->changed();
        }
    };
    launchDetached(tracked(self, std::move(task), label), label);
}

// A local cover is found by the book's id: book 42 has image/42.jpg under the documents path. For
// a remote book the path held by the page precedes the one from the input. An empty result makes
// buildCover() use the default picture.
QString BookInfoPage::coverFile() const
{
    if (!isStream()) {
        return QDir(input_.documentsPath).filePath(QStringLiteral("image/%1.jpg").arg(input_.book.bookId));
    }
    const std::optional<QString> path = streamCoverPath_ ? streamCoverPath_ : input_.coverPath;
    return path.value_or(QString());
}

// The host's window is preferred because a page without a parent is its own window. Its own height
// would then be used to work out that same height.
int BookInfoPage::windowHeight() const
{
    const QWidget* top = input_.host ? input_.host->window() : window();
    return top ? top->height() : height();
}

// Before the page is shown its width is not settled yet, so the host window's width stands in.
// Both side paddings are taken off, so 1000 becomes 944, and the result is at least 1 to keep
// later size calculations positive.
int BookInfoPage::availableWidth() const
{
    const QWidget* top = input_.host ? input_.host->window() : nullptr;
    const int shown = isVisible() || !top ? width() : top->width();
    return std::max(1, shown - 2 * kInfoSidePadding);
}

// Fixes the sheet at 0.8 of the window height: a window 900 high gives a sheet of 720.
void BookInfoPage::updateSheetHeight()
{
    setFixedHeight(std::max(1, int(std::lround(windowHeight() * kInfoSheetHeight))));
}

// The height follows the window at once, while the rebuild waits for the next turn of the event
// loop, when the new widths have been laid out. The event is passed on to the base class, so the
// window still handles it.
bool BookInfoPage::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && watched == window()) {
        updateSheetHeight();
        QTimer::singleShot(0, this, &BookInfoPage::rebuild);
    }
    return QWidget::eventFilter(watched, event);
}

void BookInfoPage::showEvent(QShowEvent* event)
{
    window()->removeEventFilter(this);
    // The window that will hold the page is known only once it is shown, so the filter is
    // installed here and not in the constructor.
    window()->installEventFilter(this);
    updateSheetHeight();
    QWidget::showEvent(event);
    // Keys reach the sheet through the page: Escape closes it.
    setFocusPolicy(Qt::StrongFocus);
    setFocus(Qt::OtherFocusReason);
}

// Enter is the sheet's main action, as the start button says: a field or a button that
// takes Enter itself keeps it.
void BookInfoPage::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // A rebuild leaves the old column until it is deleted: the shown button answers.
        for (QPushButton* start : findChildren<QPushButton*>(QStringLiteral("bookDetailStartRead"))) {
            if (start->isVisible() && start->isEnabled()) {
                start->click();
                event->accept();
                return;
            }
        }
    }
    // Reached when no start button can be used, for example while a stream is opening and its
    // button is disabled.
    QWidget::keyPressEvent(event);
}

void BookInfoPage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The shape reaches 15 pixels below the widget, which pushes its lower rounded corners out of
    // sight. The sheet shows round corners at the top and a straight bottom edge.
    path.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, kInfoCornerRadius), kInfoCornerRadius, kInfoCornerRadius);
    painter.fillPath(path, DesktopTheme::of(this).surface());
}

// Makes the new column from the current members before touching the old one. The first call also
// creates the scroll view; later calls exchange its content. Since widgets are replaced each time,
// pointers into an earlier column must not be kept as plain pointers.
void BookInfoPage::rebuild()
{
    QWidget* column = buildColumn();
    if (!scrollView_) {
        scrollView_ = new BookDetailScrollView(column, this);
        scrollView_->setStyleSheet(QStringLiteral("#bookDetailScrollView { background: transparent; }"));
        layout()->addWidget(scrollView_);
        emit changed();
        return;
    }
    // Read before the exchange and restored after it, so a rebuild keeps the reader's place. If
    // the new column is shorter, the scroll bar limits the value to its own range.
    const int offset = scrollView_->verticalScrollBar()->value();
    QWidget* old = scrollView_->takeWidget();
    if (old) {
        // The keyboard stays in the page: a hidden focus widget would pass it on as Tab
        // does, out of the details, and Escape would no longer close them.
        if (old->isAncestorOf(QApplication::focusWidget())) {
            setFocus(Qt::OtherFocusReason);
        }
        old->hide();
        // Deletion is deferred because a rebuild can start inside an event handler of the old
        // column. A click on InfoTitleLabel, for instance, reaches this point through
        // toggleTitle() while its release handler is still running.
        old->deleteLater();
    }
    scrollView_->setWidget(column);
    scrollView_->verticalScrollBar()->setValue(offset);
    emit changed();
}

// The builders called here return widgets without a parent; adding them to a layout hands their
// ownership to the column. The colours are worked out from one page colour, so header, separator
// and strip match.
QWidget* BookInfoPage::buildColumn()
{
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("bookInfoColumn"));
    auto* rows = new QVBoxLayout(column);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    const QColor colour = pageColor();
    const QColor text = BookDetailStyle::contrastingTextColor(colour);
    const QColor divider = BookDetailStyle::dividerColor(colour);
    rows->addWidget(buildHeader(text));
    rows->addWidget(new InfoSeparator(colour, divider, column));
    rows->addWidget(buildInfoStrip(text));
    auto* content = new QWidget(column);
    auto* padding = new QVBoxLayout(content);
    padding->setContentsMargins(kInfoSidePadding, 0, kInfoSidePadding, 32);
    padding->addSpacing(20);
    padding->addWidget(buildContent());
    rows->addWidget(content);
    rows->addStretch();
    return column;
}

QWidget* BookInfoPage::buildHeader(const QColor& textColour)
{
    const QColor colour = pageColor();
    auto* header = new InfoGradientBlock(colour, nullptr);
    header->setObjectName(QStringLiteral("bookDetailHeader"));
    auto* outer = new QVBoxLayout(header);
    outer->setContentsMargins(kInfoSidePadding, 8, kInfoSidePadding, 24);
    outer->setSpacing(0);

    auto* top = new QHBoxLayout;
    top->addStretch();
    if (isStream() && canManageStreamCache()) {
        // The glyph shows one of three states, with a running transfer taking precedence over the
        // stored state. 30 of 120 bytes shows "25%"; when the total is unknown there is no share
        // to show, so a neutral symbol appears.
        QString glyph = streamCached_ ? QStringLiteral("🗑") : QStringLiteral("⤓");
        if (caching_) {
            const std::optional<double> value = buttonProgressValue(received_, total_);
            glyph = value ? QString::number(std::lround(*value * 100)) + QLatin1Char('%') : QStringLiteral("◌");
        }
        auto* cache = infoIconButton(glyph, textColour, QStringLiteral("bookDetailCacheButton"), header);
        cache->setToolTip(streamCached_ ? S::texts().deleteLocalFile() : S::texts().downloadBook());
        // Disabled during a transfer, so a second click cannot start another download or delete
        // the file being written.
        cache->setEnabled(!caching_);
        connect(cache, &QToolButton::clicked, this, [this]() {
            if (streamCached_) {
                launchShown(confirmDeleteStreamBookCache(), QStringLiteral("delete stream cache"));
            } else {
                launchShown(downloadStreamBookCache(), QStringLiteral("stream cache"));
            }
        });
        top->addWidget(cache);
    }
    // Editing needs a stored row to change, and book servers are left out. Changing the
    // information also requires a file system mount, while the cover can be edited whenever the
    // stream controller still exists.
    if (isStream() && pageStreamBook_ && !isBookServer()) {
        StreamBookController* stream = input_.stream.data();
        if (stream && stream->isFileSystemMount()) {
            auto* edit = infoIconButton(QStringLiteral("✎"), textColour, QStringLiteral("bookDetailEditInformation"), header);
            edit->setToolTip(S::texts().editInformation());
            connect(edit, &QToolButton::clicked, this,
                    [this]() { launchShown(editStreamBookInformation(), QStringLiteral("edit remote book")); });
            top->addWidget(edit);
        }
        if (stream) {
            auto* cover = infoIconButton(QStringLiteral("🖼"), textColour, QStringLiteral("bookDetailEditCover"), header);
            cover->setToolTip(S::texts().editCover());
            connect(cover, &QToolButton::clicked, this,
                    [this]() { launchShown(editStreamBookCover(), QStringLiteral("edit remote cover")); });
            top->addWidget(cover);
        }
    }
    // Switches are stored as text, so they are compared with "true". The default "false" hides the
    // button until the setting has been turned on.
    if (!isStream() && LibraryPageSettings::text(QStringLiteral("syncState"), QStringLiteral("false")) == QLatin1String("true")) {
        auto* refresh = infoIconButton(QStringLiteral("⟳"), textColour, QStringLiteral("bookDetailRedownload"), header);
        refresh->setToolTip(S::texts().redownload());
        connect(refresh, &QToolButton::clicked, this, [this]() { launchShown(showRedownloadSheet(), QStringLiteral("redownload")); });
        top->addWidget(refresh);
    }
    auto* close = infoIconButton(QStringLiteral("✕"), textColour, QStringLiteral("bookDetailClose"), header);
    close->setToolTip(S::texts().close());
    connect(close, &QToolButton::clicked, this, &BookInfoPage::closeSheet);
    top->addWidget(close);
    outer->addLayout(top);

    const bool large = LibraryPageSettings::isLarge();
    const double windowH = windowHeight();
    const double available = availableWidth();
    const bool ratings = LibraryPageSettings::text(QStringLiteral("enableBookRating"), QStringLiteral("false")) ==
                         QLatin1String("true");
    // The small layout stacks everything in one centred column and gives the title one line. The
    // large one below it puts the cover on the left and allows two lines.
    if (!large) {
        const double h = BookInfoPageLayout::smallCoverHeight(windowH);
        auto* coverRow = new QHBoxLayout;
        coverRow->addStretch();
        coverRow->addWidget(buildCover(h, available, std::nullopt));
        coverRow->addStretch();
        outer->addLayout(coverRow);
        outer->addSpacing(16);
        if (seriesLink_) {
            outer->addWidget(buildSeriesLink(textColour, Qt::AlignHCenter));
        }
        outer->addWidget(buildTitle(textColour, Qt::AlignHCenter, 1, int(available)));
        if (!input_.book.author.trimmed().isEmpty()) {
            outer->addWidget(buildAuthorLink(textColour, true));
        }
        if (ratings) {
            outer->addSpacing(8);
            outer->addWidget(buildRatingSummary(textColour, Qt::AlignHCenter));
        }
        outer->addSpacing(16);
        outer->addWidget(buildActionArea(colour, true));
        return header;
    }
    const double maxH = BookInfoPageLayout::largeCoverMaxHeight(windowH);
    const double w = BookInfoPageLayout::wideCoverWidth(available);
    const double c = BookInfoPageLayout::wideCoverHeight(w, maxH);
    auto* row = new QHBoxLayout;
    row->setSpacing(36);
    auto* coverBox = new QWidget(header);
    coverBox->setFixedSize(int(w), int(c));
    auto* coverLayout = new QVBoxLayout(coverBox);
    coverLayout->setContentsMargins(0, 0, 0, 0);
    coverLayout->addWidget(buildCover(maxH, w, c), 0, Qt::AlignCenter);
    row->addWidget(coverBox, 0, Qt::AlignTop);
    auto* side = new QWidget(header);
    // The side column is as tall as the cover box. The stretch between the texts and the action
    // panel then pushes the panel down to the cover's lower edge.
    side->setFixedHeight(int(c));
    auto* sideRows = new QVBoxLayout(side);
    sideRows->setContentsMargins(0, 0, 0, 0);
    sideRows->setSpacing(8);
    if (seriesLink_) {
        sideRows->addWidget(buildSeriesLink(textColour, Qt::AlignLeft));
    }
    sideRows->addWidget(buildTitle(textColour, Qt::AlignLeft, 2, int(std::max(1.0, available - w - 36))));
    if (!input_.book.author.trimmed().isEmpty()) {
        sideRows->addWidget(buildAuthorLink(textColour, false));
    }
    if (ratings) {
        sideRows->addWidget(buildRatingSummary(textColour, Qt::AlignLeft));
    }
    sideRows->addStretch();
    sideRows->addWidget(buildActionArea(colour, false));
    row->addWidget(side, 1);
    outer->addLayout(row);
    return header;
}

// Decodes the cover once and keeps it in cover_, so later rebuilds only scale it. To show a
// changed file, cover_ has to be cleared first. An explicit height takes the place of maxHeight as
// the limit.
QWidget* BookInfoPage::buildCover(double maxHeight, double maxWidth, std::optional<double> height)
{
    if (cover_.isNull()) {
        CoverResampledImage request;
        request.source = CoverFileImage{CoverImageCache::defaultCoverPath(), QStringLiteral("default")};
        request.decodeSize = CoverDecodeSize{480, 720};
        request.fit = CoverFit::contain;
        const QString file = coverFile();
        if (!file.isEmpty() && QFileInfo::exists(file)) {
            CoverResampledImage own = request;
            own.source = CoverFileImage{file, QString::number(coverKey_)};
            cover_ = CoverImageCache::decode(own);
        }
        if (cover_.isNull()) {
            // A missing or undecodable cover shows the default one.
            cover_ = CoverImageCache::decode(request);
        }
    }
    const double limitH = height.value_or(maxHeight);
    const std::optional<double> ratio = CoverStyleSettings::fixedAspectRatio();
    // With a fixed ratio the frame has the same shape for every book and the picture is cropped to
    // it. Otherwise the frame follows the picture, with 5 by 7 used when there is no picture at
    // all.
    QSizeF size = ratio ? BookInfoPageLayout::fixedRatioCoverSize(*ratio, maxWidth, limitH)
                        : BookInfoPageLayout::containedCoverSize(cover_.isNull() ? QSizeF(5, 7) : QSizeF(cover_.size()),
                                                                 maxWidth, limitH);
    QImage shown = cover_;
    if (ratio && !shown.isNull()) {
        // Filled and cropped by the crop setting.
        const QSize target = QSize(int(size.width()), int(size.height()));
        // Scales until the target is fully covered, then cuts off what sticks out. A 400 by 500
        // picture for a 200 by 300 target becomes 240 by 300; the cut then starts at x 0 for left,
        // 40 for right and 20 for centre. Vertically the cut is centred.
        QImage scaled = shown.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        const Qt::Alignment align = CoverStyleSettings::applyImageCrop(CoverStyleSettings::cropAlignment(), shown.width(), shown.height());
        const int x = align & Qt::AlignLeft ? 0 : align & Qt::AlignRight ? scaled.width() - target.width()
                                                                        : (scaled.width() - target.width()) / 2;
        shown = scaled.copy(x, (scaled.height() - target.height()) / 2, target.width(), target.height());
    }
    // Rounding may turn a tiny frame into zero, so the view gets at least one pixel in each
    // direction.
    auto* view = new InfoCoverView(shown, size.toSize().expandedTo(QSize(1, 1)), nullptr);
    coverWidget_ = view;
    if (input_.coverTransition) {
        // The transition asks for the rectangle and the picture later, when a rebuild may already
        // have replaced this view. The pointer is then null and the callbacks answer with an empty
        // rectangle and an empty image.
        QPointer<QWidget> owner(view);
        input_.coverTransition->wrap(
            {owner,
             [owner]() {
                 if (!owner) {
                     return QRect();
                 }
                 QRect rect(owner->mapToGlobal(QPoint(0, 0)), owner->size());
                 // While the sheet still slides, the cover lands where the open sheet shows it.
                 if (detail::BookCoverDetailRoute* route = infoRouteOf(owner)) {
                     // The top of the fully open sheet, which rests on the lower edge of the
                     // route. With a route of 900, a sheet of 720 and the sheet now at y 600, the
                     // open top is 180, so the rectangle moves up by 420.
                     const int openTop = route->height() - route->sheet()->height();
                     rect.translate(0, openTop - route->sheet()->y());
                 }
                 return rect;
             },
             [owner]() {
                 // The cast holds because owner was set from the InfoCoverView made above. The
                 // picture is brought to the size at which the view shows it.
                 auto* cover = static_cast<InfoCoverView*>(owner.data());
                 return cover ? cover->image().scaled(cover->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              : QImage();
             }});
    }
    return view;
}

QWidget* BookInfoPage::buildTitle(const QColor& textColour, Qt::Alignment alignment, int lineLimit, int)
{
    const QFont font = infoFont(this->font(), 26, QFont::Bold);
    return new InfoTitleLabel(input_.book.name, font, textColour, alignment, lineLimit, titleExpanded_,
                              [this]() { toggleTitle(); }, nullptr);
}

// The flag is kept in the page because the label that reports the click is replaced by the
// rebuild.
void BookInfoPage::toggleTitle()
{
    titleExpanded_ = !titleExpanded_;
    rebuild();
}

QWidget* BookInfoPage::buildAuthorLink(const QColor& textColour, bool centered)
{
    auto* area = new InfoTapArea([this]() { openAuthorBooks(); }, nullptr);
    area->setObjectName(QStringLiteral("book-detail-author"));
    auto* row = new QHBoxLayout(area);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* label = new QLabel(area);
    label->setFont(infoFont(font(), 16, QFont::Normal));
    // Shortened with the label's own metrics, so its font has to be set before this line.
    label->setText(label->fontMetrics().elidedText(Book::shownAuthor(input_.book.author.trimmed()), Qt::ElideRight, 600));
    tintLabel(label, textColour);
    auto* chevron = new QLabel(QStringLiteral("›"), area);
    chevron->setFont(infoFont(font(), 18, QFont::Normal));
    tintLabel(chevron, textColour);
    // Stretches on both sides centre the content, while the trailing one alone keeps it on the
    // left. The series link and the rating summary are aligned in the same way.
    if (centered) {
        row->addStretch();
    }
    row->addWidget(label);
    row->addWidget(chevron);
    row->addStretch();
    return area;
}

QWidget* BookInfoPage::buildSeriesLink(const QColor& textColour, Qt::Alignment alignment)
{
    auto* area = new InfoTapArea([this]() { launchShown(openSeriesLink(), QStringLiteral("series link")); }, nullptr);
    area->setObjectName(QStringLiteral("bookDetailSeriesLink"));
    auto* row = new QHBoxLayout(area);
    row->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(seriesLink_ ? seriesLink_->seriesName + QStringLiteral("  ›") : QString(), area);
    label->setFont(infoFont(font(), 14, QFont::DemiBold));
    tintLabel(label, textColour);
    QColor underline = textColour;
    underline.setAlphaF(0.6f);
    label->setStyleSheet(QStringLiteral("QLabel { border-bottom: 2px solid %1; padding-bottom: 2px; }").arg(DesktopTheme::css(underline)));
    if (alignment & Qt::AlignHCenter) {
        row->addStretch();
    }
    row->addWidget(label);
    row->addStretch();
    return area;
}

// A rating of 0 means not rated: the text says so and no stars are added. Other values are shown
// with one decimal, so 4 appears as "4.0".
QWidget* BookInfoPage::buildRatingSummary(const QColor& textColour, Qt::Alignment alignment)
{
    auto* area = new InfoTapArea([this]() { launchShown(showRatingEditor(), QStringLiteral("rating editor")); }, nullptr);
    area->setObjectName(QStringLiteral("bookDetailRating"));
    const QString text = rating_ != 0 ? QString::number(rating_, 'f', 1) : S::texts().noRating();
    area->setAccessibleName(S::texts().rating() + QStringLiteral(": ") + text);
    auto* row = new QHBoxLayout(area);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    if (alignment & Qt::AlignHCenter) {
        row->addStretch();
    }
    if (rating_ > 0) {
        row->addWidget(new BookRatingStars(rating_, textColour, 16, {}, area));
    }
    auto* label = new QLabel(text, area);
    label->setObjectName(QStringLiteral("bookDetailRatingText"));
    label->setFont(infoFont(font(), 15, QFont::Bold));
    tintLabel(label, textColour);
    row->addWidget(label);
    row->addStretch();
    return area;
}

QCoro::Task<> BookInfoPage::storeRating(QPointer<BookInfoPage> page, std::optional<qint64> bookId,
                                        std::optional<qint64> streamBookId, double rating, QString review)
{
    // Both fields are written together, so a change to the review alone stores the rating again
    // too. A stream id takes precedence over a book id; with neither set nothing is written.
    const QVariantMap change{{QStringLiteral("rating"), rating}, {QStringLiteral("review"), review}};
    if (streamBookId) {
        co_await DatabaseControllerStreamLibraryOperations::updateStreamBook(*streamBookId, change);
    } else if (bookId) {
        co_await DatabaseControllerLocalLibraryOperations::updateData(*bookId, change);
    }
    // The page changes only after the write has returned, so an exception from the database leaves
    // the old rating on screen. The write itself does not need the page and completes even if the
    // sheet was closed meanwhile.
    if (page) {
        page->rating_ = rating;
        page->review_ = review;
        page->rebuild();
    }
}

QCoro::Task<> BookInfoPage::showRatingEditor()
{
    if (LibraryPageSettings::text(QStringLiteral("enableBookRating"), QStringLiteral("false")) != QLatin1String("true")) {
        co_return;
    }
    std::optional<qint64> bookId;
    std::optional<qint64> streamBookId;
    if (isStream()) {
        // A remote file is rated on its row; one not stored yet cannot be.
        if (!pageStreamBook_ || !pageStreamBook_->streamBookId) {
            co_return;
        }
        streamBookId = pageStreamBook_->streamBookId;
    } else {
        bookId = input_.book.bookId;
    }
    QPointer<BookInfoPage> self(this);
    // Copies are taken because the editor is made by a callback that may run when this page no
    // longer exists.
    const double rating = rating_;
    const QString review = review_;
    const std::function<BookRatingEditor*()> make = [self, bookId, streamBookId, rating, review]() {
        return new BookRatingEditor(rating, review, [self, bookId, streamBookId](double value, QString text) {
            return storeRating(self, bookId, streamBookId, value, text);
        });
    };
    co_await LibrarySheetFrame::showUntil(QPointer<QWidget>(this), S::texts().bookRating(), 0.65, make,
                                          &BookRatingEditor::saved);
}

QWidget* BookInfoPage::buildActionArea(const QColor& pageColour, bool centered)
{
    const QColor text = BookDetailStyle::panelTextColor(pageColour);
    auto* panel = new InfoReadingPanel(BookDetailStyle::progressPanelColor(pageColour));
    panel->setObjectName(QStringLiteral("bookDetailReadProgress"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(16, 12, 16, 14);
    column->setSpacing(4);
    auto* heading = new QLabel(S::texts().readProgress(), panel);
    heading->setObjectName(QStringLiteral("bookDetailReadProgressTitle"));
    heading->setFont(infoFont(font(), 15, QFont::Bold));
    tintLabel(heading, text);
    column->addWidget(heading);
    // A stream page shows its row's progress once it has one.
    const Book shown = isStream() ? input_.book : (pageController_ ? pageController_->book() : input_.book);
    auto* subtitle = new QLabel(panel);
    subtitle->setObjectName(QStringLiteral("bookDetailReadProgressSubtitle"));
    subtitle->setFont(infoFont(font(), 13, QFont::Normal));
    subtitle->setText(subtitle->fontMetrics().elidedText(readProgressSubtitle(shown), Qt::ElideRight, 560));
    tintLabel(subtitle, text);
    column->addWidget(subtitle);
    column->addSpacing(8);
    if (isStream()) {
        column->addWidget(buildStreamActionRow(panel, pageColour));
        Q_UNUSED(centered)
        return panel;
    }
    QString label = shown.syncStatus != QLatin1String("remote") ? S::texts().startRead() : S::texts().downloadBook();
    std::optional<double> progress;
    const SyncServiceController* sync = input_.sync;
    // Here 0 stands for no transfer, so it is ruled out before the ids are compared. A transfer of
    // another book leaves this button unchanged.
    if (sync && sync->transferBookId() != 0 && sync->transferBookId() == input_.book.bookId) {
        // Also while this book's cover is fetched again: the transfer is this book's.
        const qint64 total = sync->transferTotal();
        // 50 of 200 bytes gives "25%". A total of 0 is replaced by 1 to avoid dividing by zero; in
        // that case buttonProgressValue() returns no value and no progress is painted.
        label = QString::number(std::lround(static_cast<double>(sync->transferProgress()) * 100.0 /
                                            static_cast<double>(total == 0 ? 1 : total))) +
                QLatin1Char('%');
        progress = buttonProgressValue(sync->transferProgress(), total);
    }
    auto* start = new InfoStartButton(label, pageColour, progress, panel);
    start->setObjectName(QStringLiteral("bookDetailStartRead"));
    // The click does not rely on the label. startLocalBook() reads the row again and decides then
    // whether to open or to download.
    connect(start, &QPushButton::clicked, this, [this]() { launchShown(startLocalBook(), QStringLiteral("start reading")); });
    column->addWidget(start);
    Q_UNUSED(centered)
    return panel;
}

QWidget* BookInfoPage::buildStreamActionRow(QWidget* parent, const QColor& pageColour)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    const QString label = streamLoading_ ? streamLoadingButtonText(received_, total_, progressLabel_) : S::texts().startRead();
    const std::optional<double> progress = streamLoading_ ? buttonProgressValue(received_, total_) : std::nullopt;
    auto* start = new InfoStartButton(label, pageColour, progress, row);
    start->setObjectName(QStringLiteral("bookDetailStartRead"));
    // Opening and caching exclude each other from this side: the button is blocked while either of
    // them is running.
    start->setEnabled(!streamLoading_ && !caching_);
    connect(start, &QPushButton::clicked, this, [this]() { launchShown(startStreamRead(), QStringLiteral("stream read")); });
    layout->addWidget(start, 1);
    if (streamLoading_) {
        auto* cancel = new QToolButton(row);
        cancel->setObjectName(QStringLiteral("bookDetailCancelOpen"));
        cancel->setText(QStringLiteral("✕"));
        cancel->setToolTip(S::texts().cancelOpen());
        cancel->setAccessibleName(S::texts().cancelOpen());
        cancel->setFixedSize(44, 44);
        cancel->setCursor(Qt::PointingHandCursor);
        // Once cancelling has been requested the button stays visible but disabled until the load
        // has really ended.
        cancel->setEnabled(!loadCancelled_);
        const QColor fill = BookDetailStyle::contrastingButtonColor(pageColour);
        cancel->setStyleSheet(QStringLiteral("QToolButton{border:none;border-radius:22px;background:%1;color:%2;}")
                                  .arg(fill.name(QColor::HexArgb), BookDetailStyle::startLabelColor(pageColour).name(QColor::HexArgb)));
        connect(cancel, &QToolButton::clicked, this, [this]() { cancelStreamLoading(); });
        layout->addWidget(cancel);
    }
    // With a single mode there is nothing to choose, so the selector is left out.
    if (availableModes_.size() > 1) {
        auto* mode = new QToolButton(row);
        mode->setObjectName(QStringLiteral("bookDetailOpenMode"));
        mode->setFixedSize(44, 44);
        mode->setCursor(Qt::PointingHandCursor);
        mode->setPopupMode(QToolButton::InstantPopup);
        mode->setToolTip(openModeName(selectedOpenMode_));
        // Modes other than "comic" and "pdf" get the book symbol.
        const auto icon = [](const QString& m) {
            return m == QLatin1String("comic") ? QStringLiteral("🖼") : m == QLatin1String("pdf") ? QStringLiteral("📄")
                                                                                                 : QStringLiteral("📖");
        };
        mode->setText(icon(selectedOpenMode_));
        const QColor fill = BookDetailStyle::contrastingButtonColor(pageColour);
        mode->setStyleSheet(QStringLiteral("QToolButton{border:none;border-radius:22px;background:%1;color:%2;}"
                                           "QToolButton::menu-indicator{image:none;}")
                                .arg(fill.name(QColor::HexArgb), BookDetailStyle::startLabelColor(pageColour).name(QColor::HexArgb)));
        auto* menu = new QMenu(mode);
        for (const QString& m : availableModes_) {
            QAction* action = menu->addAction(icon(m) + QLatin1Char(' ') + openModeName(m));
            action->setObjectName(QStringLiteral("openMode_") + m);
            action->setCheckable(true);
            action->setChecked(m == selectedOpenMode_);
            connect(action, &QAction::triggered, this, [this, m]() { selectOpenMode(m); });
        }
        mode->setMenu(menu);
        layout->addWidget(mode);
    }
    return row;
}

QWidget* BookInfoPage::buildInfoStrip(const QColor& textColour)
{
    const QColor colour = pageColor();
    if (isStream()) {
        return buildStreamInfoData(textColour, BookDetailStyle::dividerColor(colour));
    }
    static const QSet<QString> countable = {QStringLiteral("txt"),  QStringLiteral("epub"),  QStringLiteral("mobi"),
                                            QStringLiteral("azw"),  QStringLiteral("azw2"),  QStringLiteral("azw3"),
                                            QStringLiteral("azw4"), QStringLiteral("md"),    QStringLiteral("markdown")};
    // Formats outside the list get a strip without a word count. The type is lower-cased first, so
    // "EPUB" matches too.
    if (!countable.contains(input_.book.type.toLower()) || !pageController_) {
        return new BookInfoData(input_.book, textColour, colour, std::nullopt);
    }
    BookInfoPageController* controller = pageController_.get();
    BookWordCountData::Input count;
    count.count = controller->wordCount();
    count.counting = controller->isCounting();
    // A book whose row is still "remote" shows its count but gets no callback to start counting.
    if (controller->book().syncStatus != QStringLiteral("remote")) {
        // The strip keeps this callback, so it watches the controller instead of trusting that it
        // is still there when the count is asked for.
        QPointer<BookInfoPageController> alive(controller);
        count.calculate = [alive]() {
            if (alive) {
                launchDetached(alive->calculateWordCount(), QStringLiteral("word count"));
            }
        };
    }
    return new BookInfoData(controller->book(), textColour, colour, count);
}

QWidget* BookInfoPage::buildStreamInfoData(const QColor& textColour, const QColor& divider)
{
    const S& s = S::texts();
    auto* strip = new InfoGradientBlock(pageColor(), nullptr);
    strip->setObjectName(QStringLiteral("bookStreamInfoData"));
    strip->setFixedHeight(100);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(0);
    const qint64 readTime = pageStreamBook_ ? pageStreamBook_->readTime : 0;
    QString size = QStringLiteral("-");
    // The size from the remote listing comes first, then the one stored in the row. Zero counts as
    // unknown in both, and the dash remains if neither is known.
    if (input_.remoteFile && input_.remoteFile->size > 0) {
        size = BookInfoPageLayout::byteText(input_.remoteFile->size);
    } else if (pageStreamBook_ && pageStreamBook_->fileSize >= 1) {
        size = BookInfoPageLayout::byteText(pageStreamBook_->fileSize);
    }
    const QList<BookInfoMetric*> columns = {
        new BookInfoMetric(s.readTime(), BookInfoIcon::timer, textColour, BookInfoData::formatReadTime(readTime), strip),
        new BookInfoMetric(s.bookFormat(), BookInfoIcon::document, textColour, formatValue(), strip),
        new BookInfoMetric(s.fileSize(), BookInfoIcon::archiveBox, textColour, size, strip),
    };
    columns[0]->setTextSizes(15, 15);
    columns[1]->setTextSizes(15, 17);
    columns[2]->setTextSizes(15, 15);
    for (int i = 0; i < columns.size(); ++i) {
        // A divider goes in front of every column but the first, so three columns get two
        // dividers. The equal stretch factors share out the remaining width evenly.
        if (i > 0) {
            auto* line = new QWidget(strip);
            line->setFixedWidth(5);
            line->setAttribute(Qt::WA_StyledBackground);
            line->setStyleSheet(QStringLiteral("background: %1;").arg(DesktopTheme::css(divider)));
            row->addWidget(line);
        }
        row->addWidget(columns[i], 1);
    }
    return strip;
}

QWidget* BookInfoPage::buildTagsSection()
{
    // Without tags the section is a null pointer, which the content receives as its sign to leave
    // the section out of its input.
    if (bookTags_.isEmpty()) {
        return nullptr;
    }
    QPointer<BookInfoPage> self(this);
    return new InfoTagGrid(bookTags_, DesktopTheme::of(this).primary(), [self](QVariantMap tag) {
        if (self) {
            launchShown(self->openTagBooks(tag), QStringLiteral("tag books"));
        }
    }, nullptr);
}

QWidget* BookInfoPage::buildContent()
{
    BookDetailContent::Input content;
    const QString describe = input_.book.describe.trimmed();
    // A description of nothing but spaces counts as missing and is replaced by the standard text.
    content.description =
        describe.isEmpty() ? S::texts().noDescribe() : BookRoomPageController::extractTextWithNewlines(input_.book.describe);
    if (LibraryPageSettings::text(QStringLiteral("enableBookRating"), QStringLiteral("false")) == QLatin1String("true")) {
        content.review = review_;
    }
    // For a remote file the notes belong to the "novel" mode, so they disappear when another mode
    // is selected and the column is rebuilt.
    if (!isStream() || selectedOpenMode_ == QStringLiteral("novel")) {
        content.notes = notesController_->notes();
    }
    content.tagsSection = buildTagsSection();
    QPointer<BookInfoPage> self(this);
    content.showAllNotes = [self]() {
        if (self) {
            launchShown(self->showAllBookNotes(), QStringLiteral("all notes"));
        }
    };
    content.showNote = [self](const BookDetailNote& note) {
        if (self) {
            launchShown(self->showBookNote(note), QStringLiteral("note"));
        }
    };
    return new BookDetailContent(std::move(content));
}

// Reads text of the form year-month-day-hour:minute:second. "000000" marks a book that was not
// opened yet. Too few parts, a part that is not a number, or an impossible date such as day 30 of
// month 2 gives no value; extra parts at the end are ignored.
std::optional<QDateTime> BookInfoPage::parseLastReadTime(const QString& lastTime)
{
    if (lastTime == QLatin1String("000000")) {
        return std::nullopt;
    }
    const QStringList parts = lastTime.split(u'-');
    if (parts.size() < 4) {
        return std::nullopt;
    }
    const QStringList clock = parts.at(3).split(u':');
    if (clock.size() < 3) {
        return std::nullopt;
    }
    int values[6] = {};
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        // Indexes 0 to 2 take the date parts and 3 to 5 the clock parts: for a clock of 14:07:09,
        // index 4 reads part 1 and yields 7.
        values[i] = (i < 3 ? parts.at(i) : clock.at(i - 3)).toInt(&ok);
        if (!ok) {
            return std::nullopt;
        }
    }
    const QDateTime time(QDate(values[0], values[1], values[2]), QTime(values[3], values[4], values[5]));
    if (!time.isValid()) {
        return std::nullopt;
    }
    return time;
}

QString BookInfoPage::formatLastReadTime(const QString& lastTime)
{
    const std::optional<QDateTime> time = parseLastReadTime(lastTime);
    if (!time) {
        return S::texts().notStartRead();
    }
    const QDate day = time->date();
    // Month and day are printed without leading zeros, the clock with them, and the seconds are
    // dropped.
    return QStringLiteral("%1/%2/%3 %4").arg(day.year()).arg(day.month()).arg(day.day()).arg(time->time().toString(QStringLiteral("HH:mm")));
}

QString BookInfoPage::readProgressSubtitle(const Book& book)
{
    return formatLastReadTime(book.lastTime) + QStringLiteral(" · ") + S::texts().read() + u' ' +
           QString::number(book.readPercent) + QStringLiteral(" %");
}

// No value means the total is unknown, which callers show differently from 0. 30 of 120 gives
// 0.25, and 150 of 120 is limited to 1.
std::optional<double> BookInfoPage::buttonProgressValue(qint64 received, qint64 total)
{
    if (total <= 0) {
        return std::nullopt;
    }
    return std::clamp(static_cast<double>(received) / static_cast<double>(total), 0.0, 1.0);
}

// Reads the row again before acting, since the copy held by the page may be older than the last
// sync or deletion. The fresh row decides between three outcomes: the book is gone, it must be
// downloaded, or it can be opened.
QCoro::Task<> BookInfoPage::startLocalBook()
{
    QPointer<BookInfoPage> self(this);
    const SqlRows rows = co_await DatabaseControllerLocalLibraryOperations::queryData(input_.book.bookId);
    // The page may have been destroyed while the query ran, so no member may be touched before
    // this test.
    if (!self) {
        co_return;
    }
    if (rows.isEmpty()) {
        // Deleted from another page or by sync while the details were open.
        showDefaultToast(S::texts().bookNotExist());
        closeSheet();
        // The sheet is already closing, so nothing from here on uses the page. The library list is
        // reloaded only if its controller is registered.
        if (auto* library = ControllerRegistry::instance().tryFind<BookRoomPageController>()) {
            co_await library->getBookList();
        }
        co_return;
    }
    const Book fresh = Book::fromMap(rows.front());
    // The sheet stays open during the download. The sync service's changed signal rebuilds the
    // page, and the start button shows the percentage.
    if (fresh.syncStatus == QLatin1String("remote")) {
        if (SyncServiceController* sync = input_.sync) {
            launchShown(awaitSyncCall(sync->downloadBook(fresh, CancelToken(), {})), QStringLiteral("download book"));
        }
        co_return;
    }
    openBook(fresh, std::nullopt);
}

// Does nothing for remote files. For a local book it opens the copy held by the page without
// reading the row again, unlike startLocalBook().
void BookInfoPage::startReading(std::optional<QString> targetLocation)
{
    if (isStream()) {
        return;
    }
    openBook(input_.book, std::move(targetLocation));
}

void BookInfoPage::openBook(const Book& book, std::optional<QString> targetLocation)
{
    // The reader opens from the page under the sheet, which outlives the sheet.
    QPointer<QWidget> context = input_.host ? input_.host : QPointer<QWidget>(window());
    BookOpenOptions options;
    options.targetLocation = std::move(targetLocation);
    // The path, the book and the context are copied to locals before closeSheet(), because closing
    // may lead to this page being destroyed. The launch after it then needs no member.
    const QString documents = input_.documentsPath;
    const Book opened = book;
    closeSheet();
    launchShown(BookOpenService::openBook(context, documents, opened, options), QStringLiteral("open book"));
}

// Outside a route, as on a page that stands alone, this has no effect.
void BookInfoPage::closeSheet()
{
    if (detail::BookCoverDetailRoute* route = infoRouteOf(this)) {
        route->pop();
    }
}

namespace {

BookInfoPage::Input seriesDetailsInput(const BookInfoRequest& request, const Book& book, bool transition,
                                       QPointer<SyncServiceController> sync)
{
    BookInfoPage::Input input;
    input.documentsPath = request.documentsPath;
    input.book = book;
    input.host = request.context;
    input.sync = sync;
    // The cover transition is prepared only when the caller allows it, the request asks for it and
    // its context widget still exists.
    if (transition && request.coverTransition && request.context) {
        input.coverTransition = BookCoverTransition::localBook(request.context.data(), book.bookId);
    }
    input.switchTagInCurrentPage = request.switchTagInCurrentPage;
    // Only a request from a series sets the current series. Whether the host closes on a tag
    // switch is taken from the request there and otherwise keeps its default.
    if (request.seriesId) {
        input.currentSeriesId = request.seriesId;
        input.closeHostOnTagSwitch = request.switchTagInCurrentPage;
    }
    return input;
}

// A neighbour page of the series pager, its book read again when it is built.
QCoro::Task<QWidget*> loadSeriesDetailsPage(BookInfoRequest request, int index, QPointer<SyncServiceController> sync)
{
    // The request is a parameter taken by value, so the coroutine owns its copy while the book is
    // being read. The page is made without the cover transition, which is reserved for the tapped
    // book.
    const Book book = co_await request.bookAt(index);
    co_return new BookInfoPage(seriesDetailsInput(request, book, false, sync));
}

} // namespace

void BookInfoPage::registerAsBookDetails(QPointer<SyncServiceController> sync)
{
    // The builder stays installed and may run long after this call, so it holds the sync service
    // in a guarded pointer that turns null if the service is destroyed.
    BookInfoSheets::setDetailsBuilder([sync](const BookInfoRequest& request) -> QWidget* {
        auto* first = new BookInfoPage(seriesDetailsInput(request, request.book, true, sync));
        // With fewer than two books, or no way to read a neighbour, there is nothing to page
        // through and the single page is returned.
        if (request.seriesBooks.size() < 2 || !request.bookAt) {
            return first;
        }
        // A series opens the pager over its books, the tapped one in front.
        const QList<Book> books = request.seriesBooks;
        // The page already built serves as the one in front, and neighbours are made on request by
        // loadSeriesDetailsPage(). The id lookup uses value(), so an index outside the list yields
        // a default book instead of an invalid access.
        auto* pager = new SeriesBookInfoPager(
            int(books.size()), request.initialIndex, [books](int index) { return QVariant(books.value(index).bookId); },
            [request, sync](int index) { return loadSeriesDetailsPage(request, index, sync); }, first);
        pager->setObjectName(QStringLiteral("seriesBookInfoPager"));
        // The route is looked up when closing is requested, since the pager is not yet inside one
        // at this point. Using the pager as the context ends the connection together with it.
        QObject::connect(pager, &SeriesBookInfoPager::closeRequested, pager, [pager]() {
            if (detail::BookCoverDetailRoute* route = infoRouteOf(pager)) {
                route->pop();
            }
        });
        return pager;
    });
}

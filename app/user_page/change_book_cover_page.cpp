/*
 * Shows the cover of one book and lets the user replace it with an image file or go back to the
 * earlier one. The page serves two kinds of book: a local one, whose row is read from the
 * database, and one of a mounted library, for which mounted_ is set and the stream library does
 * the storing. Changes run as coroutines that can outlive the page, so they hold a QPointer to it
 * and test it after waiting. Failures end as text in the error label, and the stored state decides
 * whether the clear button shows.
 */
#include "app/user_page/change_book_cover_page.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/generated/l10n.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/service/stream_library_service.h"
#include "app/service/user_error_text.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/background_task.h"
#include "platform/file_system_error.h"
#include "platform/tarvo_error.h"

#include <QFile>
#include <QHBoxLayout>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>

ChangeBookCoverPage::ChangeBookCoverPage(Book book, QString documentsPath, QPointer<BookRoomPageController> library,
                                         QWidget* parent)
    : QWidget(parent), book_(std::move(book)), documents_(std::move(documentsPath)), library_(library),
      preview_(new QLabel), error_(new QLabel), pick_(nullptr), clear_(nullptr)
{
    const S& s = S::texts();
    setObjectName(QStringLiteral("changeBookCoverPage"));
    auto* layout = new QVBoxLayout(this);
    preview_->setObjectName(QStringLiteral("coverPreview"));
    preview_->setAlignment(Qt::AlignCenter);
    preview_->setMinimumHeight(200);
    layout->addWidget(preview_, 1);
    error_->setObjectName(QStringLiteral("coverError"));
    // The reason can hold paths or system messages, so it is shown literally and not read as rich
    // text.
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->hide();
    layout->addWidget(error_);
    auto* buttons = new QHBoxLayout;
    auto* pick = new QPushButton(s.selectImage());
    pick_ = pick;
    pick->setObjectName(QStringLiteral("coverSelectImage"));
    connect(pick, &QPushButton::clicked, this, [this]() {
        const QString path = QFileDialog::getOpenFileName(this, S::texts().selectImage(), QString(),
                                                          QStringLiteral("Images (*.jpg *.jpeg *.png *.webp *.bmp *.gif)"));
        if (!path.isEmpty()) {
            // The coroutine is a lambda without captures: its arguments are copied into the
            // coroutine frame, while captures would die with the temporary lambda at the first
            // suspension.
            launchDetached([](QPointer<ChangeBookCoverPage> self, QString p) -> QCoro::Task<> {
                if (self) {
                    co_await self->applyImage(p);
                }
            }(QPointer<ChangeBookCoverPage>(this), path), QStringLiteral("edit cover"));
        }
    });
    buttons->addWidget(pick, 1);
    clear_ = new QPushButton(s.clean());
    clear_->setObjectName(QStringLiteral("coverClear"));
    // Hidden until checkCustomCover or the mounted constructor finds a custom cover.
    clear_->hide();
    connect(clear_, &QPushButton::clicked, this, [this]() {
        launchDetached([](QPointer<ChangeBookCoverPage> self) -> QCoro::Task<> {
            if (self) {
                co_await self->restoreCover();
            }
        }(QPointer<ChangeBookCoverPage>(this)), QStringLiteral("restore cover"));
    });
    buttons->addWidget(clear_, 1);
    layout->addLayout(buttons);
    showCover();
    // A QCoro task starts running at once, so this call has to come after clear_ exists.
    launchDetached(checkCustomCover(), QStringLiteral("cover state"));
}

ChangeBookCoverPage::ChangeBookCoverPage(StreamBook book, std::optional<QString> shownCover, QString documentsPath,
                                         StreamLibraryService* library, QWidget* parent)
    : ChangeBookCoverPage(Book{}, std::move(documentsPath), nullptr, parent)
{
    // The delegated constructor has already drawn a preview and started a database query for an
    // empty Book. Setting mounted_ here makes that query drop its answer when it resumes, and the
    // second showCover draws the right picture.
    mounted_ = std::move(book);
    mountedCover_ = std::move(shownCover);
    streamLibrary_ = library;
    showCover();
    restorable_ = streamLibrary_ && !streamLibrary_->customCoverHash(mounted_->uniqueId).isEmpty();
    clear_->setVisible(restorable_);
}

ChangeBookCoverPage* ChangeBookCoverPage::fromRequest(const BookCoverChangeRequest& request)
{
    auto* page = request.streamBook
                     ? new ChangeBookCoverPage(*request.streamBook, request.shownCover, request.documentsPath,
                                               request.streamLibrary)
                     : new ChangeBookCoverPage(request.book, request.documentsPath, request.library);
    // The page is also the context object, so the connection ends with it.
    if (request.changed) {
        connect(page, &ChangeBookCoverPage::changed, page, request.changed);
    }
    return page;
}

// For a mounted book the order is: its own cover if that file exists, then the cover handed in by
// the mount, then the own path even though nothing is there, then an empty string. The last two
// make showCover fall back to its text.
QString ChangeBookCoverPage::coverPath() const
{
    if (!mounted_) {
        return documents_ + QStringLiteral("/image/") + QString::number(book_.bookId) + QStringLiteral(".jpg");
    }
    // A custom cover wins over the mount's picture of the file.
    const std::optional<QString> own = StreamLibraryService::mountedCoverPath(documents_, mounted_->uniqueId);
    if (own && QFileInfo::exists(*own)) {
        return *own;
    }
    return mountedCover_.value_or(own.value_or(QString()));
}

void ChangeBookCoverPage::setBusy(bool busy)
{
    busy_ = busy;
    pick_->setEnabled(!busy);
    clear_->setEnabled(!busy);
}

// Sets restorable_ and the clear button from what is stored, not from what the last action was
// meant to do. It is run again after changes, failed ones included.
QCoro::Task<> ChangeBookCoverPage::checkCustomCover()
{
    QPointer<ChangeBookCoverPage> self(this);
    if (mounted_) {
        restorable_ = streamLibrary_ && !streamLibrary_->customCoverHash(mounted_->uniqueId).isEmpty();
        clear_->setVisible(restorable_);
        co_return;
    }
    const SqlRows rows = co_await DatabaseControllerLocalLibraryOperations::queryData(book_.bookId);
    // mounted_ is tested a second time because the mounted constructor sets it while this query
    // may still be waiting.
    if (!self || mounted_) {
        co_return;
    }
    // The setCover column does two jobs: "false" means no custom cover, and any other value is the
    // theme colour the book had before its cover was replaced.
    restorable_ = !rows.isEmpty() && rows.front().value(QStringLiteral("setCover")).toString() != QLatin1String("false");
    clear_->setVisible(restorable_);
}

QCoro::Task<bool> ChangeBookCoverPage::restoreCover()
{
    // A second call during a running change gives up without touching the files or the error
    // label.
    if (busy_) {
        co_return false;
    }
    QPointer<ChangeBookCoverPage> self(this);
    // Copied to the coroutine frame, since the list must still be refreshed if the page is closed
    // while the database works.
    QPointer<BookRoomPageController> library = library_;
    const qint64 id = book_.bookId;
    setBusy(true);
    QString failure;
    if (mounted_) {
        try {
            if (!streamLibrary_) {
                throw StateError(S::texts().cloudNotConnected());
            }
            co_await streamLibrary_->clearMountedBookCover(*mounted_, documents_);
        } catch (const std::exception& error) {
            // C++ allows no co_await inside a catch block, so the reason is carried out in a
            // string; an empty string means success from here on.
            failure = userErrorText(error);
        }
        if (!self) {
            co_return failure.isEmpty();
        }
        if (failure.isEmpty()) {
            error_->hide();
            emit changed();
        } else {
            showError(failure);
        }
        co_await checkCustomCover();
        if (self) {
            showCover();
            setBusy(false);
        }
        co_return failure.isEmpty();
    }
    try {
        const SqlRows rows = co_await DatabaseControllerLocalLibraryOperations::queryData(id);
        if (rows.isEmpty()) {
            throw RangeError(S::texts().bookNotExist());
        }
        const QString previousColour = rows.front().value(QStringLiteral("setCover")).toString();
        if (previousColour != QLatin1String("false")) {
            const QString cover = documents_ + QStringLiteral("/image/") + QString::number(id) + QStringLiteral(".jpg");
            // Dropping the four characters of ".jpg" turns "/image/12.jpg" into "/image/12.bak".
            const QString backup = cover.chopped(4) + QStringLiteral(".bak");
            // The backup replaces the cover in one step, so a failure leaves one of the two
            // in place; the row follows only once the files are right.
            if (QFileInfo::exists(backup)) {
                // std::filesystem::rename replaces an existing target, which QFile::rename refuses
                // to do.
                std::error_code error;
                std::filesystem::rename(backup.toStdString(), cover.toStdString(), error);
                if (error) {
                    throw FileSystemError(QStringLiteral("Cannot restore the cover"), cover, QString::fromStdString(error.message()));
                }
            } else if (QFileInfo::exists(cover) && !QFile::remove(cover)) {
                throw FileSystemError(QStringLiteral("Cannot remove the cover"), cover);
            }
            // The colour parked in setCover goes back to themeColor, and "false" marks the book as
            // having no custom cover.
            const QVariantMap restored{{QStringLiteral("themeColor"), previousColour},
                                       {QStringLiteral("setCover"), QStringLiteral("false")}};
            co_await DatabaseControllerLocalLibraryOperations::updateData(id, restored);
            if (library) {
                co_await library->getBookList();
            }
            // Tested again because the controller can go away while the list is loading.
            if (library) {
                library->updateImage({id});
            }
        }
    } catch (const std::exception& error) {
        failure = userErrorText(error);
    }
    // The outcome is still reported to the caller when the page is gone; failure lives in the
    // coroutine, not in the page.
    if (!self) {
        co_return failure.isEmpty();
    }
    if (failure.isEmpty()) {
        error_->hide();
    } else {
        showError(failure);
    }
    co_await checkCustomCover();
    if (self) {
        showCover();
        setBusy(false);
    }
    co_return failure.isEmpty();
}

void ChangeBookCoverPage::showCover()
{
    QImageReader reader(coverPath());
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // Scaling is asked of the reader before decoding, so a large image need not be kept in full
    // size. The result fits 300 by 200 with its proportions kept: 600 by 900 becomes 133 by 200.
    // Smaller images are enlarged.
    if (size.isValid() && size.height() > 0) {
        reader.setScaledSize(size.scaled(300, 200, Qt::KeepAspectRatio));
    }
    const QImage image = reader.read();
    if (image.isNull()) {
        preview_->setText(S::texts().cover());
    } else {
        preview_->setPixmap(QPixmap::fromImage(image));
    }
}

QString ChangeBookCoverPage::errorText() const
{
    // isHidden reports an explicit hide, so the text is also returned while the page itself is not
    // on screen.
    return error_->isHidden() ? QString() : error_->text();
}

void ChangeBookCoverPage::showError(const QString& reason)
{
    error_->setText(S::texts().loadFailed() + QStringLiteral(": ") + reason);
    error_->show();
}

QCoro::Task<bool> ChangeBookCoverPage::applyImage(QString path)
{
    QPointer<ChangeBookCoverPage> self(this);
    const QFileInfo info(path);
    // A file of exactly 64 MiB still passes.
    if (!info.isFile() || info.size() > kMaxImageBytes) {
        showError(info.isFile() ? QStringLiteral("The image is too large") : QStringLiteral("Not a file"));
        co_return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        showError(file.errorString());
        co_return false;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    if (!mounted_ && !library_) {
        co_return false;
    }
    QString failure;
    if (mounted_) {
        setBusy(true);
    }
    try {
        if (mounted_) {
            if (!streamLibrary_) {
                throw StateError(S::texts().cloudNotConnected());
            }
            co_await streamLibrary_->changeMountedBookCover(*mounted_, documents_, bytes);
        } else {
            co_await library_->setBookCover(book_, bytes, path);
        }
    } catch (const std::exception& error) {
        failure = userErrorText(error);
        // An empty string would count as success below, so an error without text gets a general
        // reason.
        if (failure.isEmpty()) {
            failure = QStringLiteral("Cannot decode cover image");
        }
    }
    if (!self) {
        co_return failure.isEmpty();
    }
    if (mounted_) {
        setBusy(false);
        co_await checkCustomCover();
        if (!self) {
            co_return failure.isEmpty();
        }
    }
    // After a failure the preview is left as it was; only success redraws it and emits changed.
    if (!failure.isEmpty()) {
        showError(failure);
        co_return false;
    }
    error_->hide();
    showCover();
    showDefaultToast(S::texts().setCoverSuccess());
    emit changed();
    co_return true;
}

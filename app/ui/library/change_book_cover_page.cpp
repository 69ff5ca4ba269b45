/*
 * Shows a book's stored cover and replaces it with a picked image. A pick runs applyImage, which
 * checks and reads the file, hands the bytes to the library and waits for the result. On success
 * the preview is read again from the documents' image folder, so it shows what was stored and not
 * the picked file. Failures go to the error label, which stays up until a later image succeeds.
 */
#include "app/ui/library/change_book_cover_page.h"

#include "app/generated/l10n.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/background_task.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ChangeBookCoverPage::ChangeBookCoverPage(Book book, QString documentsPath, QPointer<BookRoomPageController> library,
                                         QWidget* parent)
    : QWidget(parent), book_(std::move(book)), documents_(std::move(documentsPath)), library_(library),
      preview_(new QLabel), error_(new QLabel)
{
    const S& s = S::texts();
    setObjectName(QStringLiteral("changeBookCoverPage"));
    auto* layout = new QVBoxLayout(this);
    preview_->setObjectName(QStringLiteral("coverPreview"));
    preview_->setAlignment(Qt::AlignCenter);
    preview_->setMinimumHeight(200);
    layout->addWidget(preview_, 1);
    error_->setObjectName(QStringLiteral("coverError"));
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->hide();
    layout->addWidget(error_);
    auto* pick = new QPushButton(s.selectImage());
    pick->setObjectName(QStringLiteral("coverSelectImage"));
    connect(pick, &QPushButton::clicked, this, [this]() {
        const QString path = QFileDialog::getOpenFileName(this, S::texts().selectImage(), QString(),
                                                          QStringLiteral("Images (*.jpg *.jpeg *.png *.webp *.bmp *.gif)"));
        if (!path.isEmpty()) {
            // The lambda captures nothing and takes its values as parameters, because parameters
            // live in the coroutine's frame while captures would die with the temporary lambda at
            // the first suspension.
            launchDetached([](QPointer<ChangeBookCoverPage> self, QString p) -> QCoro::Task<> {
                if (self) {
                    co_await self->applyImage(p);
                }
            }(QPointer<ChangeBookCoverPage>(this), path), QStringLiteral("edit cover"));
        }
    });
    layout->addWidget(pick);
    showCover();
}

void ChangeBookCoverPage::showCover()
{
    QImageReader reader(documents_ + QStringLiteral("/image/") + QString::number(book_.bookId) + QStringLiteral(".jpg"));
    reader.setAutoTransform(true);
    // The size comes from the header, so the image can be scaled while it is decoded. A cover of
    // 600 x 900 fitted into 300 x 200 becomes 133 x 200. If the size is unknown, the image is read
    // unscaled.
    const QSize size = reader.size();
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
    // isHidden() reflects the explicit hide() and show() calls, so the text is also returned while
    // the page itself is not on screen.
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
    // A missing path also counts as "Not a file". A file of exactly kMaxImageBytes still passes.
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
    if (!library_) {
        co_return false;
    }
    QString failure;
    try {
        co_await library_->setBookCover(book_, bytes, path);
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
        if (failure.isEmpty()) {
            failure = QStringLiteral("Cannot decode cover image");
        }
    }
    // The page may have been closed during the await. From here on members are used only if it
    // still exists; the caller gets the outcome either way.
    if (!self) {
        co_return failure.isEmpty();
    }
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

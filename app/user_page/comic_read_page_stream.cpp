// The comic page on a stream comic: pages arrive from the page source, their sizes are
// learned from their bytes, and the views rebuild once a burst of arrivals has settled.

#include "app/user_page/comic_read_page.h"

#include "app/generated/l10n.h"
#include "app/page_controller/comic_reader/comic_read_page_controller.h"
#include "app/service/comic_image_decoder_service.h"
#include "app/service/stream_reading/stream_comic_reader_service.h"
#include "app/service/user_notice.h"
#include "app/user_widget/read_widget/comic_page_image.h"
#include "app/user_widget/read_widget/comic_scroll_view.h"
#include "platform/background_task.h"

QCoro::Task<> ComicReadPage::openStream(int entry)
{
    const QPointer<ComicReadPage> self(this);
    const std::shared_ptr<StreamComicReaderService> service = arguments_.streamService;
    service->onImageLoaded = [self](int index) {
        if (self) {
            self->streamPageArrived(index);
        }
    };
    service->onStopped = [self](QString) {
        if (self) {
            UserNotice::current().showToast(S::texts().streamBookChangedOnServer());
        }
    };
    co_await controller_->initStreamData(*arguments_.streamBook, service, entry);
    if (!self || controller_->isClosed()) {
        co_return;
    }
    // Pages already in memory (the password check reads one) tell their sizes now.
    const int current = controller_->virtualToOriginal(controller_->lastRead);
    const int radius = std::clamp(controller_->streamPreloadCount, 1, 5);
    for (int i = 0; i < service->pageCount(); ++i) {
        if (std::optional<QByteArray> bytes = service->getCachedImage(i)) {
            launchDetached(detectStreamImageDimension(self, i, *bytes), QStringLiteral("stream page size"));
            if (std::abs(i - current) <= radius) {
                launchDetached(controller_->preloadSmartBackgroundColorForIndex(i), QStringLiteral("comic smart background"));
            }
        }
    }
    controller_->followStreamFocus(current, true);
    launchDetached(applyReaderTheme(self), QStringLiteral("comic theme"));
}

void ComicReadPage::streamPageArrived(int index)
{
    if (controller_->isClosed() || !controller_->streamService) {
        return;
    }
    if (std::optional<QByteArray> bytes = controller_->streamService->getCachedImage(index)) {
        launchDetached(detectStreamImageDimension(QPointer<ComicReadPage>(this), index, *bytes),
                       QStringLiteral("stream page size"));
        // A page that failed while the server was away shows as soon as a read brings it.
        const QString source = controller_->pageSourcePath(index);
        for (ComicPageImage* image : findChildren<ComicPageImage*>()) {
            if (image->source().path == source) {
                image->retryIfFailed();
            }
        }
        if (ComicScrollView* strip = scrollView()) {
            strip->retryFailed(source);
        }
    }
    // The page's treatments that waited for its bytes start now.
    launchDetached(controller_->triggerWaifu2xPreload(), QStringLiteral("comic enhancement preload"));
    launchDetached(controller_->preloadSmartBackgroundColorForIndex(index), QStringLiteral("comic smart background"));
    controller_->scheduleStreamUpdate();
    if (controller_->smoothFilter) {
        preloadResampled();
    }
}

QCoro::Task<> ComicReadPage::detectStreamImageDimension(QPointer<ComicReadPage> page, int index, QByteArray bytes)
{
    if (!page) {
        co_return;
    }
    const QString key = QStringLiteral("stream_dimension:") + QString::number(page->controller_->book.bookId) +
                        QLatin1Char(':') + QString::number(index);
    QImage image;
    try {
        image = co_await ComicImageDecoderService::decodeUiImage(bytes, key);
    } catch (const std::exception&) {
        co_return; // the size stays unknown
    }
    if (page && !image.isNull() && !page->controller_->isClosed()) {
        page->controller_->updateStreamImageDimension(index, image.width(), image.height());
    }
}

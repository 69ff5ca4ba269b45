#include "app/user_widget/read_widget/reader_image.h"

#include "app/generated/l10n.h"
#include "app/service/reader_image_source.h"
#include "app/ui/launch_reader_scope.h"
#include "app/ui/launch_splash_coordinator.h"
#include "app/user_widget/read_widget/reader_raw_image.h"
#include "platform/background_task.h"
#include "platform/diagnostics.h"

#include <QLabel>
#include <QPointer>

namespace {

QCoro::Task<> load(QPointer<ReaderImage> view, std::shared_ptr<ReaderImageSource> source, quint64 generation,
                   std::function<void(ReaderImage*, quint64, QImage, QString)> done)
{
    QImage image;
    QString error;
    try {
        SharedReaderImageCodec codec = co_await source->load();
        image = codec->nextFrame().image;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    if (view) {
        done(view, generation, image, error.isEmpty() && image.isNull() ? QStringLiteral("empty image") : error);
    }
}

} // namespace

ReaderImage::ReaderImage(QWidget* parent) : QWidget(parent), raw_(new ReaderRawImage(this)) {}

ReaderImage::~ReaderImage() = default;

QSize ReaderImage::sizeHint() const
{
    return raw_->image().isNull() ? QWidget::sizeHint() : raw_->image().size();
}

void ReaderImage::setEffects(ReaderImageEffects effects)
{
    raw_->setEffects(std::move(effects));
}

void ReaderImage::setFit(std::optional<BoxFit> fit)
{
    raw_->setFit(fit);
}

void ReaderImage::setSource(std::shared_ptr<ReaderImageSource> source)
{
    if (source && source_ && *source == *source_) {
        return;
    }
    source_ = std::move(source);
    const quint64 generation = ++generation_;
    if (!source_) {
        return;
    }
    launchDetached(load(this, source_, generation,
                        [](ReaderImage* view, quint64 generation, QImage image, QString error) {
                            if (generation != view->generation_) {
                                return; // a newer source took over
                            }
                            if (image.isNull()) {
                                view->showError(error);
                                return;
                            }
                            delete view->error_;
                            view->error_ = nullptr;
                            view->raw_->setImage(std::move(image));
                            view->raw_->show();
                            view->updateGeometry();
                            emit view->imageLoaded();
                        }),
                   QStringLiteral("reader image"));
}

void ReaderImage::showError(const QString& message)
{
    if (LaunchReaderScope::isRestoring(this)) {
        LaunchReaderScope::reportReady(this);
    }
    delete error_;
    if (errorBuilder) {
        error_ = errorBuilder(this, message);
    } else {
        debugLog(QStringLiteral("reader image"), message);
        auto* label = new QLabel(S::texts().loadFailed(), this);
        label->setAlignment(Qt::AlignCenter);
        error_ = label;
    }
    raw_->hide();
    if (error_) {
        error_->setGeometry(rect());
        error_->show();
    }
}

void ReaderImage::resizeEvent(QResizeEvent*)
{
    raw_->setGeometry(rect());
    if (error_) {
        error_->setGeometry(rect());
    }
}

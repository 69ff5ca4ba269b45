#include "app/user_page/pdf_read_page.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/generated/l10n.h"
#include "app/page_controller/pdf_read_page_controller.h"
#include "app/user_widget/read_widget/pdf_page_renderer.h"
#include "platform/background_task.h"

#include <QKeyEvent>
#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

using Ops = DatabaseControllerLocalLibraryOperations;

PdfReadPage::PdfReadPage(ReaderPageRequest request, std::shared_ptr<PdfEngine> engine, QWidget* parent)
    : QWidget(parent), request_(std::move(request)), controller_(std::make_unique<PdfReadPageController>(std::move(engine)))
{
    setObjectName(QStringLiteral("pdfReadPage"));
    setFocusPolicy(Qt::StrongFocus);
    stack_ = new QStackedLayout(this);
    auto* loading = new QLabel(S::texts().loading(), this);
    loading->setAlignment(Qt::AlignCenter);
    auto* failed = new QWidget(this);
    auto* failedLayout = new QVBoxLayout(failed);
    auto* title = new QLabel(S::texts().loadFailed(), failed);
    title->setAlignment(Qt::AlignCenter);
    failure_ = new QLabel(failed);
    failure_->setAlignment(Qt::AlignCenter);
    failure_->setWordWrap(true);
    failedLayout->addStretch();
    failedLayout->addWidget(title);
    failedLayout->addWidget(failure_);
    failedLayout->addStretch();
    reading_ = new QWidget(this);
    stack_->addWidget(loading);
    stack_->addWidget(failed);
    stack_->addWidget(reading_);
    connect(controller_.get(), &PdfReadPageController::changed, this, &PdfReadPage::refresh);

    readingTimer_.setInterval(readingTick * 1000);
    connect(&readingTimer_, &QTimer::timeout, this, [this] { launchDetached(tickReadingTime(), QStringLiteral("PDF reading time")); });
    readingTimer_.start();
    launchDetached(controller_->initData(request_.documentsPath, request_.book, request_.entryPage), QStringLiteral("PDF opening"));
}

PdfReadPage::~PdfReadPage()
{
    readingTimer_.stop();
    delete renderer_;
    renderer_ = nullptr;
    controller_->onClose();
}

void PdfReadPage::refresh()
{
    if (controller_->errorMessage()) {
        view_ = View::failed;
        failure_->setText(*controller_->errorMessage());
        stack_->setCurrentIndex(1);
        return;
    }
    if (controller_->isOpening() || controller_->isLoading()) {
        view_ = View::loading;
        stack_->setCurrentIndex(0);
        return;
    }
    view_ = View::reading;
    stack_->setCurrentIndex(2);
    if (!renderer_ || renderer_->config().virtualPage != controller_->currentPage()) {
        showPage(controller_->currentPage());
    }
}

void PdfReadPage::showPage(int virtualPage)
{
    delete renderer_;
    PdfPageRenderer::Config config;
    config.virtualPage = virtualPage;
    config.isSplit = controller_->isSplitAtVirtual(virtualPage);
    renderer_ = new PdfPageRenderer(controller_.get(), config, reading_);
    renderer_->setGeometry(reading_->rect());
    renderer_->show();
}

void PdfReadPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    controller_->setWindowWide(width() > height());
    if (renderer_) {
        renderer_->setGeometry(reading_->rect());
    }
}

void PdfReadPage::keyPressEvent(QKeyEvent* event)
{
    if (view_ != View::reading) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_PageDown:
    case Qt::Key_Space:
        controller_->goToPage(controller_->currentPage() + (controller_->settings().rtl ? -1 : 1));
        break;
    case Qt::Key_Left:
    case Qt::Key_PageUp:
        controller_->goToPage(controller_->currentPage() + (controller_->settings().rtl ? 1 : -1));
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

QString PdfReadPage::dateKey(const QDateTime& moment)
{
    const QDate day = moment.date();
    return QStringLiteral("%1-%2-%3").arg(day.year()).arg(day.month()).arg(day.day());
}

QCoro::Task<> PdfReadPage::tickReadingTime()
{
    if (view_ != View::reading || controller_->isLoading() || controller_->errorMessage()) {
        co_return;
    }
    const QString date = dateKey(clock_ ? clock_() : QDateTime::currentDateTime());
    const qint64 bookId = request_.book.bookId;
    const SqlRows day = co_await Ops::queryReadTime(date);
    const SqlRows books = co_await Ops::queryData(bookId);
    if (!books.isEmpty()) {
        QVariantMap values;
        values.insert(QStringLiteral("readTime"), books.first().value(QStringLiteral("readTime")).toLongLong() + readingTick);
        co_await Ops::updateData(bookId, values);
    }
    const qint64 total = (day.isEmpty() ? 0 : day.first().value(QStringLiteral("time")).toLongLong()) + readingTick;
    co_await Ops::insertReadTime(date, total);
}

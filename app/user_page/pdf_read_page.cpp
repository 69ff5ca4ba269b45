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
    for (PdfPageRenderer* renderer : renderers_) {
        delete renderer;
    }
    renderers_.clear();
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
    showSpread();
}

void PdfReadPage::showSpread()
{
    // One page, or both pages of the spread that holds the current one.
    const std::vector<int> pages = controller_->getPageIndicesForSpread(controller_->pageToDisplayIndex(controller_->currentPage()));
    if (pages == shownPages_ && !renderers_.empty()) {
        return;
    }
    for (PdfPageRenderer* renderer : renderers_) {
        delete renderer;
    }
    renderers_.clear();
    shownPages_ = pages;
    for (int virtualPage : pages) {
        PdfPageRenderer::Config config;
        config.virtualPage = virtualPage;
        config.isSplit = controller_->isSplitAtVirtual(virtualPage);
        config.viewportWidth = reading_->width();
        auto* renderer = new PdfPageRenderer(controller_.get(), config, reading_);
        renderers_.push_back(renderer);
    }
    layoutPages();
    for (PdfPageRenderer* renderer : renderers_) {
        renderer->show();
    }
}

void PdfReadPage::layoutPages()
{
    const int count = static_cast<int>(renderers_.size());
    if (count == 0) {
        return;
    }
    // Pages stand in reading order: right to left puts the first on the right.
    const int slot = reading_->width() / count;
    for (int i = 0; i < count; ++i) {
        const int position = controller_->settings().rtl ? count - 1 - i : i;
        renderers_[static_cast<size_t>(i)]->setViewportWidth(reading_->width());
        renderers_[static_cast<size_t>(i)]->setGeometry(position * slot, 0, slot, reading_->height());
    }
}

void PdfReadPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    controller_->setWindowWide(width() > height());
    layoutPages();
}

void PdfReadPage::turn(int step)
{
    const int display = controller_->pageToDisplayIndex(controller_->currentPage()) + step;
    if (display < 0 || display >= controller_->displayPageCount()) {
        return;
    }
    controller_->goToPage(controller_->displayIndexToFirstPage(display));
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
        turn(controller_->settings().rtl ? -1 : 1);
        break;
    case Qt::Key_Left:
    case Qt::Key_PageUp:
        turn(controller_->settings().rtl ? 1 : -1);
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

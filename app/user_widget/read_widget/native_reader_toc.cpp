/*
 * Puts the four views into tabs and swaps an empty placeholder for the image grid when its tab is
 * first shown. The tab order is fixed, since tabChanged recognises the image tab by index 1.
 */
#include "app/user_widget/read_widget/native_reader_toc.h"

#include "app/generated/l10n.h"

#include <QTabWidget>
#include <QVBoxLayout>

NativeReaderToc::NativeReaderToc(NativeReaderSession* session, Views views, NativeImageTocGrid::Navigate navigateToImage,
                                 QWidget* parent)
    : QWidget(parent), session_(session), navigate_(std::move(navigateToImage)), tabs_(new QTabWidget(this))
{
    setObjectName(QStringLiteral("reader-toc"));
    const S& texts = S::texts();
    // A missing view still gets an empty page, which keeps the indexes of the later tabs in place.
    const auto page = [](QWidget* view) { return view ? view : new QWidget; };
    tabs_->addTab(page(views.chapters), texts.textContents());
    tabs_->addTab(new QWidget, texts.imageContents()); // the grid comes on the first visit
    tabs_->addTab(page(views.bookmarks), texts.bookmark());
    tabs_->addTab(page(views.annotations), texts.annotation());
    tabs_->setCurrentIndex(0);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabs_);
    connect(tabs_, &QTabWidget::currentChanged, this, &NativeReaderToc::tabChanged);
}

void NativeReaderToc::tabChanged(int index)
{
    if (index != 1 || grid_) {
        return;
    }
    grid_ = new NativeImageTocGrid(session_, navigate_);
    QWidget* placeholder = tabs_->widget(1);
    // Removing and inserting tabs changes the current index; unblocked, those signals would run
    // tabChanged again in the middle of the swap.
    const QSignalBlocker quiet(tabs_);
    tabs_->removeTab(1);
    tabs_->insertTab(1, grid_, S::texts().imageContents());
    tabs_->setCurrentIndex(1);
    // removeTab takes the page out without deleting it.
    placeholder->deleteLater();
}

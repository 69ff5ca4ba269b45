#include "app/service/reader_pages.h"

#include "app/user_page/native_read_page.h"
#include "app/user_page/pdf_read_page.h"

#include <QLabel>
#include <QVBoxLayout>

#include <array>

namespace {

std::array<ReaderPages::Builder, 3>& builders()
{
    static std::array<ReaderPages::Builder, 3> registered;
    return registered;
}

QWidget* placeholderPage(const ReaderPageRequest& request)
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("readerPlaceholder"));
    auto* layout = new QVBoxLayout(page);
    auto* title = new QLabel(request.book.name, page);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    return page;
}

} // namespace

void ReaderPages::setBuilder(ReaderPageRequest::Kind kind, Builder builder)
{
    builders()[static_cast<size_t>(kind)] = std::move(builder);
}

QWidget* ReaderPages::build(const ReaderPageRequest& request)
{
    const Builder& builder = builders()[static_cast<size_t>(request.kind)];
    if (builder) {
        return builder(request);
    }
    if (request.kind == ReaderPageRequest::Kind::pdf) {
        return new PdfReadPage(request);
    }
    if (request.kind == ReaderPageRequest::Kind::text) {
        return NativeReadPage::fromRequest(request);
    }
    return placeholderPage(request);
}

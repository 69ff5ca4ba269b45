/*
 * Chooses the widget that shows a book from two process-wide tables of builders, both indexed by
 * the kind of the request. The setters fill the tables and the launch scope, and build() and
 * inLaunchScope() read them at each call, so a new registration counts from the next page on.
 */
#include "app/service/reader_pages.h"

#include <QLabel>
#include <QVBoxLayout>

#include <array>

namespace {

// One slot for each Kind, with the enum value as index: text 0, comic 1, pdf 2. A further kind
// needs a larger array here and in standardBuilders().
std::array<ReaderPages::Builder, 3>& builders()
{
    static std::array<ReaderPages::Builder, 3> registered;
    return registered;
}

std::array<ReaderPages::Builder, 3>& standardBuilders()
{
    static std::array<ReaderPages::Builder, 3> registered;
    return registered;
}

QWidget* placeholderPage(const ReaderPageRequest& request)
{
    // Created without a parent, so whoever receives the page has to take ownership; layout and
    // label go with it.
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("readerPlaceholder"));
    auto* layout = new QVBoxLayout(page);
    auto* title = new QLabel(request.book.name, page);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    return page;
}

ReaderPages::LaunchScope& launchScope()
{
    static ReaderPages::LaunchScope scope;
    return scope;
}

} // namespace

void ReaderPages::setBuilder(ReaderPageRequest::Kind kind, Builder builder)
{
    builders()[static_cast<size_t>(kind)] = std::move(builder);
}

void ReaderPages::setStandardBuilder(ReaderPageRequest::Kind kind, Builder builder)
{
    standardBuilders()[static_cast<size_t>(kind)] = std::move(builder);
}

QWidget* ReaderPages::build(const ReaderPageRequest& request)
{
    const Builder& builder = builders()[static_cast<size_t>(request.kind)];
    if (builder) {
        return builder(request);
    }
    // An empty std::function tests false, so a slot that was never filled falls through to the
    // placeholder.
    if (const Builder& standard = standardBuilders()[static_cast<size_t>(request.kind)]) {
        return standard(request);
    }
    return placeholderPage(request);
}

void ReaderPages::setLaunchScope(LaunchScope scope)
{
    launchScope() = std::move(scope);
}

QWidget* ReaderPages::inLaunchScope(LaunchSplashCoordinator& splash, QWidget* page)
{
    return launchScope() ? launchScope()(splash, page) : page;
}

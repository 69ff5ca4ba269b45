#pragma once

#include "app/service/book_open_service.h"
#include "app/service/reader_book_route.h"
#include "app/user_page/native_read_page.h"
#include "platform/animation_clock.h"
#include "platform/page_navigator.h"
#include "tests/support/comic_test_library.h"

#include <QUrl>

// Stands in for the system's URL opener (`QDesktopServices::setUrlHandler`).
class UrlOpener : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

// A real library with the reader route on a 600 x 800 navigator, books opened without the
// opener's delay and pages turned without animation. A page still open when the test ends
// closes its book before the library goes.
class NativeReadPageLibraryTest : public ComicLibraryTest {
protected:
    void SetUp() override
    {
        ComicLibraryTest::SetUp();
        AnimationClock::setDefaultClock(&clock_);
        navigator_ = std::make_unique<PageNavigator>();
        navigator_->push(new QWidget, QStringLiteral("/"));
        navigator_->resize(600, 800);
        navigator_->show();
        ReaderBookRoute::setNavigator(navigator_.get());
        BookOpenService::setDelayStarter([](std::chrono::milliseconds, std::function<void()>) {
            return std::function<void()>([] {});
        });
        setting(QStringLiteral("pageAnimMode"), QStringLiteral("none"));
    }
    void TearDown() override
    {
        if (auto* page = qobject_cast<NativeReadPage*>(navigator_->currentWidget())) {
            runAwait(page->close());
        }
        ReaderBookRoute::setNavigator(nullptr);
        navigator_.reset();
        drainEvents();
        BookOpenService::setDelayStarter(nullptr);
        AnimationClock::setDefaultClock(nullptr);
        ComicLibraryTest::TearDown();
    }

    ManualAnimationClock clock_;
    std::unique_ptr<PageNavigator> navigator_;
};

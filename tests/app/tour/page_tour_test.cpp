// The tour: every page, sheet and menu a person reaches, opened the way the app opens it
// in a real start with a small real library, at 1200x800 in English, then in dark mode
// at the window's minimum and at 1200x800 after a live switch to Simplified Chinese.
// Each surface is checked for what a person would notice (on top, usable, unclipped,
// leavable, readable, in the current language); every fault names the route and the
// widget. With TARVO_TOUR_SHOTS=DIR each surface's screenshot is written there.

#include "tests/support/fake_stream_cloud.h"
#include "tests/app/tour/page_tour_test_support.h"
#include "tests/app/tour/page_tour_rules_test_support.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_cloud_mount_operations.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/sqlite_database.h"
#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/model/book.h"
#include "app/my_app.h"
#include "app/service/my_manager.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/service/app_package_info.h"
#include "app/service/app_web_addresses.h"
#include "app/service/mount_credential_crypto.h"
#include "app/service/reader_book_route.h"
#include "app/service/update_info_service.h"
#include "app/service/startup_guard.h"
#include "app/startup_host.h"
#include "app/startup_preparation.h"
#include "app/ui/library/book_cover_transition.h"
#include "app/user_page/main_page.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_dialog.h"
#include "platform/animation_clock.h"
#include "platform/app_paths.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/page_navigator.h"
#include "platform/preferences_store.h"
#include "tests/app/generated/message_texts_test_support.h"
#include "tests/app/user_page/quiet_speech_session_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStackedLayout>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

#include <iostream>
#include <map>

using namespace std::chrono_literals;
using tour::inside;
using tour::reallyVisible;
using tour::shownText;

namespace {

struct Fault {
    QString route;
    QString widget;
    QString what;
};

QString nameOf(const QWidget* widget)
{
    if (!widget) {
        return QStringLiteral("(none)");
    }
    const QString name = widget->objectName().isEmpty() ? QStringLiteral("-") : widget->objectName();
    QString path = QStringLiteral("%1 (%2)").arg(name, QString::fromLatin1(widget->metaObject()->className()));
    // The nearest named ancestor tells where an unnamed widget sits.
    for (const QWidget* up = widget->parentWidget(); up && widget->objectName().isEmpty(); up = up->parentWidget()) {
        if (!up->objectName().isEmpty()) {
            path += QStringLiteral(" in ") + up->objectName();
            break;
        }
    }
    return path;
}

bool hasCjk(const QString& text)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        // The goal card's status line takes the full-width colon in every language.
        if (u == 0xFF1A) {
            continue;
        }
        if ((u >= 0x3040 && u <= 0x30FF) || (u >= 0x3400 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) ||
            (u >= 0xFF01 && u <= 0xFF60)) {
            return true;
        }
    }
    return false;
}

bool hasContent(const QWidget* widget)
{
    if (!shownText(widget).trimmed().isEmpty()) {
        return true;
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        return !button->icon().isNull();
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        return !label->pixmap().isNull();
    }
    return false;
}

// Animations run on Qt's frame timer but a thousand times faster: every slide or fade ends
// on its first frame, so the tour waits for what a page does, never for how long it takes
// to move into place.
class InstantAnimationClock : public QtAnimationClock {
public:
    double nowMs() const override { return QtAnimationClock::nowMs() * 1000.0; }

    // Kept for the whole process: a controller made during the tour may outlive the test.
    static InstantAnimationClock* instance()
    {
        static auto* clock = new InstantAnimationClock();
        return clock;
    }
};

class PageTour : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        qputenv("TARVO_HOME", home.path().toUtf8());
        auto prefs = runTask(PreferencesStore::open(AppPaths::preferencesFile()));
        runTask(prefs->setString(UpdateInfoService::lastVersionKey, AppPackageInfo::versionName()));
        runTask(prefs->setString(AppWebAddresses::updateServiceKey, QStringLiteral("https://127.0.0.1:1")));
        // The goal card of today's reading shows on the library home.
        runTask(prefs->setString(QStringLiteral("showTodayReadProgress"), QStringLiteral("true")));
        runTask(prefs->setString(QStringLiteral("pageAnimMode"), QStringLiteral("none")));
        // Ratings show on the details and in the cover menu.
        runTask(prefs->setString(QStringLiteral("enableBookRating"), QStringLiteral("true")));
        runTask(prefs->setString(QStringLiteral("language"), QStringLiteral("en")));
        setDiagnosticsSink([this](const QString& line) { log << line; });
        AnimationClock::setDefaultClock(InstantAnimationClock::instance());
    }

    void TearDown() override
    {
        setDiagnosticsSink(nullptr);
        closeEverything();
        processEventsUntil([]() { return false; }, 150ms);
        host.reset();
        processEventsUntil([]() { return false; }, 50ms);
        window.reset();
        runTask(DatabaseController::instance().closeDatabase());
        ControllerRegistry::instance().clear();
        MainController::setCachedPrefs(nullptr);
        qputenv("TARVO_HOME", previousHome);
        AnimationClock::setDefaultClock(nullptr);
    }

    void start()
    {
        // Nothing can speak offscreen: reading aloud goes through a driver that speaks
        // nothing, so the speech player stays open while the tour looks at it.
        ControllerRegistry::instance().put<ReaderSpeechSessionController>(std::make_unique<QuietSession>());
        guard = std::make_unique<StartupGuard>(hangDeadline, 2 * hangDeadline);
        window = std::make_unique<QWidget>();
        window->setObjectName(QStringLiteral("tourWindow"));
        window->resize(1200, 800);
        QWidget* target = window.get();
        StartupGuard* g = guard.get();
        host = std::make_unique<StartupHost>(
            *g, [g, target]() { return prepareApp(g, target); },
            [this, g](QWidget* parent) -> QWidget* {
                // The mounts' stand-in servers connect through the real path.
                MainPage::Controllers controllers = MainPage::Controllers::standard();
                controllers.mounts = []() -> std::unique_ptr<CloudMountController> {
                    return std::make_unique<FakeStreamMounts>();
                };
                app = new MyApp(*g, {std::move(controllers), std::nullopt}, parent);
                return app;
            },
            window.get());
        host->resize(window->size());
        ASSERT_TRUE(processEventsUntil([this]() { return guard->isCompleted() || guard->isFailed(); }, 3 * hangDeadline));
        ASSERT_FALSE(guard->isFailed()) << guard->failure()->diagnostics().toStdString();
        window->show();
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
        drainEvents();
    }

    // The fixture library: an EPUB, a TXT, a PDF and a CBZ, two more EPUBs in one series,
    // a tag, a reading list and a note.
    void fillLibrary()
    {
        auto* library = ControllerRegistry::instance().find<BookRoomPageController>();
        const auto keep = [](const QString&) { return false; };
        const QStringList novels = {fixturePath(QStringLiteral("reader_session/pandoc-book.epub")),
                                    fixturePath(QStringLiteral("reader_session/book.txt")),
                                    fixturePath(QStringLiteral("pdf/outline_text.pdf")),
                                    fixturePath(QStringLiteral("epub/pandoc-epub2.epub")),
                                    fixturePath(QStringLiteral("epub/pandoc-epub3.epub"))};
        runTask(library->importExternalAsNovel(novels, keep, false));
        runTask(library->importExternalAsComic({fixturePath(QStringLiteral("comic/pages.cbz"))}, keep, false));
        closeEverything();
        auto db = runTask(DatabaseController::instance().database());
        const SqlRows rows = runTask(db->rawQuery(QStringLiteral("SELECT book_id, type, name FROM Books ORDER BY book_id")));
        ASSERT_EQ(rows.size(), 6) << log.join('\n').toStdString();
        const QStringList kinds = {QStringLiteral("epub"), QStringLiteral("txt"), QStringLiteral("pdf"),
                                   QStringLiteral("series1"), QStringLiteral("series2"), QStringLiteral("cbz")};
        for (int i = 0; i < kinds.size(); ++i) {
            books[kinds[i]] = rows[i].value(QStringLiteral("book_id")).toLongLong();
        }
        ASSERT_TRUE(runTask(DatabaseControllerLocalLibraryOperations::insertSeries(
            QStringLiteral("Two Tales"), {books["series1"], books["series2"]}, false)));
        const SqlRows series = runTask(DatabaseControllerLocalLibraryOperations::queryAllSeries());
        ASSERT_EQ(series.size(), 1);
        seriesId = series.front().value(QStringLiteral("series_id")).toLongLong();
        for (int level = 1; level <= 2; ++level) {
            runTask(db->execute(QStringLiteral("UPDATE Books SET seriesLevel = ? WHERE book_id = ?"),
                                {level, books[QStringLiteral("series%1").arg(level)]}));
        }
        ASSERT_EQ(runTask(DatabaseControllerLocalLibraryOperations::querySeriesData(seriesId)).size(), 2)
            << rows.size();
        runTask(db->execute(QStringLiteral("INSERT INTO Tags (tag_id, tag_name) VALUES (1, 'Favourites')")));
        runTask(db->execute(QStringLiteral("INSERT INTO Book_Tags (book_id, tag_id) VALUES (?, 1)"), {books["epub"]}));
        readingListId = runTask(db->insert(QStringLiteral("ReadingLists"), {{QStringLiteral("name"), QStringLiteral("Holiday")},
                                                                            {QStringLiteral("is_private"), 0},
                                                                            {QStringLiteral("created_at"), QStringLiteral("2024-01-01")}}));
        runTask(db->execute(QStringLiteral("INSERT INTO ReadingListBooks VALUES (?, ?, '2024-01-01')"), {readingListId, books["epub"]}));
        runTask(db->execute(QStringLiteral("INSERT INTO Annotations (book_id, cfi, type, color, description, note, title, percent) "
                                           "VALUES (?, '/4/2', 'highlight', 'yellow', 'A kept passage', 'My note', 'Chapter', 10)"),
                            {books["epub"]}));
        fillMounts();
        runTask(library->getBookList());
        drainEvents();
    }

    // Mounts of several kinds, stored as a synced database brings them (addresses in the
    // row's scrambled copies): the mount list shows them all, the rail those it offers as
    // libraries, each with its kind's picture. The addresses lead nowhere.
    void fillMounts()
    {
        struct TourMount {
            const char* alias;
            const char* type;
            const char* url;
            bool stream;
        };
        const TourMount stored[] = {
            {"Home NAS", "webdav", "http://127.0.0.1:9/dav/", true},
            {"Office share", "smb", "smb://127.0.0.1/books", false},
            {"Scanner inbox", "ftp", "ftp://127.0.0.1:9/", false},
            {"Public catalogue", "opds", "http://127.0.0.1:9/opds", true},
            {"Comics server", "kavita", "http://127.0.0.1:9/", true},
            {"Team drive", "cloudreve", "http://127.0.0.1:9/", false},
            {"My OneDrive", "onedrive", "", true},
        };
        for (const TourMount& mount : stored) {
            QVariantMap row = {{QStringLiteral("alias"), QString::fromUtf8(mount.alias)},
                               {QStringLiteral("type"), QString::fromLatin1(mount.type)},
                               {QStringLiteral("libraryMode"), 1},
                               {QStringLiteral("streamEnabled"), mount.stream ? 1 : 0}};
            if (*mount.url) {
                row.insert(QStringLiteral("enc_url"), MountCredentialCrypto::encrypt(QString::fromLatin1(mount.url)));
            }
            ASSERT_TRUE(runTask(DatabaseControllerCloudMountOperations::insertCloudMountFull(row)).has_value());
        }
        runTask(DatabaseControllerCloudMountOperations::ensureDefaultCloudMountLibraries());
        auto* mounts = ControllerRegistry::instance().find<CloudMountController>();
        runTask(mounts->loadMounts());
        ASSERT_EQ(mounts->mounts().size(), int(std::size(stored)));
        ASSERT_GE(mounts->activatedMounts().size(), 5);
    }

    // The names the library holds, as the database has them, and those of the folders
    // and files the routes' stand-in servers list: a title reads the same in every language.
    QSet<QString> libraryNames()
    {
        QSet<QString> found = tour::fixtureNames();
        auto db = runTask(DatabaseController::instance().database());
        const QStringList queries = {
            QStringLiteral("SELECT name AS n FROM Books UNION SELECT author FROM Books"),
            QStringLiteral("SELECT series_name AS n FROM Series"),
            QStringLiteral("SELECT tag_name AS n FROM Tags"),
            QStringLiteral("SELECT name AS n FROM ReadingLists"),
            QStringLiteral("SELECT alias AS n FROM CloudMounts"),
            QStringLiteral("SELECT name AS n FROM StreamBooks UNION SELECT author FROM StreamBooks"),
        };
        for (const QString& query : queries) {
            for (const QVariantMap& row : runTask(db->rawQuery(query))) {
                const QString name = row.value(QStringLiteral("n")).toString().trimmed();
                if (!name.isEmpty()) {
                    found.insert(name);
                }
            }
        }
        // The stored mark of a missing author is no name: a page shows it in the
        // current language's words.
        found.remove(Book::unknownAuthor);
        return found;
    }

    TourApp tourApp()
    {
        TourApp t;
        t.window = window.get();
        t.mainPage = app->mainPage();
        t.navigator = ReaderBookRoute::navigator();
        t.documents = ControllerRegistry::instance().find<BookRoomPageController>()->appPath();
        t.bookId = [this](const QString& kind) { return books.value(kind); };
        t.seriesId = seriesId;
        t.tagId = 1;
        t.readingListId = readingListId;
        return t;
    }

    // Closes every sheet and dialog and goes back to the root page.
    void closeEverything()
    {
        // Popping a page brings back the sheets it covered: close, pop, and close again.
        closeLayers();
        if (PageNavigator* navigator = ReaderBookRoute::navigator()) {
            navigator->popUntil([](const QString&) { return false; });
        }
        processEventsUntil([]() { return false; }, 50ms);
        closeLayers();
    }

    void closeLayers()
    {
        for (int round = 0; round < 8; ++round) {
            bool closed = false;
            if (DesktopDialog* dialog = window ? DesktopDialog::topmostOver(window.get()) : nullptr) {
                dialog->close();
                closed = true;
            } else if (auto* route = window ? detail::BookCoverDetailRoute::openOver(window.get()) : nullptr) {
                route->pop();
                closed = true;
            } else if (DefaultModalBottomSheet* sheet = window ? DefaultModalBottomSheet::openOver(window.get()) : nullptr) {
                sheet->close();
                closed = true;
            }
            processEventsUntil([]() { return false; }, 30ms);
            if (!closed) {
                break;
            }
        }
    }

    // Sheets and dialogs that are closing slide away: what is on top is judged after.
    void settleClosingLayers()
    {
        const auto closing = [this]() {
            for (QWidget* layer : tour::overlays(window.get())) {
                auto* sheet = qobject_cast<DefaultModalBottomSheet*>(layer);
                auto* route = qobject_cast<detail::BookCoverDetailRoute*>(layer);
                auto* dialog = qobject_cast<DesktopDialog*>(layer);
                if ((sheet && sheet->isClosed()) || (route && route->isPopped()) || (dialog && dialog->isClosed())) {
                    return true;
                }
            }
            return false;
        };
        processEventsUntil([&closing]() { return !closing(); });
    }

    // A details sheet takes its first frame on the toolkit's animation timer, which the
    // few turns after opening need not reach: what is looked at is the sheet come up.
    void settleOpeningLayers()
    {
        const auto opening = [this]() {
            for (QWidget* layer : tour::overlays(window.get())) {
                auto* route = qobject_cast<detail::BookCoverDetailRoute*>(layer);
                if (route && !route->isPopped() && route->status() != detail::BookCoverDetailRoute::Status::completed) {
                    return true;
                }
            }
            return false;
        };
        processEventsUntil([&opening]() { return !opening(); });
    }

    void fault(const QString& route, const QWidget* widget, const QString& what)
    {
        faults.push_back({pass + QLatin1Char(':') + route, nameOf(widget), what});
    }

    // Whether a layer of the window is stacked over the one holding `surface`.
    bool stackedAbove(const QWidget* layer, const QWidget* surface) const
    {
        const QWidget* top = surface;
        while (top->parentWidget() && top->parentWidget() != window.get()) {
            top = top->parentWidget();
        }
        const QList<QObject*> order = window->children();
        return order.indexOf(const_cast<QWidget*>(layer)) > order.indexOf(const_cast<QWidget*>(top));
    }

    void checkOnTop(const QString& route, QWidget* surface, const QString& probeName)
    {
        QWidget* probe = surface;
        if (!probeName.isEmpty()) {
            // A part rebuilt by a late notice (a sheet's header) shows again on a later turn.
            processEventsUntil([&]() { return (probe = tour::child(surface, probeName)) != nullptr; });
        }
        if (!probe) {
            fault(route, surface, QStringLiteral("no visible %1 to look at").arg(probeName));
            return;
        }
        const QPoint centre = probe->mapToGlobal(probe->rect().center());
        QWidget* hit = QApplication::widgetAt(centre);
        // The offscreen screen may be smaller than the window: a point past its edge lies
        // on no screen, and the window answers for itself.
        if (!hit && window->rect().contains(window->mapFromGlobal(centre))) {
            hit = window->childAt(window->mapFromGlobal(centre));
        }
        // A dialog the surface itself raised (Translate's failure) is over it by right: the
        // row after looks at it.
        const auto raisedByIt = [&]() {
            DesktopDialog* dialog = nullptr;
            for (QWidget* w = hit; w && !dialog; w = w->parentWidget()) {
                dialog = qobject_cast<DesktopDialog*>(w);
            }
            return dialog && !dialog->isClosed() && stackedAbove(dialog, surface);
        };
        if (!hit || (!inside(hit, surface) && !raisedByIt())) {
            fault(route, surface, QStringLiteral("not on top: the middle of it shows %1").arg(nameOf(hit)));
        }
        // Everything opens inside the app's window: a widget shown without a parent is a
        // window of its own, and it takes the keyboard from the app's.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            const Qt::WindowType type = top->windowType();
            if (top != window.get() && top->isVisible() && type != Qt::Popup && type != Qt::ToolTip) {
                fault(route, top, QStringLiteral("a window of its own is open"));
            }
        }
        if (QApplication::activeWindow() != window.get() && !QApplication::activePopupWidget()) {
            fault(route, QApplication::activeWindow(), QStringLiteral("the app's window is no longer active"));
        }
        // A dialog open over the window is never beneath anything.
        for (DesktopDialog* dialog : window->findChildren<DesktopDialog*>(Qt::FindDirectChildrenOnly)) {
            if (dialog->isClosed() || !dialog->isVisible() || inside(surface, dialog)) {
                continue;
            }
            if (!stackedAbove(dialog, surface)) {
                fault(route, dialog, QStringLiteral("a dialog (\"%1\") is hidden beneath it").arg(dialog->title()));
            }
        }
    }

    void checkLayout(const QString& route, QWidget* surface)
    {
        QList<QWidget*> all = surface->findChildren<QWidget*>();
        all.prepend(surface);
        int reported = 0;
        const auto report = [&](const QWidget* widget, const QString& what) {
            if (reported++ < 12) {
                fault(route, widget, what);
            }
        };
        for (QWidget* widget : all) {
            if (!reallyVisible(widget, window.get())) {
                continue;
            }
            const bool leaf = std::none_of(widget->children().cbegin(), widget->children().cend(), [](QObject* o) {
                auto* w = qobject_cast<QWidget*>(o);
                return w && w->isVisible() && !w->isWindow();
            });
            const QSize wants = widget->sizeHint();
            if (leaf && hasContent(widget) && (widget->width() < 8 || widget->height() < 8) &&
                (wants.width() > widget->width() + 2 || wants.height() > widget->height() + 2)) {
                report(widget, QStringLiteral("squeezed to %1x%2").arg(widget->width()).arg(widget->height()));
            }
            const QString text = shownText(widget);
            if (!text.trimmed().isEmpty() && !widget->property("elides").toBool()) {
                const QFontMetrics metrics(widget->font());
                const auto* label = qobject_cast<const QLabel*>(widget);
                const bool wraps = label && label->wordWrap();
                int needed = 0;
                for (const QString& line : text.split(QLatin1Char('\n'))) {
                    needed = std::max(needed, metrics.horizontalAdvance(line));
                }
                int room = widget->contentsRect().width();
                if (label) {
                    room -= 2 * label->margin() + label->indent() * (label->indent() > 0);
                }
                if (const auto* button = qobject_cast<const QAbstractButton*>(widget); button && !button->icon().isNull()) {
                    needed += button->iconSize().width();
                }
                // The advance and the drawn box of a large bold line differ by a pixel or two.
                if (!wraps && !text.contains(QChar(0x2026)) && needed > room + std::max(2, needed / 30)) {
                    report(widget, QStringLiteral("\"%1\" needs %2 px, has %3").arg(text.left(40)).arg(needed).arg(room));
                }
                if (!wraps && widget->height() + 1 < metrics.height() * 0.8) {
                    report(widget, QStringLiteral("\"%1\" is %2 px high for a %3 px line")
                                       .arg(text.left(40)).arg(widget->height()).arg(metrics.height()));
                }
            }
            if (auto* bar = qobject_cast<QScrollBar*>(widget); bar && bar->maximum() > bar->minimum()) {
                auto* area = qobject_cast<QAbstractScrollArea*>(bar->parentWidget() ? bar->parentWidget()->parentWidget() : nullptr);
                // Menus and sheets are judged by the room the window gives them (below).
                if (area && bar->orientation() == Qt::Vertical && area->height() < 64) {
                    report(area, QStringLiteral("a scroll bar inside a row"));
                }
            }
            if (QLayout* layout = widget->layout(); layout && !qobject_cast<QStackedLayout*>(layout)) {
                QList<QWidget*> rows;
                for (int i = 0; i < layout->count(); ++i) {
                    QWidget* item = layout->itemAt(i)->widget();
                    if (item && item->isVisible() && !item->isWindow()) {
                        rows << item;
                    }
                }
                for (int i = 0; i < rows.size(); ++i) {
                    for (int j = i + 1; j < rows.size(); ++j) {
                        const QRect both = rows[i]->geometry().intersected(rows[j]->geometry());
                        if (both.width() > 1 && both.height() > 1) {
                            report(rows[j], QStringLiteral("overlaps %1 by %2x%3").arg(nameOf(rows[i])).arg(both.width()).arg(both.height()));
                        }
                    }
                }
                const bool scrolls = [&]() {
                    for (const QWidget* w = widget; w && w != surface->parentWidget(); w = w->parentWidget()) {
                        if (qobject_cast<const QAbstractScrollArea*>(w)) {
                            return true;
                        }
                    }
                    return false;
                }();
                const int needed = layout->minimumSize().height();
                if (!scrolls && layout->sizeConstraint() != QLayout::SetNoConstraint && needed > widget->height() + 2 &&
                    widget->maximumHeight() > needed) {
                    report(widget, QStringLiteral("%1 px high for %2 px of content, and nothing scrolls").arg(widget->height()).arg(needed));
                }
            }
        }
    }

    void checkLanguage(const QString& route, QWidget* surface, const std::vector<tour::PaintedText>& texts)
    {
        int reported = 0;
        const auto report = [&](const QWidget* widget, const QString& what) {
            if (reported++ < 12) {
                fault(route, widget, what);
            }
        };
        if (foreign) {
            for (const tour::Finding& found : tour::englishTexts(surface, window.get(), texts, *foreign, names)) {
                report(found.widget, found.what);
            }
            return;
        }
        // A lone mark is an icon drawn as a character, in any language.
        const auto chineseOnEnglish = [this](const QString& text) {
            return text.size() > 1 && hasCjk(text) && !ownNames.contains(text) && !names.contains(text);
        };
        QList<QWidget*> all = surface->findChildren<QWidget*>();
        all.prepend(surface);
        for (QWidget* widget : all) {
            const QString text = shownText(widget).trimmed();
            if (reallyVisible(widget, window.get()) && widget->objectName() != QLatin1String("regexRulePattern") &&
                chineseOnEnglish(text)) {
                report(widget, QStringLiteral("\"%1\" is not in English").arg(text.left(40)));
            }
        }
        for (const tour::PaintedText& text : texts) {
            if (text.widget && inside(text.widget, surface) && text.widget->objectName() != QLatin1String("regexRulePattern") &&
                chineseOnEnglish(text.text.trimmed())) {
                report(text.widget, QStringLiteral("\"%1\" is not in English").arg(text.text.trimmed().left(40)));
            }
        }
    }

    // What a person meets beyond the layout: a menu or sheet that scrolls with room to
    // spare, a control under another widget, text too faint to read.
    void checkSight(const QString& route, QWidget* surface, const std::vector<tour::PaintedText>& texts, const QImage& shot)
    {
        int reported = 0;
        const auto report = [&](const std::vector<tour::Finding>& found) {
            for (const tour::Finding& f : found) {
                if (reported++ < 12) {
                    fault(route, f.widget, f.what);
                }
            }
        };
        report(tour::scrollsWithRoom(surface, window.get()));
        report(tour::coveredWidgets(surface, window.get()));
        report(tour::lowContrastTexts(texts, shot, window.get()));
    }

    void shoot(const QString& route, const QImage& shot)
    {
        const QString folder = qEnvironmentVariable("TARVO_TOUR_SHOTS");
        if (folder.isEmpty()) {
            return;
        }
        QDir().mkpath(folder);
        QString name = pass + QLatin1Char('-') + route;
        name.replace(QLatin1Char('/'), QLatin1Char('_'));
        shot.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    void checkAll(const TourRoute& row, QWidget* surface)
    {
        const QString& route = row.route;
        checkOnTop(route, surface, row.probe);
        checkLayout(route, surface);
        const std::vector<tour::PaintedText> texts = tour::paintedTexts(surface, window.get());
        const QImage shot = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        checkLanguage(route, surface, texts);
        checkSight(route, surface, texts, shot);
        shoot(route, shot);
    }

    // Leaves the surface as a person does; focus must come back to the one below.
    void leave(const TourRoute& row, QPointer<QWidget> surface, QPointer<QWidget> below, QPointer<QWidget> focusBefore)
    {
        if (!surface) {
            return;
        }
        if (row.leave == TourLeave::stays) {
            return;
        }
        // A menu that slides its bars away stays shown itself: its bar tells. It is found
        // before the key, since a bar that hides at once is no longer found after it.
        QPointer<QWidget> probe = row.probe.isEmpty() ? nullptr : tour::child(surface, row.probe);
        if (row.leave == TourLeave::escape) {
            QWidget* target = QApplication::focusWidget();
            if (!target || !inside(target, surface)) {
                target = surface;
            }
            QTest::keyClick(target, Qt::Key_Escape);
        } else {
            QWidget* button = tour::child(surface, row.closeButton);
            if (!button) {
                tour::revealClose(surface);
                drainEvents();
                button = tour::child(surface, row.closeButton);
            }
            if (!button) {
                fault(row.route, surface, QStringLiteral("no visible close button \"%1\"").arg(row.closeButton));
            } else {
                tour::click(button);
            }
        }
        if (!probe && !row.probe.isEmpty()) {
            probe = tour::child(surface, row.probe);
        }
        const bool probed = !row.probe.isEmpty();
        const auto gone = [&surface, &probe, probed]() {
            return !surface || !surface->isVisible() ||
                   (probed && (!probe || !probe->isVisible() || !probe->geometry().intersects(probe->parentWidget()->rect())));
        };
        if (!processEventsUntil(gone)) {
            fault(row.route, surface, row.leave == TourLeave::escape ? QStringLiteral("Escape does not close it")
                                                                     : QStringLiteral("its close button does not close it"));
            forceClose(surface);
            return;
        }
        drainEvents();
        // Focus goes back where it was before the surface opened, else into the one below.
        QWidget* focus = QApplication::focusWidget();
        const bool back = (focusBefore && focusBefore->isVisible() && focus == focusBefore) ||
                          (below && focus && inside(focus, below));
        // Nothing had the keyboard before: there is nothing to give back.
        if (below && focusBefore && !back) {
            fault(row.route, focus, QStringLiteral("focus did not return to %1").arg(nameOf(focusBefore ? focusBefore.data() : below.data())));
        }
    }

    void forceClose(QWidget* surface)
    {
        bool closed = false;
        for (QWidget* w = surface; w && !closed; w = w->parentWidget()) {
            if (auto* dialog = qobject_cast<DesktopDialog*>(w)) {
                dialog->close();
                closed = true;
            } else if (auto* sheet = qobject_cast<DefaultModalBottomSheet*>(w)) {
                sheet->close();
                closed = true;
            } else if (auto* route = qobject_cast<detail::BookCoverDetailRoute*>(w)) {
                route->pop();
                closed = true;
            }
        }
        // A page of its own is popped; anything else that stays is put away by hand.
        if (!closed && surface->parentWidget() == ReaderBookRoute::navigator()) {
            ReaderBookRoute::navigator()->pop();
        } else if (!closed && surface->parentWidget() == window.get()) {
            surface->close();
        } else if (!closed && surface->isVisible()) {
            surface->hide();
        }
        processEventsUntil([]() { return false; }, 100ms);
    }

    // A database reply that lands late in the drain rebuilds a panel whose nested layouts
    // are still pending then: the checks judge the page as it will be drawn.
    static void flushLayouts()
    {
        for (int i = 0; i < 16; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        }
    }

    // One pass over the table: each row opened from its parent, checked and left again.
    // Each row's time (opening, checks and leaving) is kept for the summary.
    void runTour(const std::vector<TourRoute>& routes)
    {
        struct Open {
            const TourRoute* row;
            QPointer<QWidget> surface;
            QPointer<QWidget> focusBefore;
        };
        std::vector<Open> stack;
        TourApp t = tourApp();
        QElapsedTimer clock;
        const auto timed = [&](const QString& route, const std::function<void()>& step) {
            clock.restart();
            step();
            times[pass + QLatin1Char(':') + route] += clock.elapsed();
        };
        const auto leaveTop = [&]() {
            const Open top = stack.back();
            stack.pop_back();
            QPointer<QWidget> below = stack.empty() ? nullptr : stack.back().surface;
            if (top.row->leave != TourLeave::stays) {
                timed(top.row->route, [&]() { leave(*top.row, top.surface, below, top.focusBefore); });
            }
            if (top.row->afterLeave) {
                top.row->afterLeave(t);
            }
        };
        for (const TourRoute& row : routes) {
            while (!stack.empty() && stack.back().row->route != row.parent) {
                leaveTop();
            }
            if (stack.empty() && !row.parent.isEmpty()) {
                fault(row.route, nullptr, QStringLiteral("its parent \"%1\" is not open").arg(row.parent));
                continue;
            }
            timed(row.route, [&]() {
                if (stack.empty()) {
                    closeEverything();
                }
                QPointer<QWidget> focusBefore = QApplication::focusWidget();
                QPointer<QWidget> surface = row.open(t);
                const bool opened = surface;
                drainEvents();
                settleClosingLayers();
                settleOpeningLayers();
                flushLayouts();
                if (!surface) {
                    fault(row.route, nullptr, opened ? QStringLiteral("closed by itself") : QStringLiteral("did not open"));
                    return;
                }
                checkAll(row, surface);
                stack.push_back({&row, surface, focusBefore});
            });
        }
        while (!stack.empty()) {
            leaveTop();
        }
        closeEverything();
    }

    // The slowest rows and the whole, so a row that grows slow shows in the log.
    void printTimes() const
    {
        std::vector<std::pair<qint64, QString>> slowest;
        qint64 total = 0;
        for (const auto& [route, ms] : times) {
            slowest.emplace_back(ms, route);
            total += ms;
        }
        std::sort(slowest.begin(), slowest.end(), std::greater<>());
        QStringList lines;
        for (size_t i = 0; i < std::min<size_t>(8, slowest.size()); ++i) {
            lines << QStringLiteral("  %1 ms  %2").arg(slowest[i].first, 6).arg(slowest[i].second);
        }
        std::cout << "tour: " << times.size() << " rows in " << total << " ms; the slowest:\n"
                  << lines.join(QLatin1Char('\n')).toStdString() << std::endl;
    }

    QTemporaryDir home;
    QByteArray previousHome = qgetenv("TARVO_HOME");
    std::unique_ptr<StartupGuard> guard;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<StartupHost> host;
    MyApp* app = nullptr;
    QStringList log;
    QMap<QString, qint64> books;
    qint64 seriesId = 0;
    qint64 readingListId = 0;
    std::vector<Fault> faults;
    // Milliseconds spent on each row of each pass.
    std::map<QString, qint64> times;
    QString pass;
    // In another language's pass: the English texts that language writes differently.
    std::unique_ptr<tour::ForeignTexts> foreign;
    // The library's own names (titles, authors, aliases, folders), the same in every language.
    QSet<QString> names;
    // Names a language picker shows in their own language.
    const QSet<QString> ownNames = {QStringLiteral("简体中文"), QStringLiteral("繁體中文"), QStringLiteral("日本語")};
};

// With TARVO_TOUR_ROUTES=REGEX only the rows whose route matches run, with the rows they
// are opened from: a page's own rows can be checked alone.
std::vector<TourRoute> selectedRoutes(std::vector<TourRoute> routes)
{
    const QString pattern = qEnvironmentVariable("TARVO_TOUR_ROUTES");
    if (pattern.isEmpty()) {
        return routes;
    }
    const QRegularExpression wanted(pattern);
    QSet<QString> keep;
    for (auto it = routes.crbegin(); it != routes.crend(); ++it) {
        if (keep.contains(it->route) || wanted.match(it->route).hasMatch()) {
            keep.insert(it->route);
            keep.insert(it->parent);
        }
    }
    std::erase_if(routes, [&keep](const TourRoute& row) { return !keep.contains(row.route); });
    return routes;
}

} // namespace

TEST_F(PageTour, EveryPageAndSheetIsOnTopUsableUnclippedLeavableAndInTheCurrentLanguage)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    fillLibrary();
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<TourRoute> routes = selectedRoutes(tourRoutes());

    names = libraryNames();
    pass = QStringLiteral("1200x800-en");
    window->resize(1200, 800);
    drainEvents();
    runTour(routes);

    // A live switch to Chinese and to the dark theme: the pages already built must follow
    // both. The dark passes run at the window's minimum and again at the first size, as a
    // page laid out wider shows other parts of itself.
    auto* main = ControllerRegistry::instance().find<MainController>();
    // As the General page switches it: the main controller, then the settings' copy.
    runTask(main->setLanguage(QStringLiteral("zh")));
    runTask(ControllerRegistry::instance().find<SettingsPageController>()->loadData());
    // As the reader's day/night button and the General page's row switch it.
    MyManager::host()->setThemeMode(ThemeMode::dark);
    drainEvents();
    foreign = std::make_unique<tour::ForeignTexts>(QStringLiteral("zh"));
    names = libraryNames();
    const QSize minimum = window->minimumSize().isEmpty() ? QSize(1200, 720) : window->minimumSize();
    for (const QSize size : {minimum, QSize(1200, 800)}) {
        pass = QStringLiteral("%1x%2-zh-dark").arg(size.width()).arg(size.height());
        window->resize(size);
        // The app is a child of the window, not in a layout: it follows the window by hand,
        // or a pass would look at an app of the other pass's size.
        host->resize(window->size());
        drainEvents();
        runTour(routes);
    }

    printTimes();
    QStringList lines;
    for (const Fault& f : faults) {
        lines << QStringLiteral("%1: %2: %3").arg(f.route, f.widget, f.what);
    }
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults:\n" << lines.join(QLatin1Char('\n')).toStdString();
}

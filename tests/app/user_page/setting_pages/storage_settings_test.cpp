/*
 * Measures a temporary folder through the real storage page and checks the totals, shares, bar
 * segments and the clearing of the book cache. The tests write files of known size and open the
 * page, which measures on its own; `openPage` returns once that has finished. Clearing goes
 * through the confirmation dialog and may stop a read-aloud session, played here by a registered
 * session that records its stops. The last test makes a measurement fail by taking away a folder's
 * permissions.
 */
#include "app/generated/l10n.h"
#include "app/page_controller/reader_speech_session_controller.h"
#include "app/user_page/setting_pages/storage_settings.h"
#include "app/user_widget/desktop_dialog.h"
#include "platform/controller_registry.h"
#include "platform/locale_code.h"
#include "tests/support/async_test.h"
#include "tests/support/unprivileged_files.h"
#include "tests/support/toast_recorder.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

// A read-aloud session of the book a test names; counts its stops.
class NamedSession : public ReaderSpeechSessionController {
public:
    explicit NamedSession(QString key) : key_(std::move(key)) {}
    QString bookKey() const override { return key_; }
    bool isActive() const override { return true; }
    // Records the flag rather than just a count, so a test sees both how often a session was
    // stopped and whether an automatic sync was asked for.
    QCoro::Task<> stop(bool autoSync) override
    {
        stops.append(autoSync);
        co_return;
    }
    QList<bool> stops;

private:
    QString key_;
};

class StorageSettingsTest : public ::testing::Test {
protected:
    // Loads English, because the tests compare texts such as "Cache cleared" literally.
    void SetUp() override { runAwait(S::load(LocaleCode(QStringLiteral("en")))); }
    void TearDown() override { ControllerRegistry::instance().remove<ReaderSpeechSessionController>(); }

    // A measurement that does not finish fails the expectation here, but the page is still
    // returned.
    std::unique_ptr<StorageSettings> openPage()
    {
        auto page = std::make_unique<StorageSettings>(StorageUsageService(root.path()));
        page->resize(900, 700);
        page->show();
        EXPECT_TRUE(processEventsUntil([&page]() { return !page->isLoading(); }));
        return page;
    }
    static QStringList rowTexts(const QWidget& page)
    {
        QStringList texts;
        for (const QLabel* label : page.findChildren<QLabel*>(QStringLiteral("StorageRowSize"))) {
            texts.append(label->text());
        }
        return texts;
    }
    // Finds the row first and the button inside it, so the button is sure to belong to the stream
    // cache.
    static QAbstractButton* clearButton(const QWidget& page)
    {
        return page.findChild<QWidget*>(QStringLiteral("streamBookCacheRow"))
            ->findChild<QAbstractButton*>(QStringLiteral("StorageRowAction"));
    }
    QString path(const char* name) const { return QDir(root.path()).filePath(QLatin1String(name)); }

    QTemporaryDir root;
};

TEST_F(StorageSettingsTest, AnEmptyFolderReadsZeroEverywhereAndCannotBeCleared)
{
    auto page = openPage();
    ASSERT_TRUE(page->usage().has_value());
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("StorageTotal"))->text(), QStringLiteral("0 B"));
    // Six rows, each with a share of 0%, although the total they would be divided by is zero.
    EXPECT_EQ(rowTexts(*page), QStringList(6, QStringLiteral("0 B · 0%")));
    EXPECT_TRUE(page->findChild<detail::StorageSegmentBar*>()->shown().isEmpty());
    EXPECT_FALSE(clearButton(*page)->isEnabled());
}

TEST_F(StorageSettingsTest, SharesAndSegmentsFollowTheBytes)
{
    // Fewer decimals as the share grows: 0.0001 shows as 0.01%, 0.0123 as 1.2% and 0.123 as 12%. A
    // true zero is plain "0%".
    const std::pair<double, const char*> percents[] = {
        {0, "0%"}, {0.0001, "0.01%"}, {0.0123, "1.2%"}, {0.123, "12%"}, {1, "100%"},
    };
    for (const auto& [fraction, text] : percents) {
        EXPECT_EQ(detail::StorageUsageRow::formatPercent(fraction), QLatin1String(text)) << fraction;
    }
    // A few bytes beside gigabytes still get a sliver; an empty item gets nothing.
    const detail::StorageSegmentBar bar({{"big", 4LL << 30, Qt::red}, {"none", 0, Qt::green}, {"tiny", 3, Qt::blue}},
                                        (4LL << 30) + 3);
    // Weights are parts of 10000. Three bytes beside 4 GiB come to far less than one part and
    // would round to 0, so the weight is raised to 1; the item of 0 bytes is left out.
    ASSERT_EQ(bar.shown().size(), 2);
    EXPECT_EQ(bar.shown().at(1).label, QStringLiteral("tiny"));
    EXPECT_EQ(bar.weights(), QList<int>({10000, 1}));
}

TEST_F(StorageSettingsTest, ClearingAsksFirstStopsOnlyARemoteBooksReadingAndMeasuresAgain)
{
    // One local and one streamed book: the same clearing must leave the first session alone and
    // stop the second.
    for (const QString& key : {QStringLiteral("book:7"), QStringLiteral("stream:abc")}) {
        SCOPED_TRACE(key.toStdString());
        ToastRecorder toasts;
        // Equal sizes in the cache and among the local books, so the cache row shows 2.00 KB and
        // 50%.
        writeTestBytes(path("stream_cache/one/book.txt"), 2048);
        writeTestBytes(path("book/a.epub"), 2048);
        // The registry owns the session; the plain pointer stays usable until the removal at the
        // end of the round.
        auto* session = ControllerRegistry::instance().put(
            std::unique_ptr<ReaderSpeechSessionController>(new NamedSession(key)));
        auto page = openPage();
        EXPECT_EQ(rowTexts(*page).last(), QStringLiteral("2.00 KB · 50%"));
        ASSERT_TRUE(clearButton(*page)->isEnabled());

        // No: nothing happens.
        clearButton(*page)->click();
        drainEvents();
        DesktopDialog* ask = DesktopDialog::topmostOver(page.get());
        ASSERT_NE(ask, nullptr);
        EXPECT_EQ(ask->title(), QStringLiteral("Clear Library Book Cache"));
        ask->actions().at(0)->click(); // Cancel
        drainEvents();
        EXPECT_TRUE(QFile::exists(path("stream_cache/one/book.txt")));

        clearButton(*page)->click();
        drainEvents();
        ask = DesktopDialog::topmostOver(page.get());
        ASSERT_NE(ask, nullptr);
        ask->findChild<QPushButton*>(QStringLiteral("confirmation-yes"))->click();
        ASSERT_TRUE(processEventsUntil([&toasts]() { return toasts.saw("Cache cleared"); }));
        EXPECT_FALSE(page->isClearing());
        EXPECT_EQ(page->usage()->streamBookCache.bytes, 0);
        // The contents are deleted but the cache folder itself stays.
        EXPECT_TRUE(QDir(path("stream_cache")).exists());
        EXPECT_FALSE(clearButton(*page)->isEnabled());
        // A streamed book is stopped once with `autoSync` false; for a local book no stop is
        // recorded.
        EXPECT_EQ(static_cast<NamedSession*>(session)->stops,
                  key.startsWith("stream:") ? QList<bool>({false}) : QList<bool>());
        ControllerRegistry::instance().remove<ReaderSpeechSessionController>();
    }
}

TEST_F(StorageSettingsTest, AFailedMeasurementToastsEndsTheProgressAndKeepsTheLastOne)
{
    // Permission bits do not hold back a privileged user such as root, for whom the locked folder
    // would still be readable and the measurement would succeed.
    if (rerunWithoutFileOverride(QStringLiteral("StorageSettingsTest.AFailedMeasurementToastsEndsTheProgressAndKeepsTheLastOne"))) {
        return;
    }
    ToastRecorder toasts;
    writeTestBytes(path("font/locked/f.ttf"), 100);
    auto page = openPage();
    ASSERT_EQ(page->usage()->fonts.bytes, 100);
    // Locked only after the first measurement, so there is a good result for the page to keep.
    QFile::setPermissions(path("font/locked"), QFileDevice::Permissions());
    // These bytes would appear under local books if a failed run were shown in part.
    writeTestBytes(path("book/new.epub"), 5000);
    page->findChild<QPushButton*>(QStringLiteral("storageRefresh"))->click();
    ASSERT_TRUE(processEventsUntil([&page]() { return !page->isLoading(); }));
    // Given back before the checks, so the temporary folder can be deleted even when one of them
    // fails.
    QFile::setPermissions(path("font/locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Looks for the name of the locked folder, so the toast has to say where the measurement
    // failed.
    EXPECT_TRUE(std::any_of(toasts.lines.begin(), toasts.lines.end(), [](const QString& line) {
        return line.startsWith("[toast]") && line.contains("locked");
    })) << toasts.lines.join('\n').toStdString();
    EXPECT_EQ(page->usage()->fonts.bytes, 100);
    EXPECT_EQ(page->usage()->localBooks.bytes, 0); // the last measurement stays
    EXPECT_TRUE(page->findChild<QPushButton*>(QStringLiteral("storageRefresh"))->isEnabled());
}

} // namespace

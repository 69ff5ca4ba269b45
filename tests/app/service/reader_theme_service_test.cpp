/*
 * Checks how ReaderThemeService chooses a theme, turns theme parameters into colours, and finds
 * the background image and its opacity. Themes come from the library database and image settings
 * from cached preferences, both renewed for each test. resolve() runs the choice against an
 * in-memory map and records what is written, so a case can check the result and the repairs
 * together. A parameter is either a plain name such as grey or fields joined by two bars, such as
 * light||F5F0E6||85.
 */
#include "app/service/reader_theme_service.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/service/main_controller.h"
#include "platform/app_paths.h"
#include "platform/preferences_store.h"
#include "platform/tarvo_error.h"
#include "tests/support/async_test.h"
#include "tests/support/text_literal.h"
#include "tests/support/removed_library_database.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using Ops = DatabaseControllerLocalLibraryOperations;

namespace {

class ReaderThemeServiceTest : public ::testing::Test {
protected:
    // The backgrounds directory lies outside the temporary one and has to be emptied by hand: an
    // image left by another test would be taken as already decoded and would also spoil the file
    // count.
    void SetUp() override
    {
        removeLibraryDatabase();
        QDir(AppPaths::documentsDir() + lit("/backgrounds")).removeRecursively();
        prefs = runTask(PreferencesStore::open(dir.filePath(lit("p.ini"))));
        MainController::setCachedPrefs(prefs);
    }
    // The database controller is a shared instance, so it is closed here before the next SetUp
    // removes the library database.
    void TearDown() override
    {
        MainController::setCachedPrefs(nullptr);
        runTask(DatabaseController::instance().closeDatabase());
    }

    // The stored keys and every write, in order.
    QMap<QString, QString> stored;
    QStringList writes;
    // Runs the choice to its end with callbacks over stored and writes. A key that is absent from
    // the map yields the fallback the service passes in, whereas a key stored with empty text
    // yields that empty text.
    ReaderThemeResolution resolve(const ReaderThemeKeys& keys, Brightness brightness)
    {
        ReaderThemeService::ReadValue read = [this](const QString& key, const QString& fallback) -> QCoro::Task<QString> {
            co_return stored.value(key, fallback);
        };
        ReaderThemeService::WriteValue write = [this](const QString& key, const QString& value) -> QCoro::Task<> {
            stored.insert(key, value);
            // Recorded even if the value equals the stored one, so a needless write shows up as an
            // extra entry.
            writes.append(key + u'=' + value);
            co_return;
        };
        return runTask(ReaderThemeService::resolveTheme(keys, brightness, std::move(read), std::move(write)));
    }

    QTemporaryDir dir;
    std::shared_ptr<PreferencesStore> prefs;
};

} // namespace

TEST_F(ReaderThemeServiceTest, EachReaderFollowsItsSwitchAndRepairsAChoiceOfAMissingTheme)
{
    // Brightness, background and opacity come back joined as light||F5F0E6||85, the parameter
    // expected for this theme below.
    runTask(Ops::insertTheme(lit("custom"), lit("F5F0E6"), lit("light"), lit("85"), QString(), lit("paper")));
    // Asked from the service, so the cases do not depend on which theme comes first in the table.
    const ReaderThemeResolution first = runTask(ReaderThemeService::fallbackTheme());
    const ReaderThemeResolution custom{lit("custom"), lit("light||F5F0E6||85")};
    struct Case {
        const char* name;
        ReaderThemeKeys keys;
        Brightness brightness;
        // theme, switch, day, night as stored; empty means unset
        QStringList choice;
        ReaderThemeResolution expected;
        QStringList expectedWrites; // "<role>=<value>" with role theme/autoSwitch
    };
    const auto text = ReaderThemeKeys::text();
    const auto comic = ReaderThemeKeys::comic();
    const auto pdf = ReaderThemeKeys::pdf();
    // The switch needs both ids. With both present it picks by brightness, and writes the theme
    // only if it differs from the current one: orange at night with grey as the night theme gives
    // the write theme=grey. A deleted night theme turns the switch off and selects the fallback
    // even by day, although the day theme still exists. A deleted current theme is replaced as
    // well, and the switch is written off if that id was also the day id, even where it was
    // already false.
    const Case cases[] = {
        {"night theme at night", text, Brightness::dark, {"orange", "true", "white", "grey"}, {"grey", "grey"}, {"theme=grey"}},
        {"day theme by day", comic, Brightness::light, {"orange", "true", "white", "custom"}, {"white", "white"}, {"theme=white"}},
        {"already the chosen one", pdf, Brightness::dark, {"custom", "true", "white", "custom"}, custom, {}},
        {"night theme deleted", pdf, Brightness::light, {"white", "true", "white", "gone"}, first, {"autoSwitch=false", "theme=" + first.uniqueId}},
        {"switch on without a night id", text, Brightness::dark, {"custom", "true", "white", ""}, custom, {}},
        {"current theme present", comic, Brightness::dark, {"grey", "", "", ""}, {"grey", "grey"}, {}},
        {"current theme deleted", comic, Brightness::light, {"gone", "false", "white", "grey"}, first, {"theme=" + first.uniqueId}},
        {"deleted theme was the day one", pdf, Brightness::light, {"gone", "false", "gone", "grey"}, first,
         {"autoSwitch=false", "theme=" + first.uniqueId}},
        // The empty id matches the unset day id, so the switch is written off as well.
        {"empty current id", text, Brightness::light, {"", "", "", ""}, first, {"autoSwitch=false", "theme=" + first.uniqueId}},
        {"nothing stored", text, Brightness::light, {}, {"orange", "orange"}, {}},
    };
    for (const Case& c : cases) {
        stored.clear();
        writes.clear();
        // In the same order as the entries of choice, so one index serves both lists.
        const QString keys[] = {c.keys.theme, c.keys.autoSwitch, c.keys.day, c.keys.night};
        for (qsizetype i = 0; i < c.choice.size(); ++i) {
            // An empty first entry is stored as empty text, while an empty later entry stays
            // unset. This keeps the case with an empty current id apart from the one with nothing
            // stored, where the service's fallback gives orange.
            if (i == 0 || !c.choice[i].isEmpty()) {
                stored.insert(keys[i], c.choice[i]);
            }
        }
        EXPECT_EQ(resolve(c.keys, c.brightness), c.expected) << c.name;
        QStringList expected;
        // Taken by value because the case is const. The role names are swapped for the key names
        // of the reader under test, so one table can serve all three.
        for (QString write : c.expectedWrites) {
            write.replace(lit("autoSwitch="), c.keys.autoSwitch + u'=');
            write.replace(lit("theme="), c.keys.theme + u'=');
            expected.append(write);
        }
        // Compares order too: the switch has to be turned off before the fallback theme is
        // written.
        EXPECT_EQ(writes, expected) << c.name;
    }
}

TEST_F(ReaderThemeServiceTest, AnEmptyThemeTableFailsBeforeAnyWrite)
{
    auto db = runTask(DatabaseController::instance().database());
    runTask(db->execute(lit("DELETE FROM Themes")));
    stored.insert(lit("readTheme"), lit("orange"));
    try {
        resolve(ReaderThemeKeys::text(), Brightness::light);
        // Without this the test would pass if resolve() returned normally, since no write would
        // have been made either.
        ADD_FAILURE() << "resolved without themes";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), lit("Reader theme library is empty"));
    }
    EXPECT_TRUE(writes.isEmpty());
}

TEST_F(ReaderThemeServiceTest, ColoursOpacityAndDarknessOfThemeParameters)
{
    using S = ReaderThemeService;
    const QString light = lit("light||F5F0E6||85");
    EXPECT_EQ(S::backgroundColor(light), QColor::fromRgba(0xFFF5F0E6));
    // rgb() leaves the alpha out, so the colour is compared here and the opacity on its own below.
    EXPECT_EQ(S::textColor(light).rgb(), QColor::fromRgba(0xFF222222).rgb());
    // The tolerance allows for alpha being rounded to eight bits: 0.85 becomes 217 of 255, or
    // about 0.851.
    EXPECT_NEAR(S::textColor(light).alphaF(), 0.85, 0.003);
    EXPECT_EQ(S::infoBarColor(light).rgb(), QColor(Qt::black).rgb());
    EXPECT_NEAR(S::infoBarColor(light).alphaF(), 0.85, 0.003);
    EXPECT_FALSE(S::isDark(light));

    struct Opacity {
        const char* param;
        int percent;
    };
    // A missing or unreadable percentage counts as 100, and a readable one is kept between 20 and
    // 100: 10 is raised to 20 and 250 is lowered to 100.
    for (const Opacity& c : {Opacity{"dark||202020", 100}, Opacity{"dark||202020||10", 20}, Opacity{"dark||202020||250", 100},
                             Opacity{"dark||202020||x", 100}, Opacity{"grey", 100}}) {
        EXPECT_EQ(S::textOpacity(lit(c.param)), c.percent) << c.param;
    }
    EXPECT_EQ(S::textColor(lit("grey")), QColor::fromRgba(0xFFCCCCCC));
    EXPECT_EQ(S::textColor(lit("orange")), QColor::fromRgba(0xFF222222));
    EXPECT_EQ(S::textColor(lit("white")), QColor::fromRgba(0xFF222222));
    EXPECT_EQ(S::infoBarColor(lit("white")), QColor::fromRgba(0x8A000000));
    EXPECT_EQ(S::infoBarColor(lit("grey")), QColor::fromRgba(0xFF9E9E9E));
    // Compared without alpha, because the 50 percent in the parameter makes the colour
    // translucent.
    EXPECT_EQ(S::infoBarColor(lit("dark||202020||50")).rgb(), QColor::fromRgba(0xFF9E9E9E).rgb());

    // A custom text colour decides darkness by the page's luminance.
    EXPECT_TRUE(S::isDark(lit("EEEEEE||1A1A1A")));
    // The first field is the text colour and the second the page, so the near-white FAFAFA makes
    // this light.
    EXPECT_FALSE(S::isDark(lit("111111||FAFAFA")));
    EXPECT_TRUE(S::isDark(lit("grey")));
    // The word dark settles it by itself: the white page behind it is not consulted.
    EXPECT_TRUE(S::isDark(lit("dark||FFFFFF")));
    EXPECT_FALSE(S::isDark(lit("orange")));

    EXPECT_THROW(S::textColor(lit("abc||FFFFFF")), FormatError);
    try {
        S::parseTextColor(lit("abc"));
    } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), lit("Invalid reader text color: abc"));
    }
    // Four fields are too many, and the next line shows that a page colour which is not
    // hexadecimal is refused as well.
    EXPECT_THROW(S::backgroundColor(lit("a||b||c||d")), FormatError);
    EXPECT_THROW(S::backgroundColor(lit("light||zzzzzz")), FormatError);
}

TEST_F(ReaderThemeServiceTest, AnEditedBuiltInThemeResolvesToItsCustomParameter)
{
    // An untouched built-in theme resolves to its bare name, as grey does in the cases above. Once
    // edited, it resolves to the stored fields like a custom one.
    runTask(Ops::updateThemes(lit("orange"), lit("DFC4A1"), lit("dark"), lit("70"), QString(), lit("none")));
    EXPECT_EQ(runTask(ReaderThemeService::resolveThemeParam(lit("orange"))), lit("dark||DFC4A1||70"));
    EXPECT_EQ(runTask(ReaderThemeService::resolveThemeParam(lit("gone"))), std::nullopt);
    EXPECT_EQ(runTask(ReaderThemeService::resolveThemeParam(QString())), std::nullopt);
}

TEST_F(ReaderThemeServiceTest, ThemeImagesAreDecodedOnceAndOpacityReadsLeniently)
{
    MainController main;
    // With this scheme the image and its transparency come from the theme given by id; with
    // global, set further down, the transparency comes from the preferences.
    runTask(prefs->setString(lit("bgImageScheme"), lit("theme")));
    // The bytes need not form a picture, because the service only undoes the base64 and writes the
    // result to a file.
    const QByteArray picture = QByteArrayLiteral("\x89PNG not really, but bytes");
    const QString base64 = QString::fromLatin1(picture.toBase64());
    // The last argument is a transparency in percent, so 30 here means an opacity of 0.7 and 45 in
    // the next theme means 0.55.
    runTask(Ops::insertTheme(lit("pictured"), lit("FFFFFF"), lit("light"), lit("100"), base64, lit("none"), lit("30")));
    runTask(Ops::insertTheme(lit("plain"), lit("FFFFFF"), lit("light"), lit("100"), QString(), lit("none"), lit("45")));

    const QString path = runTask(ReaderThemeService::resolveBackgroundImagePath(main, lit("pictured")));
    // The file name is taken from the base64 text, not from the decoded bytes, so the path is
    // known before anything is decoded.
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(base64.toUtf8(), QCryptographicHash::Md5).toHex());
    EXPECT_EQ(path, QDir(AppPaths::documentsDir()).filePath(lit("backgrounds/theme_") + digest));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), picture);
    file.close();
    // An existing file is taken as it is: the image was decoded before.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Content that differs from the picture under the same name: decoding again would overwrite it
    // and fail the comparison below.
    file.write("kept");
    file.close();
    EXPECT_EQ(runTask(ReaderThemeService::resolveBackgroundImagePath(main, lit("pictured"))), path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArrayLiteral("kept"));
    EXPECT_EQ(QDir(AppPaths::documentsDir() + lit("/backgrounds")).entryList(QDir::Files).size(), 1) << "no temporary left";

    // A theme without an image and a theme that does not exist both give an empty path. For the
    // opacity they differ: the first keeps its own value, the second counts as fully opaque.
    EXPECT_EQ(runTask(ReaderThemeService::resolveBackgroundImagePath(main, lit("plain"))), QString());
    EXPECT_EQ(runTask(ReaderThemeService::resolveBackgroundImagePath(main, lit("gone"))), QString());
    EXPECT_DOUBLE_EQ(runTask(ReaderThemeService::resolveBackgroundImageOpacity(main, lit("pictured"))), 0.7);
    EXPECT_DOUBLE_EQ(runTask(ReaderThemeService::resolveBackgroundImageOpacity(main, lit("plain"))), 0.55);
    EXPECT_DOUBLE_EQ(runTask(ReaderThemeService::resolveBackgroundImageOpacity(main, lit("gone"))), 1.0);

    runTask(prefs->setString(lit("bgImageScheme"), lit("global")));
    struct Transparency {
        const char* stored;
        double opacity;
    };
    // Opacity is one minus the transparency over 100, held between 0 and 1. So 30.0 gives 0.7, 150
    // gives 0 and -20 gives 1, while text that is not a number counts as no transparency.
    for (const Transparency& c : {Transparency{"0", 1.0}, Transparency{"30", 0.7}, Transparency{"30.0", 0.7},
                                  Transparency{"150", 0.0}, Transparency{"-20", 1.0}, Transparency{"much", 1.0}}) {
        runTask(prefs->setString(lit("bgImageTransparency"), lit(c.stored)));
        EXPECT_NEAR(runTask(ReaderThemeService::resolveBackgroundImageOpacity(main, QString())), c.opacity, 1e-9) << c.stored;
        EXPECT_EQ(prefs->getString(lit("bgImageTransparency")), lit(c.stored)) << "the stored text stays";
    }
    // An unknown scheme is an error and does not fall back to one of the other two.
    runTask(prefs->setString(lit("bgImageScheme"), lit("tiled")));
    EXPECT_THROW(runTask(ReaderThemeService::resolveBackgroundImageOpacity(main, QString())), StateError);
}

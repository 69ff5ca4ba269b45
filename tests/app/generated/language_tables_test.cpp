/*
 * Checks the Simplified Chinese, Traditional Chinese and Japanese message tables against the
 * English list and against the writing rules of their languages. The lists are compiled in here as
 * plain arrays, by including the .def files under local macros, and are compared entry by entry
 * with the tables the registry returns. Other tests load a language through S::load() and read the
 * texts back through the accessors, which answer for whichever language was loaded last. That
 * state is process-wide, so the test class resets it before and after each test.
 */
#include "app/generated/intl/messages_all.h"
#include "app/generated/l10n.h"
#include "platform/locale_code.h"
#include "tests/app/generated/message_texts_test_support.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

// Renamed marks a key whose accessor goes by another name; its text is fixed like that of Fixed.
// Arguments marks a pattern with numbered placeholders, which the tests on fixed texts leave out.
enum class Kind { Fixed, Renamed, Arguments };

// Plain pointers into static storage: a table of QStrings this long takes the compiler
// minutes.
struct Pair {
    const char16_t* key;
    const char16_t* text;
    Kind kind;
};

// Each entry of a .def file becomes one array element, with the trailing comma supplied here. u""
// #key joins an empty UTF-16 literal to the stringized key, so a key cancel becomes u"cancel".
#define TARVO_MESSAGE(key, text) Pair{u"" #key, u"" text, Kind::Fixed},
#define TARVO_MESSAGE_RENAMED(key, accessor, text) Pair{u"" #key, u"" text, Kind::Renamed},
#define TARVO_MESSAGE_ARGS(key, pattern) Pair{u"" #key, u"" pattern, Kind::Arguments},
constexpr Pair englishPairs[] = {
#include "app/generated/intl/messages_en.def"
};
constexpr Pair simplifiedPairs[] = {
#include "app/generated/intl/messages_zh.def"
};
constexpr Pair traditionalPairs[] = {
#include "app/generated/intl/messages_zh_TW.def"
};
constexpr Pair japanesePairs[] = {
#include "app/generated/intl/messages_ja.def"
};
#undef TARVO_MESSAGE
#undef TARVO_MESSAGE_RENAMED
#undef TARVO_MESSAGE_ARGS

QString text(const char16_t* literal)
{
    return QString::fromUtf16(literal);
}

// The name is the registry's name of the table, the locale is what the tests load to reach it.
// They differ for zh and ja, which are loaded as zh_CN and ja_JP and so go through the fallback to
// the table of the language. The span is a view of a static array and owns nothing.
struct Language {
    QString name;
    LocaleCode locale;
    std::span<const Pair> pairs;
};

const std::vector<Language>& languages()
{
    static const std::vector<Language> all = {
        {"zh", LocaleCode("zh", std::nullopt, QString("CN")), simplifiedPairs},
        {"zh_TW", LocaleCode("zh", std::nullopt, QString("TW")), traditionalPairs},
        {"ja", LocaleCode("ja", std::nullopt, QString("JP")), japanesePairs},
    };
    return all;
}

// An unknown name throws, which fails the test that asked, so a fixture row with a misspelt
// language can't be passed over. The reference returned points into the static list and stays
// valid.
const Language& language(const QString& name)
{
    for (const Language& language : languages()) {
        if (language.name == name) {
            return language;
        }
    }
    throw std::invalid_argument(name.toStdString());
}

// Collects the numbers in {0}, {1} and so on, sorted but with repeats kept. A pattern with {1}
// before {0} gives [0, 1] and so matches one that has them in the other order, while a second {0}
// gives [0, 0, 1] and does not.
QList<int> argumentNumbers(const QString& pattern)
{
    static const QRegularExpression placeholder(QStringLiteral(R"(\{(\d+)\})"));
    QList<int> numbers;
    for (auto match = placeholder.globalMatch(pattern); match.hasNext();) {
        numbers << match.next().captured(1).toInt();
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// The fixed texts as the accessors give them with this language loaded.
std::map<QString, QString> shownTexts(const Language& language)
{
    S::load(language.locale);
    std::map<QString, QString> texts;
    for (auto& [key, text] : accessorTexts(S::current())) {
        texts.emplace(key, text);
    }
    return texts;
}

std::map<QString, QString> englishTexts()
{
    std::map<QString, QString> texts;
    for (const Pair& pair : englishPairs) {
        // Patterns are left out so that the keys match those of shownTexts(), which holds fixed
        // texts only; the sizes of the two maps are compared later.
        if (pair.kind != Kind::Arguments) {
            texts.emplace(text(pair.key), text(pair.text));
        }
    }
    return texts;
}

// ICU's script conversion between Simplified and Traditional characters.
class Transform {
public:
    explicit Transform(const char* name)
    {
        // ICU reports a transform it can't make through the status and does not throw. The pointer
        // is cleared on failure, so valid() tells the caller.
        UErrorCode status = U_ZERO_ERROR;
        transliterator_.reset(icu::Transliterator::createInstance(name, UTRANS_FORWARD, status));
        if (U_FAILURE(status)) {
            transliterator_.reset();
        }
    }
    bool valid() const { return transliterator_ != nullptr; }
    // Needs valid(), since the pointer is used unchecked. QString and icu::UnicodeString both hold
    // UTF-16, so the text passes over by pointer and length with no conversion. The transform
    // works in place and may change the length, so the result's own length is used.
    QString operator()(const QString& text) const
    {
        icu::UnicodeString unicode(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
        transliterator_->transliterate(unicode);
        return QString(reinterpret_cast<const QChar*>(unicode.getBuffer()), unicode.length());
    }

private:
    std::unique_ptr<icu::Transliterator> transliterator_;
};

class LanguageTables : public ::testing::Test {
protected:
    void SetUp() override { S::resetForTesting(); }
    void TearDown() override { S::resetForTesting(); }
};

} // namespace

TEST_F(LanguageTables, EachListsTheEnglishKeysInOrderWithTheirKindsAndArguments)
{
    // Comparing the lists with each other would miss an entry lost from all of them, so the count
    // is fixed here and has to change with the lists.
    ASSERT_EQ(std::size(englishPairs), 1273u);
    for (const Language& language : languages()) {
        SCOPED_TRACE(language.name.toStdString());
        const std::span<const Pair> pairs = language.pairs;
        ASSERT_EQ(pairs.size(), std::size(englishPairs));
        for (size_t i = 0; i < pairs.size(); ++i) {
            const Pair& english = englishPairs[i];
            const std::string key = text(english.key).toStdString();
            // Stops at the first key out of step, because one missing entry would shift the later
            // ones and report them too.
            ASSERT_EQ(text(pairs[i].key), text(english.key)) << "entry " << i;
            EXPECT_TRUE(pairs[i].kind == english.kind) << key;
            // A translation may move its placeholders but not drop, add or repeat one.
            EXPECT_EQ(argumentNumbers(text(pairs[i].text)), argumentNumbers(text(english.text))) << key;
            EXPECT_FALSE(text(pairs[i].text).trimmed().isEmpty()) << key;
        }
        // The registry hands out the table built from this very list.
        const MessageLookup* table = messages_all::detail::findExact(language.name);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->localeName(), language.name);
        EXPECT_EQ(table->messages().size(), static_cast<qsizetype>(pairs.size()));
        // With the sizes equal and the keys distinct, finding each listed key also shows that the
        // table has no others.
        for (const Pair& pair : pairs) {
            const MessageLookup::Value* value = table->entry(text(pair.key));
            ASSERT_NE(value, nullptr) << text(pair.key).toStdString();
            EXPECT_EQ(value->takesArguments(), pair.kind == Kind::Arguments);
            if (pair.kind != Kind::Arguments) {
                EXPECT_EQ(value->apply({}), text(pair.text));
            }
        }
    }
}

TEST_F(LanguageTables, TheTextsThatCarryDecisionsShowCharacterForCharacter)
{
    QFile file(QStringLiteral(TARVO_TEST_FIXTURES "/texts/translated_texts.tsv"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    std::map<QString, std::vector<std::pair<QString, QString>>> expected;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(u'\t');
        ASSERT_EQ(fields.size(), 3) << line.toStdString();
        QString decoded;
        for (qsizetype i = 0; i < fields[2].size(); ++i) {
            if (fields[2][i] == u'\\' && i + 1 < fields[2].size()) {
                // The increment in the condition is done before either branch, so fields[2][i] on
                // the right is already the character after the backslash.
                decoded += fields[2][++i] == u'n' ? QChar(u'\n') : fields[2][i];
            } else {
                decoded += fields[2][i];
            }
        }
        expected[fields[0]].emplace_back(fields[1], decoded);
    }
    // Three languages are required, and more than 150 texts for each, so a fixture cut short can't
    // pass by checking little.
    ASSERT_EQ(expected.size(), 3u);
    for (const auto& [name, cases] : expected) {
        SCOPED_TRACE(name.toStdString());
        const std::map<QString, QString> shown = shownTexts(language(name));
        EXPECT_GT(cases.size(), 150u);
        for (const auto& [key, text] : cases) {
            // Checked first because at() throws on a missing key, which would end the test without
            // naming it.
            ASSERT_TRUE(shown.count(key)) << key.toStdString();
            EXPECT_EQ(shown.at(key), text) << key.toStdString();
        }
    }
}

TEST_F(LanguageTables, ArgumentsStandWhereEachLanguagePutsThem)
{
    struct Case {
        const char* language;
        // A function and not a ready text, since the text depends on the language in force, which
        // the loop below loads just before the call.
        std::function<QString(const S&)> text;
        QString expected;
    };
    // The order of the arguments in the text can differ from that of the call: booksNotMarked(2,
    // 7) reads "7 本书中有 2 本" in zh, and booksNotMarked(1, 4) puts 4 before 1 in ja as well. Counts
    // do not change the wording, as 全 0 件, 全 1 件 and 全 12345 件 show.
    const std::vector<Case> cases = {
        {"zh", [](const S& s) { return s.booksNotMarked(2, 7); }, "7 本书中有 2 本未能标记"},
        {"zh", [](const S& s) { return s.cloudDriveAuthorize("OneDrive"); }, "授权 OneDrive"},
        {"zh", [](const S& s) { return s.cloudDriveBrowserHint("Dropbox"); },
         "请在系统浏览器中完成 Dropbox 授权，完成后将尝试自动返回应用。如未返回，请点击浏览器中的“返回应用”按钮。"},
        {"zh", [](const S& s) { return s.databaseRepairIssueCount(1); }, "已修复 1 个问题"},
        {"zh", [](const S& s) { return s.deleteSelectedTagsHint(2); }, "是否删除选中的 2 个标签？书籍将保留在书库中。"},
        {"zh", [](const S& s) { return s.filesNotDownloaded(3, "a.epub, b.epub, c.epub"); },
         "3 个文件未能下载：a.epub, b.epub, c.epub"},
        {"zh", [](const S& s) { return s.goalMinutes(30); }, "30分钟"},
        {"zh", [](const S& s) { return s.goalTimeLeft(12); }, "剩余时间：12分钟"},
        {"zh", [](const S& s) { return s.invalidPageNumber(250); }, "请输入 1 到 250 之间的页码"},
        {"zh", [](const S& s) { return s.listBookCount(3); }, "3 本"},
        {"zh", [](const S& s) { return s.logCount("{0}"); }, "共 {0} 条记录"},
        {"zh", [](const S& s) { return s.notesCount(12345); }, "12345 条笔记"},
        {"zh", [](const S& s) { return s.pageJumpRange(320); }, "页码范围：1–320"},
        {"zh", [](const S& s) { return s.searchResultCount(0); }, "共 0 个结果"},
        {"zh", [](const S& s) { return s.seriesReadingTimeHours(1, 2, 3); }, "1 时 2 分 3 秒"},
        {"zh", [](const S& s) { return s.seriesReadingTimeMinutes(5, 30); }, "5 分 30 秒"},
        {"zh", [](const S& s) { return s.seriesReadingTimeSeconds(45); }, "45 秒"},
        {"zh", [](const S& s) { return s.streamCacheSizeMB(512); }, "512 MB"},
        {"zh", [](const S& s) { return s.ttsPauseAfterMinutes(15); }, "15 分钟后暂停"},
        {"zh", [](const S& s) { return s.ttsPauseTimerRemaining(7); }, "剩余 7 分钟"},

        {"zh_TW", [](const S& s) { return s.cloudDriveAuthorize("OneDrive"); }, "授權 OneDrive"},
        {"zh_TW", [](const S& s) { return s.cloudDriveBrowserHint("Dropbox"); },
         "請在系統瀏覽器中完成 Dropbox 授權，完成後將嘗試自動返回應用程式。若未返回，請點擊瀏覽器中的「返回應用」按鈕。"},
        {"zh_TW", [](const S& s) { return s.databaseRepairIssueCount(3); }, "已修復 3 個問題"},
        {"zh_TW", [](const S& s) { return s.deleteSelectedTagsHint(2); }, "是否刪除選取的 2 個標籤？書籍將保留在書庫中。"},
        {"zh_TW", [](const S& s) { return s.goalTimeLeft(5); }, "剩餘時間：5分鐘"},
        {"zh_TW", [](const S& s) { return s.invalidPageNumber(350); }, "請輸入 1 到 350 之間的頁碼"},
        {"zh_TW", [](const S& s) { return s.listBookCount(12); }, "12 本"},
        {"zh_TW", [](const S& s) { return s.logCount("0"); }, "共 0 條記錄"},
        {"zh_TW", [](const S& s) { return s.notesCount(1); }, "1 則筆記"},
        {"zh_TW", [](const S& s) { return s.pageJumpRange(350); }, "頁碼範圍：1–350"},
        {"zh_TW", [](const S& s) { return s.searchResultCount(0); }, "共 0 個結果"},
        {"zh_TW", [](const S& s) { return s.seriesReadingTimeHours(2, 5, 9); }, "2 時 5 分 9 秒"},
        {"zh_TW", [](const S& s) { return s.seriesReadingTimeMinutes(5, 30); }, "5 分 30 秒"},
        {"zh_TW", [](const S& s) { return s.seriesReadingTimeSeconds(45); }, "45 秒"},
        {"zh_TW", [](const S& s) { return s.streamCacheSizeMB(512); }, "512 MB"},
        {"zh_TW", [](const S& s) { return s.ttsPauseAfterMinutes(30); }, "30 分鐘後暫停"},
        {"zh_TW", [](const S& s) { return s.ttsPauseTimerRemaining(15); }, "剩餘 15 分鐘"},

        {"ja", [](const S& s) { return s.booksNotMarked(1, 4); }, "4 冊中 1 冊をマークできませんでした"},
        {"ja", [](const S& s) { return s.cloudDriveAuthorize("OneDrive"); }, "OneDrive を認証"},
        {"ja", [](const S& s) { return s.cloudDriveBrowserHint("Dropbox"); },
         "ブラウザーで Dropbox の認証を完了すると、アプリへの自動復帰を試みます。戻らない場合は、ブラウザーの「Return to app」ボタンを押してください。"},
        {"ja", [](const S& s) { return s.databaseRepairIssueCount(4); }, "問題を 4 件修復しました"},
        {"ja", [](const S& s) { return s.deleteSelectedTagsHint(2); }, "選択した 2 個のタグを削除しますか？本はライブラリに残ります。"},
        {"ja", [](const S& s) { return s.goalMinutes(45); }, "45分"},
        {"ja", [](const S& s) { return s.invalidPageNumber(250); }, "1 から 250 までのページ番号を入力してください"},
        {"ja", [](const S& s) { return s.listBookCount(2); }, "2 冊"},
        {"ja", [](const S& s) { return s.logCount("12345"); }, "合計 12345 件の記録"},
        {"ja", [](const S& s) { return s.notesCount(1); }, "1 件のノート"},
        {"ja", [](const S& s) { return s.pageJumpRange(250); }, "ページ範囲：1–250"},
        {"ja", [](const S& s) { return s.searchResultCount(0); }, "全 0 件"},
        {"ja", [](const S& s) { return s.searchResultCount(1); }, "全 1 件"},
        {"ja", [](const S& s) { return s.searchResultCount(12345); }, "全 12345 件"},
        {"ja", [](const S& s) { return s.seriesReadingTimeHours(1, 2, 3); }, "1 時間 2 分 3 秒"},
        {"ja", [](const S& s) { return s.seriesReadingTimeMinutes(5, 30); }, "5 分 30 秒"},
        {"ja", [](const S& s) { return s.seriesReadingTimeSeconds(45); }, "45 秒"},
        {"ja", [](const S& s) { return s.streamCacheSizeMB(512); }, "512 MB"},
        {"ja", [](const S& s) { return s.ttsPauseAfterMinutes(30); }, "30 分後に一時停止"},
        {"ja", [](const S& s) { return s.ttsPauseTimerRemaining(15); }, "残り 15 分"},
    };
    QSet<QString> languagesSeen;
    for (const Case& c : cases) {
        S::load(language(QString::fromLatin1(c.language)).locale);
        EXPECT_EQ(c.text(S::current()), c.expected) << c.language;
        languagesSeen << QString::fromLatin1(c.language);
    }
    EXPECT_EQ(languagesSeen.size(), 3);
    // An argument holding a placeholder stays as it is, and the text is not read again.
    S::load(language("ja").locale);
    EXPECT_EQ(S::current().cloudDriveAuthorize("{0}"), "{0} を認証");
    EXPECT_EQ(S::current().notesCount(-3), "-3 件のノート");
}

TEST_F(LanguageTables, EachTableFollowsTheWritingConventionsOfItsLanguage)
{
    // Read from the compiled list and not through the accessors, so no English load is needed
    // beside the language under test.
    const std::map<QString, QString> english = englishTexts();
    // Texts that stay as in English, in their Latin script or as a language's own name.
    const QStringList sharedEverywhere = {"addCloudMountFtp",          "dropboxProviderName",
                                          "english",                   "japanese",
                                          "oneDriveProviderName",      "ttsAliyunAccessKeyIdLabel",
                                          "ttsAliyunAccessKeySecretLabel", "ttsAliyunTokenLabel",
                                          "ttsAzureApiKeyLabel",       "webdavProviderName"};
    // Compared both ways below: a listed text that differs from the English fails, and so does an
    // unlisted one that equals it. For example, bing is listed for zh_TW and ja but not for zh, so
    // the zh text has to differ.
    const std::map<QString, QStringList> sameAsEnglish = {
        {"zh", sharedEverywhere + QStringList{"chinese", "traditionalChinese"}},
        {"zh_TW", sharedEverywhere + QStringList{"bing", "google"}},
        {"ja", sharedEverywhere + QStringList{"addCloudMountBaiduNetdisk", "baidu", "baiduNetdiskProviderName", "bing",
                                              "chinese", "google", "ttsAzureEngine"}},
    };
    // Chinese texts that set Latin letters or digits tight against Han characters.
    const QStringList tight = {"QGroup",  "appVersionTooLow", "pdfComic",          "pdfComicImportMethod",
                               "pdfStyle", "webdavSettings",  "fontToast",         "letterSpacingToast",
                               "marginToast", "spacingToast", "textIndentToast",   "timeToast",
                               "coverWidthToast"};
    // Traditional text writes these two services in Latin letters too.
    const QStringList tightInTraditional = tight + QStringList{"bingTranslate", "googleTranslate"};
    // Chinese sentences that end without a mark where the English ends with one.
    const QStringList unmarkedEnds = {"appVersionTooLowHint", "baiduNetdiskTokenOutOfSync", "credentialSyncKeyInvalid",
                                      "databaseUpdateHint",   "ftpInvalidAddress",         "mergeHint",
                                      "noReadingListBooks",   "noReadingLists",            "readerPageColorUnavailable",
                                      "streamNovelComicHint", "sureDelete",                "textRuleSample",
                                      "wordCountFailed"};
    // Han characters only: \p{Han} also takes in the full-width marks used beside Han text.
    const QString han = QStringLiteral(R"([\x{3400}-\x{9FFF}\x{F900}-\x{FAFF}])");
    // Finds an ASCII comma, question mark, semicolon or parenthesis that touches a Han character
    // on either side: "中文(" matches, "中文 (" does not.
    const QRegularExpression asciiNextToHan(han + QStringLiteral("[,?;()]|[,?;()]") + han);
    // Finds a Latin letter or ASCII digit set against a Han character with no space between: "30分"
    // matches, "30 分" does not.
    const QRegularExpression latinNextToHan(han + QStringLiteral("[A-Za-z0-9]|[A-Za-z0-9]") + han);
    const QRegularExpression spaceAtFullWidthMark(QStringLiteral(" [，。？：；、（）]|[，。？：；、（）] "));
    // The only keys whose translations have a line break. The English redownloadCoverHint has one
    // too, but its translations must stay on a single line.
    const QStringList twoLines = {"databaseUpdateHint", "privacyModeHint"};
    // A Simplified text has no character that only Traditional text uses, and back.
    const Transform toSimplified("Hant-Hans");
    const Transform toTraditional("Hans-Hant");
    // Stops here if ICU lacks either transform, because the calls below use it unchecked.
    ASSERT_TRUE(toSimplified.valid() && toTraditional.valid());

    for (const Language& language : languages()) {
        SCOPED_TRACE(language.name.toStdString());
        const bool chinese = language.name != QLatin1String("ja");
        const std::map<QString, QString> shown = shownTexts(language);
        // Equal sizes, together with at() below throwing for an unknown key, mean that both maps
        // have the same keys.
        ASSERT_EQ(shown.size(), english.size());
        for (const auto& [key, text] : shown) {
            const std::string k = key.toStdString();
            const QString& en = english.at(key);
            EXPECT_EQ(text == en, sameAsEnglish.at(language.name).contains(key)) << k;
            EXPECT_EQ(text.contains(u'\n'), twoLines.contains(key)) << k;
            EXPECT_FALSE(text.contains(u'"')) << k;
            // For Japanese only a few marks it must not take over from Chinese text are tested;
            // the spacing, script and sentence checks below are for the two Chinese tables.
            if (!chinese) {
                EXPECT_FALSE(text.contains(u'，') || text.contains(u'！') || text.contains(u'“')) << k;
                continue;
            }
            EXPECT_FALSE(asciiNextToHan.match(text).hasMatch()) << k;
            EXPECT_FALSE(spaceAtFullWidthMark.match(text).hasMatch()) << k;
            const bool traditional = language.name == QLatin1String("zh_TW");
            // An equality and not a ban: a listed text that is properly spaced fails until its key
            // is taken off the list. The Traditional list adds bingTranslate and googleTranslate,
            // which in the Simplified table must not match.
            EXPECT_EQ(latinNextToHan.match(text).hasMatch(), (traditional ? tightInTraditional : tight).contains(key)) << k;
            if (language.name == QLatin1String("zh")) {
                EXPECT_FALSE(text.contains(u'「') || text.contains(u'」')) << k;
                // The text is 日本語, whose 語 would turn into 语 and fail the comparison.
                if (key != QLatin1String("japanese")) { // the language's own name, in its own script
                    EXPECT_EQ(toSimplified(text), text) << k;
                }
            } else {
                EXPECT_FALSE(text.contains(u'“') || text.contains(u'”')) << k;
                // A text already in Traditional characters comes back unchanged, while a stray 书
                // would come back as 書 and show.
                EXPECT_EQ(toTraditional(text), text) << k;
            }
            // Three dots do not count as the end of a sentence, so "Loading..." asks for no 。 in
            // the translation, while "The RAR archive is damaged or invalid." does.
            const bool englishSentence = (en.endsWith(u'.') && !en.endsWith(QStringLiteral("..."))) || en.endsWith(u'?');
            const bool sentence = text.endsWith(u'。') || text.endsWith(u'？');
            // Holds in both directions: a translation may not add a final mark where the English
            // has none.
            EXPECT_EQ(sentence, englishSentence && !unmarkedEnds.contains(key)) << k;
        }
    }
}

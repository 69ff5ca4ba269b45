/*
 * Checks the English message list, the header that declares the accessors, and the texts the
 * accessors return. The list is compiled in from the .def file and turned into QStrings at start;
 * the tests compare it with the tables the registry finds, the declarations read from l10n.h and a
 * file of expected wordings. Tests that go through the accessors first load a locale: fr to get
 * the accessors' own defaults, en for the table. The test class clears that process-wide choice
 * around each test.
 */
#include "app/generated/intl/messages_all.h"
#include "app/generated/intl/messages_en.h"
#include "app/generated/l10n.h"
#include "platform/locale_code.h"
#include "platform/message_lookup.h"
#include "tests/app/generated/message_texts_test_support.h"

#include <QFile>
#include <QRegularExpression>

#include <map>

#include <gtest/gtest.h>

namespace {

struct MessagePair {
    QString key;
    QString text;
    bool takesArguments;
};

// The table as the app stores it, made QStrings at start: an initializer of a thousand
// QString pairs takes the compiler minutes under the sanitizers.
#define TARVO_MESSAGE(key, text) MessageLookup::Source{u"" #key, u"" text, false},
// The accessor's name is left out, as the entry keeps only the key, the text and the argument
// flag.
#define TARVO_MESSAGE_RENAMED(key, accessor, text) MessageLookup::Source{u"" #key, u"" text, false},
#define TARVO_MESSAGE_ARGS(key, pattern) MessageLookup::Source{u"" #key, u"" pattern, true},
constexpr MessageLookup::Source storedEnglishMessages[] = {
#include "app/generated/intl/messages_en.def"
};
#undef TARVO_MESSAGE
#undef TARVO_MESSAGE_RENAMED
#undef TARVO_MESSAGE_ARGS

// Filled once at start and constant from then on. It keeps the order of the .def file, which the
// tests on key order and on the header rely on.
const std::vector<MessagePair> englishMessages = [] {
    std::vector<MessagePair> messages;
    messages.reserve(std::size(storedEnglishMessages));
    for (const MessageLookup::Source& pair : storedEnglishMessages) {
        messages.push_back({QString::fromUtf16(pair.key), QString::fromUtf16(pair.text), pair.takesArguments});
    }
    return messages;
}();

const std::vector<QString> tableNames = {"en", "ja", "zh", "zh_TW"};

class MessageTables : public ::testing::Test {
protected:
    void SetUp() override { S::resetForTesting(); }
    void TearDown() override { S::resetForTesting(); }
};

} // namespace

TEST_F(MessageTables, EnglishKeysAscendByCodeUnitAndEveryTableHasExactlyThem)
{
    ASSERT_EQ(englishMessages.size(), 1273u);
    EXPECT_EQ(englishMessages.front().key, "QGroup");
    // A strict ascent also rules out duplicate keys. By code unit capitals sort before lower case,
    // so QGroup (Q is 0x51) comes before keys that start with a (0x61).
    for (size_t i = 1; i < englishMessages.size(); ++i) {
        EXPECT_LT(englishMessages[i - 1].key, englishMessages[i].key); // QString compares by code unit
    }
    for (const QString& name : tableNames) {
        const MessageLookup* table = messages_all::detail::findExact(name);
        if (!table) {
            continue; // that language's texts are not built in yet
        }
        EXPECT_EQ(table->localeName(), name);
        EXPECT_EQ(table->messages().size(), static_cast<qsizetype>(englishMessages.size())) << name.toStdString();
        for (const MessagePair& pair : englishMessages) {
            const MessageLookup::Value* value = table->entry(pair.key);
            ASSERT_NE(value, nullptr) << name.toStdString() << " lacks " << pair.key.toStdString();
            EXPECT_EQ(value->takesArguments(), pair.takesArguments) << pair.key.toStdString();
        }
    }
    // findExact() takes no fallback, so en_US finds nothing, while findGeneratedMessagesFor() gets
    // from en_us to the en table.
    EXPECT_EQ(messages_all::detail::findExact("en_US"), nullptr);
    EXPECT_FALSE(messages_all::detail::messagesExistFor("fr"));
    EXPECT_EQ(messages_all::detail::findGeneratedMessagesFor("en_us"), &messages_en::messages());
}

TEST_F(MessageTables, TheHeaderDeclaresOneAccessorPerKey)
{
    QFile header(QStringLiteral(TARVO_SOURCE_DIR "/app/generated/l10n.h"));
    ASSERT_TRUE(header.open(QIODevice::ReadOnly));
    const QString source = QString::fromUtf8(header.readAll());
    QStringList declared;
    // Matches declarations indented by four spaces and written on one line. An accessor declared
    // in another shape is not seen and shows up as a missing key.
    const QRegularExpression accessor(QStringLiteral(R"(^    QString (\w+)\(.*\) const;$)"),
                                      QRegularExpression::MultilineOption);
    for (auto match = accessor.globalMatch(source); match.hasNext();) {
        QString name = match.next().captured(1);
        // A trailing underscore belongs to the C++ name only: delete_ and private_ stand for the
        // keys delete and private, which are reserved words.
        declared << (name.endsWith(u'_') ? name.chopped(1) : name);
    }
    QStringList keys;
    for (const MessagePair& pair : englishMessages) {
        keys << pair.key;
    }
    // Compares order as well as names, so the header has to declare its accessors in the order of
    // the keys.
    EXPECT_EQ(declared, keys);
}

TEST_F(MessageTables, EveryAccessorAsksForItsOwnKeyAndItsDefaultIsTheEnglishText)
{
    const auto english = [] {
        std::map<QString, QString> texts;
        for (const MessagePair& pair : englishMessages) {
            texts[pair.key] = pair.text;
        }
        return texts;
    }();
    // While no table answers, the accessors give their own defaults.
    S::load(LocaleCode("fr"));
    for (const auto& [key, text] : accessorTexts(S::current())) {
        EXPECT_EQ(text, english.at(key)) << key.toStdString();
    }
    // The fr pass above tests the defaults alone; with the English table in force the same
    // accessors are tested for the key they ask for.
    S::load(LocaleCode("en", std::nullopt, QString("US")));
    const MessageLookup& table = messages_en::messages();
    for (const auto& [key, text] : accessorTexts(S::current())) {
        EXPECT_EQ(text, table.entry(key)->apply({})) << key.toStdString();
        EXPECT_EQ(text, english.at(key)) << key.toStdString();
    }
}

TEST_F(MessageTables, EnglishTextsKeepTheirExactForm)
{
    S::load(LocaleCode("en"));
    const S& s = S::current();
    // Blanks, capitals and special characters are part of what is compared: " items" starts with a
    // blank, "GO Back" keeps its capitals, and "Waiting for books…" ends in one character where
    // "Loading..." ends in three dots.
    const std::vector<std::pair<QString, QString>> cases = {
        {s.bookRequire(), "Please keep at least one book"},
        {s.rarInvalidArchive(), "The RAR archive is damaged or invalid."},
        {s.redownloadCoverHint(), "Redownload the cover of this book? \n(Only use when the cover is missing or damaged)"},
        {s.lanImportBrowserHint(), "Open an address below in the sending device\u2019s browser to upload books."},
        {s.lanImportWaiting(), "Waiting for books\u2026"},
        {s.loading(), "Loading..."},
        {s.notStartRead(), "You haven't started reading yet~"},
        {s.lanImportPortInvalid(), "Enter a port between 1024 and 65535"},
        {s.jumpBack(), "GO Back"},
        {s.textRuleReplacementHint(),
         "Leave empty to remove matches. Regex supports $0, $1\u2026$99 groups; $$ inserts a dollar sign."},
        {s.imageEnhancementAcnet(), "ACNet 2\u00D7 (fast model)"},
        {s.password(), "password"},
        {s.connnectFailed(), "Connection Failed"},
        {s.smbAccountHint(), "Account (optional: DOMAIN\\user)"},
        {s.items(), " items"},
        {s.duplicateMount(), "A mount with the same URL and account already exists: "},
        {s.databaseUpdateHint(),
         "The cloud database version has been updated. Do you want to update? \n"
         "After updating, the old version will not be synchronized."},
        {s.connectingBackupUrl(), "Primary URL failed, trying backup URL..."},
        {s.chinese(), "\u7B80\u4F53\u4E2D\u6587"},
        {s.japanese(), "\u65E5\u672C\u8A9E"},
        {s.traditionalChinese(), "\u7E41\u4F53\u4E2D\u6587"},
        {s.privacyModeHint(),
         "Enable to enter privacy mode by long pressing the top-right \"...\" more menu on the local library home "
         "page\nDisable to show all private books normally"},
        {s.delete_(), "Delete"},
        {s.deleteSeries(), "Disband"},
        {s.private_(), "Privacy Policy"},
        {s.auto_(), "Auto"},
        {s.QGroup(), "QQ Group"},
    };
    for (const auto& [actual, expected] : cases) {
        EXPECT_EQ(actual, expected);
    }
    // 34 characters up to the question mark, a blank, the line break and 47 for the part in
    // parentheses make 83.
    EXPECT_EQ(s.redownloadCoverHint().size(), 83);
    EXPECT_TRUE(s.smbInvalidAddress().endsWith(u"The port must be 1\u201365535."));
    EXPECT_TRUE(s.ftpInvalidAddress().endsWith(u"Enter credentials in the account and password fields."));
    // Keys that share an English text stay keys of their own.
    EXPECT_EQ(s.read(), s.readSettings());
    EXPECT_EQ(s.en(), s.english());
}

TEST_F(MessageTables, EnglishTextsAreWordedAsTheirScreensWordThem)
{
    QFile file(QStringLiteral(TARVO_TEST_FIXTURES "/texts/english_texts.tsv"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    std::map<QString, QString> english;
    for (const MessagePair& pair : englishMessages) {
        english.emplace(pair.key, pair.text);
    }
    int checked = 0;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype tab = line.indexOf(u'\t');
        // Without a tab indexOf() gives -1, and with an empty key 0; both are refused. Only the
        // first tab parts the line, so a later one would stay in the text.
        ASSERT_GT(tab, 0) << line.toStdString();
        const QString key = line.left(tab);
        QString text;
        for (qsizetype i = tab + 1; i < line.size(); ++i) {
            // \n and \t are decoded and any other escaped character stands for itself, so a\\b in
            // the file becomes a\b.
            if (line[i] == u'\\' && i + 1 < line.size()) {
                const QChar next = line[++i];
                text += next == u'n' ? QChar(u'\n') : next == u't' ? QChar(u'\t') : next;
            } else {
                text += line[i];
            }
        }
        const auto found = english.find(key);
        ASSERT_NE(found, english.end()) << key.toStdString();
        EXPECT_EQ(found->second, text) << key.toStdString();
        ++checked;
    }
    // The file need not list all 1273 keys, but with few or no lines read the loop would pass
    // without testing much.
    EXPECT_GT(checked, 800);
}

TEST_F(MessageTables, NoTextHasStrayBlanksOrTabs)
{
    // Blanks at an end belong to texts that a page joins with others.
    const QStringList joined = {"items", "duplicateMount", "couldNotCheckLibrary", "couldNotListFolder"};
    for (const MessagePair& pair : englishMessages) {
        const QString& text = pair.text;
        EXPECT_FALSE(text.contains(u'\t')) << pair.key.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("  "))) << pair.key.toStdString();
        EXPECT_FALSE(text.isEmpty()) << pair.key.toStdString();
        if (!joined.contains(pair.key)) {
            // Goes line by line, because trimming the whole text would miss blanks beside a line
            // break.
            for (const QString& line : text.split(u'\n')) {
                // One blank is allowed after a question mark. The first line of
                // redownloadCoverHint has 35 characters and trims to 34, which is 35 - 1.
                EXPECT_EQ(line.trimmed().size(), line.size() - (line.endsWith(u"? ") ? 1 : 0)) << pair.key.toStdString();
            }
        }
    }
}

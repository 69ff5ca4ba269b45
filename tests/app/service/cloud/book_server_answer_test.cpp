/*
 * Checks two steps for a book server's JSON: cutLists, which shortens arrays while the answer is
 * still raw text, and read, which parses text into a value or gives none. The cases pin that
 * commas and brackets inside strings are not taken for structure, and that unusable text yields no
 * value instead of an empty one.
 */
#include "app/service/cloud/book_server_answer.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

TEST(BookServerAnswer, EveryArrayIsCutToItsFirstEntriesAndStringsStayWhole)
{
    const struct {
        const char* text;
        qsizetype max;
        const char* cut;
        // The total over all the arrays cut. In the nested case "c" and the outer 3 go, which
        // makes 2; entries inside a dropped element are not counted, so {"x":[1,2,3]} counts as 1.
        qsizetype dropped;
    } cases[] = {
        {"[1,2,3,4]", 2, "[1,2]", 2},
        {"[1,2]", 2, "[1,2]", 0},
        {"[]", 1, "[]", 0},
        {R"({"content":[{"id":"a,b"},{"id":"]"},{"x":[1,2,3]}],"last":true})", 2,
         R"({"content":[{"id":"a,b"},{"id":"]"}],"last":true})", 1},
        {R"([["a","b","c"],["\",", "d"],3])", 2, R"([["a","b"],["\",", "d"]])", 2},
        {R"({"a":1,"b":2,"c":3})", 1, R"({"a":1,"b":2,"c":3})", 0}, // members are no list
        {"[1,2,3", 2, "[1,2,3", 0},                                 // broken: left for the parser
    };
    for (const auto& c : cases) {
        const book_server_answer::Cut cut = book_server_answer::cutLists(c.text, c.max);
        EXPECT_EQ(cut.text, QByteArray(c.cut)) << c.text;
        EXPECT_EQ(cut.droppedElements, c.dropped) << c.text;
    }
}

TEST(BookServerAnswer, TextThatIsNoJsonOrNestsTooDeepIsNoAnswer)
{
    EXPECT_FALSE(book_server_answer::read(""));
    EXPECT_FALSE(book_server_answer::read("<html>busy</html>"));
    EXPECT_FALSE(book_server_answer::read("[1,2,3"));
    // The brackets balance, so depth is the only thing left to refuse here.
    EXPECT_FALSE(book_server_answer::read(QByteArray(100'000, '[') + QByteArray(100'000, ']')));
    const std::optional<QJsonValue> kept = book_server_answer::read(R"( {"content":[{"id":"L1"}]} )");
    // Must stop the test on failure, since the next line dereferences the optional.
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->toObject().value("content").toArray().at(0).toObject().value("id").toString(), QStringLiteral("L1"));
}

} // namespace

/*
 * Checks how page sizes of a streamed PDF are read from and merged into a JSON text that may also
 * hold comic sizes. Reading accepts a record only if its version, page count and file size match,
 * and then drops unusable pages one by one. Merging rewrites the "pdf" part, keeps the comic part,
 * and must produce text that reading accepts.
 */
#include "app/page_controller/pdf_reader/pdf_stream_dimensions.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

TEST(PdfStreamDimensions, ReadsOnlyARecordOfTheSameDocument)
{
    // Only page "0" is usable: "1" has no width, "x" is not a page index and "2" has three numbers
    // in place of two.
    const QString good =
        QStringLiteral(R"({"pdf":{"version":2,"pageCount":3,"fileSize":900,"md5":"other","pages":{"0":[600,800],"1":[0,842],"x":[600,800],"2":[610,810,1]}},"comic":{"0":[1,2]}})");
    struct Case {
        QString text;
        bool used;
    };
    const Case cases[] = {
        {good, true},
        {QString(good).replace(QStringLiteral("\"version\":2"), QStringLiteral("\"version\":1")), false},
        {QString(good).replace(QStringLiteral("\"pageCount\":3"), QStringLiteral("\"pageCount\":4")), false},
        {QString(good).replace(QStringLiteral("\"fileSize\":900"), QStringLiteral("\"fileSize\":901")), false},
        {QStringLiteral("[1,2]"), false},
        {QStringLiteral("{not json"), false},
        {QString(), false},
        {QStringLiteral(R"({"0":[600,800]})"), false},
    };
    for (const Case& c : cases) {
        const auto sizes = PdfStreamDimensions::read(c.text, 3, 900);
        EXPECT_EQ(sizes.has_value(), c.used) << c.text.toStdString();
    }
    // A different md5 is still used; bad entries are skipped.
    const auto sizes = PdfStreamDimensions::read(good, 3, 900);
    ASSERT_TRUE(sizes.has_value());
    EXPECT_EQ(sizes->keys(), QList<int>({0}));
    EXPECT_EQ(sizes->value(0), QSizeF(600, 800));
}

TEST(PdfStreamDimensions, MergesBesideTheComicEntry)
{
    // Page 4 has no width and must be left out of the merged record.
    const QMap<int, QSizeF> sizes{{0, QSizeF(600, 800)}, {4, QSizeF(0, 10)}};
    struct Case {
        std::optional<QString> existing;
        QJsonObject comic; // what the row keeps under "comic"
    };
    // Page sizes at the top level belong to the comic and are moved under "comic"; sizes already
    // there stay as they are. Existing text that is not an object adds nothing.
    const QJsonObject flat = QJsonDocument::fromJson(R"({"0":[600,800]})").object();
    const Case cases[] = {
        {QStringLiteral(R"({"0":[600,800]})"), flat},
        {QStringLiteral(R"({"comic":{"0":[600,800]},"pdf":{"version":1}})"), flat},
        {QStringLiteral("[1,2]"), QJsonObject()},
        {std::nullopt, QJsonObject()},
    };
    for (const Case& c : cases) {
        const std::optional<QString> merged = PdfStreamDimensions::merge(c.existing, sizes, 7, 900, QStringLiteral("m"));
        ASSERT_TRUE(merged.has_value());
        const QJsonObject root = QJsonDocument::fromJson(merged->toUtf8()).object();
        EXPECT_EQ(root.value(QStringLiteral("comic")).toObject(), c.comic) << merged->toStdString();
        const QJsonObject pdf = root.value(QStringLiteral("pdf")).toObject();
        EXPECT_EQ(pdf.value(QStringLiteral("version")).toInt(), 2);
        EXPECT_EQ(pdf.value(QStringLiteral("pageCount")).toInt(), 7);
        EXPECT_EQ(pdf.value(QStringLiteral("pages")).toObject().keys(), QStringList({QStringLiteral("0")}));
        // Page count and file size must equal those given to merge(), or the record would be
        // refused.
        EXPECT_EQ(PdfStreamDimensions::read(*merged, 7, 900)->value(0), QSizeF(600, 800)) << "reads back";
    }
    // With no usable size there is nothing to store, so the result is empty rather than a record
    // without pages.
    EXPECT_FALSE(PdfStreamDimensions::merge(std::nullopt, {{1, QSizeF(0, 5)}}, 7, 900, std::nullopt).has_value());
}

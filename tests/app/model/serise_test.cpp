#include "app/model/serise.h"
#include "app/model/sub_series.h"
#include "platform/tarvo_error.h"

#include <gtest/gtest.h>

namespace {

TEST(Serise, TagIdsComeFromListsOrJsonArraysOfNumbersOnly)
{
    struct Case {
        const char* label;
        QVariant value;
        QList<qint64> ids;
    };
    const Case cases[] = {
        {"json array", u"[3, 5]"_qs, {3, 5}},
        {"repeats stay", u"[4,4]"_qs, {4, 4}},
        {"empty text", u""_qs, {}},
        {"null text", u"null"_qs, {}},
        {"null column", QVariant(), {}},
        {"list in memory", QVariantList{1, 2.0, u"3"_qs, true}, {1, 2}},
        {"json with other kinds", u"[1, \"2\", true, 3.9]"_qs, {1, 3}},
    };
    for (const Case& c : cases) {
        const Serise series = Serise::fromMap({{u"series_id"_qs, 1}, {u"series_name"_qs, u"s"_qs},
                                               {u"cover_id"_qs, 0}, {u"series_tag_ids"_qs, c.value}});
        EXPECT_EQ(series.seriesTagIds, c.ids) << c.label;
    }
    try {
        Serise::fromMap({{u"series_id"_qs, 1}, {u"series_name"_qs, u"s"_qs}, {u"series_tag_ids"_qs, u"{}"_qs}});
        ADD_FAILURE() << "an object is no tag id list";
    } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), u"Invalid series tag id payload: {}"_qs);
    }
}

TEST(Serise, ColumnsParseWithTheirDefaults)
{
    const Serise stream = Serise::fromMap({{u"series_id"_qs, 7}, {u"series_name"_qs, u"s"_qs}, {u"cover_id"_qs, 12},
                                           {u"description"_qs, QVariant()}, {u"sort_method"_qs, QVariant()},
                                           {u"auto_add_tags"_qs, 1}, {u"novel_style_preset_id"_qs, 3},
                                           {u"comic_style_preset_id"_qs, QVariant()}});
    EXPECT_EQ(stream.coverId, 12);
    EXPECT_FALSE(stream.isPrivate) << "a stream series has no privacy column";
    EXPECT_EQ(stream.description, QString());
    EXPECT_EQ(stream.sortMethod, QString());
    EXPECT_TRUE(stream.autoAddTags);
    EXPECT_FALSE(stream.overrideBookTags);
    EXPECT_EQ(stream.novelStylePresetId, 3);
    EXPECT_FALSE(stream.comicStylePresetId.has_value());
    const Serise local = Serise::fromMap({{u"series_id"_qs, 1}, {u"series_name"_qs, u"s"_qs}, {u"isPrivate"_qs, 1}});
    EXPECT_TRUE(local.isPrivate);
    const Serise cleaned = stream.copyWith({9});
    EXPECT_EQ(cleaned.seriesTagIds, QList<qint64>{9});
    EXPECT_EQ(cleaned.coverId, 12);
    EXPECT_EQ(SubSeries::fromMap({{u"is_default"_qs, QVariant()}}).isDefault, false);
}

} // namespace

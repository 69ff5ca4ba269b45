#include "app/model/image_reader_scroll_settings.h"
#include "platform/tarvo_error.h"

#include <gtest/gtest.h>

TEST(ImageReaderScrollSettingsTest, WidthIsClampedToTheScreenRange)
{
    const std::vector<std::pair<QString, int>> rows = {
        {QStringLiteral("100"), 320}, {QStringLiteral("5000"), 3840}, {QStringLiteral("1000"), 1000},
        {QStringLiteral("-7"), 320},  {QStringLiteral("99999999999"), 3840},
    };
    for (const auto& [text, width] : rows) {
        EXPECT_EQ(ImageReaderScrollSettings::parseWidth(text), width) << text.toStdString();
    }
    for (const QString& text : {QStringLiteral(""), QStringLiteral("wide"), QStringLiteral("12.5")}) {
        EXPECT_THROW(ImageReaderScrollSettings::parseWidth(text), FormatError) << text.toStdString();
    }
}

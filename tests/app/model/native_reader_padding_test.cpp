#include "app/model/native_reader_padding.h"

#include <gtest/gtest.h>

TEST(NativeReaderPaddingTest, StyleValuesReadBackAsTheSamePaddings)
{
    NativeReaderPadding padding;
    padding.headerTop = 12.5;
    padding.headerBottom = 4;
    padding.footerTop = 0;
    padding.footerBottom = 30;
    padding.bodyTop = 60;
    padding.bodyBottom = 0.25;
    const BookStyleMap styles = padding.toStyles();
    EXPECT_EQ(NativeReaderPadding::fromStyles(styles), padding);
    // The body keys win over the older "top" and "bottom" the reader also reads.
    BookStyleMap withOld = styles;
    withOld.set(QStringLiteral("top"), QStringLiteral("5"));
    withOld.set(QStringLiteral("bottom"), QStringLiteral("5"));
    EXPECT_EQ(NativeReaderPadding::fromStyles(withOld), padding);
}

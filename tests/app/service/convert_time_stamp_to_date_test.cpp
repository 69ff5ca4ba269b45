/*
 * Checks that convertTimeStampToDate tells seconds from milliseconds by the length of the number's
 * text, formats in local time and rejects values beyond a fixed limit.
 */
#include "app/service/convert_time_stamp_to_date.h"
#include "platform/tarvo_error.h"

#include <gtest/gtest.h>

#include <QDateTime>

namespace {

QString local(qint64 milliseconds)
{
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::LocalTime).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

TEST(ConvertTimeStampToDateTest, TenDigitsAreSecondsEverythingElseMilliseconds)
{
    EXPECT_EQ(convertTimeStampToDate(1'700'000'000), convertTimeStampToDate(1'700'000'000'000));
    EXPECT_EQ(convertTimeStampToDate(1'700'000'000), local(1'700'000'000'000));
    EXPECT_EQ(convertTimeStampToDate(999'999'999), local(999'999'999));
    EXPECT_EQ(convertTimeStampToDate(0), local(0));
    // "-" counts: minus nine digits is seconds.
    EXPECT_EQ(convertTimeStampToDate(-100'000'000), local(-100'000'000'000));

    // The literals below hold only in UTC, and tzset makes the C library take up the changed TZ.
    qputenv("TZ", "UTC");
    tzset();
    EXPECT_EQ(convertTimeStampToDate(0), QStringLiteral("1970-01-01 00:00:00"));
    EXPECT_EQ(convertTimeStampToDate(1'700'000'000), QStringLiteral("2023-11-14 22:13:20"));
    qunsetenv("TZ");
    tzset();
}

TEST(ConvertTimeStampToDateTest, OutsideThePlatformRangeIsARangeError)
{
    // The limit is inclusive: 8'640'000'000'000'000 milliseconds still converts, and one more in
    // either direction throws.
    EXPECT_THROW(convertTimeStampToDate(8'640'000'000'000'001), RangeError);
    EXPECT_THROW(convertTimeStampToDate(-8'640'000'000'000'001), RangeError);
    EXPECT_NO_THROW(convertTimeStampToDate(8'640'000'000'000'000));
}

} // namespace

#include "app/database_controller/database_controller.h"
#include "tests/app/database_controller/database_test_support.h"
#include "tests/app/database_controller/written_schema_test_support.h"
#include "tests/support/async_test.h"

namespace {

class WrittenSchemaTest : public dbtest::DatabaseTest {};

TEST_F(WrittenSchemaTest, TheWrittenSchemaHoldsEveryTableIndexAndTrigger)
{
    // Guards the fixture itself: a typing slip that drops a table would make every
    // comparison with it weaker.
    const auto& written = dbtest::writtenSchema();
    EXPECT_EQ(written.tables.size(), 35);
    EXPECT_EQ(written.indices.size(), 13);
    EXPECT_EQ(written.triggers.size(), 7);
    EXPECT_EQ(written.tables.value(QStringLiteral("Books")).columns.size(), 28);
    EXPECT_EQ(written.tables.value(QStringLiteral("NativeTextRuleSettings")).checks.join(QLatin1Char(';')), QStringLiteral("settings_id = 1"));
}

// Every upgrade test of the old fixtures ends with the same comparison (see the
// migration tests).
TEST_F(WrittenSchemaTest, ANewFileHoldsTheWrittenSchemaInItsColumnOrder)
{
    runTask(DatabaseController::instance().database());
    dbtest::expectWrittenSchema(path());
}

} // namespace

/*
 * Builds, without running it, the SQL that keeps a member count for each list in temporary tables.
 * The batch makes sure that tables and triggers exist, marks the lists to count, drops and
 * recounts just those, then clears the marks. One state row per member table holds `seen`, the
 * version given to this run, and `counted`, the version of the last finished count. The order
 * matters, since the statements read what earlier ones wrote.
 */
#include "app/database_controller/reading_list_member_counts.h"

#include <QStringList>

namespace {

QString memberCountsName(const ReadingListScope& scope, const char* suffix)
{
    return scope.memberTable() + QLatin1String(suffix);
}

QString memberCountsTemp(const ReadingListScope& scope, const char* suffix)
{
    // The suffix is joined before quoting, so the quotes enclose the whole name and only the
    // schema stays outside them.
    return QStringLiteral("temp.") + quoteSqlIdentifier(memberCountsName(scope, suffix));
}

SqlStatement memberCountsStatement(QString sql, QVariantList arguments = {}, SqlStatement::Kind kind = SqlStatement::Kind::execute)
{
    SqlStatement statement;
    statement.kind = kind;
    statement.sql = std::move(sql);
    statement.arguments = std::move(arguments);
    return statement;
}

} // namespace

QString ReadingListMemberCounts::countTable(const ReadingListScope& scope)
{
    return memberCountsTemp(scope, "_counts");
}

QList<SqlStatement> ReadingListMemberCounts::refresh(const ReadingListScope& scope, const QVariant& version)
{
    const QString members = QStringLiteral("main.") + quoteSqlIdentifier(scope.memberTable());
    const QString lists = QStringLiteral("main.") + quoteSqlIdentifier(scope.listTable());
    const QString touched = memberCountsTemp(scope, "_touched");
    const QString counts = countTable(scope);
    const QString state = QStringLiteral("temp.reading_list_count_state");
    const QVariant key = scope.memberTable();
    const QStringList triggers{memberCountsName(scope, "_added"), memberCountsName(scope, "_removed"),
                               memberCountsName(scope, "_moved")};
    // A trigger's body may not name a schema; the touched table is found in temp first.
    const QString note = QStringLiteral("INSERT OR IGNORE INTO %1 (list_id) VALUES (%2.list_id);")
                             .arg(quoteSqlIdentifier(memberCountsName(scope, "_touched")));

    QList<SqlStatement> out;
    // A new connection has no row here for the scope, so `counted` starts as NULL and the first
    // run counts every list.
    out << memberCountsStatement(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS reading_list_count_state "
                                                "(member_table TEXT PRIMARY KEY, seen INTEGER, counted INTEGER)"));
    // With INSERT OR IGNORE the primary key folds repeated notes: 500 members added to one list
    // leave one row, and one recount.
    out << memberCountsStatement(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS %1 (list_id INTEGER PRIMARY KEY)")
                                     .arg(quoteSqlIdentifier(memberCountsName(scope, "_touched"))));
    out << memberCountsStatement(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS %1 (list_id INTEGER PRIMARY KEY, n INTEGER NOT NULL)")
                                     .arg(quoteSqlIdentifier(memberCountsName(scope, "_counts"))));
    // Triggers gone with their table (a rebuild drops them) missed what came after: the
    // counts start over.
    out << memberCountsStatement(QStringLiteral("DELETE FROM %1 WHERE member_table = ? AND (SELECT COUNT(*) FROM "
                                                "temp.sqlite_master WHERE type = 'trigger' AND name IN (?, ?, ?)) < 3")
                                     .arg(state),
                                 sqlArgs(key, triggers[0], triggers[1], triggers[2]));
    // Created after the check above, which would otherwise find all three triggers each time and
    // never notice a lost one.
    out << memberCountsStatement(QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS %1 AFTER INSERT ON %2 BEGIN %3 END")
                                     .arg(quoteSqlIdentifier(triggers[0]), members, note.arg(QStringLiteral("NEW"))));
    out << memberCountsStatement(QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS %1 AFTER DELETE ON %2 BEGIN %3 END")
                                     .arg(quoteSqlIdentifier(triggers[1]), members, note.arg(QStringLiteral("OLD"))));
    // A move changes two counts, so both the old and the new list are noted. Updates of other
    // columns do not fire it.
    out << memberCountsStatement(QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS %1 AFTER UPDATE OF list_id ON %2 BEGIN %3 %4 END")
                                     .arg(quoteSqlIdentifier(triggers[2]), members, note.arg(QStringLiteral("OLD")),
                                          note.arg(QStringLiteral("NEW"))));
    // The version was read before counting: a commit that lands after it makes the next
    // reload count everything again, whether this count saw it or not.
    out << memberCountsStatement(QStringLiteral("INSERT OR REPLACE INTO %1 (member_table, seen, counted) VALUES (?, ?, "
                                                "(SELECT counted FROM %1 WHERE member_table = ?))")
                                     .arg(state),
                                 sqlArgs(key, version, key));
    // With `counted` 7 and version 7 the inner SELECT finds the state row, so nothing is added and
    // only the triggers' notes are recounted. With version 8, or `counted` still NULL, all lists
    // are added. The UNION also takes in lists that have a count but no longer exist.
    out << memberCountsStatement(QStringLiteral("INSERT OR IGNORE INTO %1 (list_id) SELECT list_id FROM (SELECT list_id FROM %2 "
                                                "UNION SELECT list_id FROM %3) WHERE NOT EXISTS (SELECT 1 FROM %4 WHERE "
                                                "member_table = ? AND seen IS NOT NULL AND counted IS seen)")
                                     .arg(touched, lists, counts, state),
                                 sqlArgs(key));
    // The old counts must go first, or the insert below would hit the primary key.
    out << memberCountsStatement(QStringLiteral("DELETE FROM %1 WHERE list_id IN (SELECT list_id FROM %2)").arg(counts, touched));
    // Each list on its own key range: faster than one grouping over the touched lists.
    out << memberCountsStatement(QStringLiteral("INSERT INTO %1 (list_id, n) SELECT t.list_id, (SELECT COUNT(*) FROM %3 m "
                                                "WHERE m.list_id = t.list_id) FROM %2 t")
                                     .arg(counts, touched, members));
    // Emptied only after the recount has read it; from here the triggers collect notes for the
    // next run.
    out << memberCountsStatement(QStringLiteral("DELETE FROM %1").arg(touched));
    // If a run with a new version stops before this, `counted` keeps its old value and the next
    // run counts everything.
    out << memberCountsStatement(QStringLiteral("UPDATE %1 SET counted = seen WHERE member_table = ?").arg(state), sqlArgs(key));
    // Must follow the writes above, because `total_changes()` includes them: an earlier reading
    // would already be out of date. `queryReadingLists` adds its own query after this one and
    // takes the stamp from the second-last result.
    out << memberCountsStatement(QStringLiteral("SELECT total_changes() AS changes, seen AS version FROM %1 WHERE member_table = ?")
                                     .arg(state),
                                 sqlArgs(key), SqlStatement::Kind::query);
    return out;
}

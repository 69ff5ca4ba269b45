/*
 * Lists the fonts that have both a database row with a usable id and a file on disk, and takes
 * from text rules the fonts that do not load. resolve builds on available and loads just the fonts
 * its rules name.
 */
#include "app/service/native_text_rule_fonts.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "platform/app_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

NativeTextRuleFonts::NativeTextRuleFonts(std::optional<QString> documentsPath) : documentsPath_(std::move(documentsPath))
{
}

QCoro::Task<QList<NativeTextRuleFont>> NativeTextRuleFonts::available() const
{
    const SqlRows rows = co_await DatabaseControllerLocalLibraryOperations::queryAllFonts();
    QList<NativeTextRuleFont> fonts;
    if (rows.isEmpty()) {
        co_return fonts;
    }
    const QDir folder(documentsPath_.value_or(AppPaths::documentsDir()) + QStringLiteral("/font"));
    for (const SqlRow& row : rows) {
        const QString fileId = row.value(QStringLiteral("fileId")).toString();
        // Checked before the id is joined to the folder: QDir::filePath returns an absolute path
        // unchanged and keeps "..", so either could lead outside.
        if (!NativeTextRuleFont::isSafeFileId(fileId)) {
            continue;
        }
        const QString file = folder.filePath(fileId);
        if (QFileInfo(file).isFile()) {
            fonts.append(NativeTextRuleFont(fileId, row.value(QStringLiteral("name")).toString(), file));
        }
    }
    co_return fonts;
}

QCoro::Task<QList<ReaderTextRule>> NativeTextRuleFonts::resolve(QList<ReaderTextRule> rules) const
{
    QSet<QString> wanted;
    for (const ReaderTextRule& rule : rules) {
        if (rule.fontFile) {
            wanted.insert(*rule.fontFile);
        }
    }
    // Without a font in the rules, neither the database nor the disk is touched.
    if (wanted.isEmpty()) {
        co_return rules;
    }
    QSet<QString> loaded;
    const QList<NativeTextRuleFont> fonts = co_await available();
    for (const NativeTextRuleFont& font : fonts) {
        if (!wanted.contains(font.fileId())) {
            continue;
        }
        const bool usable = co_await font.load();
        if (usable) {
            loaded.insert(font.fileId());
        }
    }
    for (ReaderTextRule& rule : rules) {
        // A wanted id without a row or file never got into loaded, so it is reset like a font that
        // failed. The rule itself stays.
        if (rule.fontFile && !loaded.contains(*rule.fontFile)) {
            rule.fontFile.reset();
        }
    }
    co_return rules;
}

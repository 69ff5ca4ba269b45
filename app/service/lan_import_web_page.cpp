/*
 * Gathers the localized texts of the upload page under fixed keys and writes them as one JSON
 * object into an HTML template read from the application's resources. The labels are passed
 * between the two steps as a plain value, so a page can also be built from other texts. Nothing is
 * cached: each build reads the template again.
 */
#include "app/service/lan_import_web_page.h"

#include "app/generated/l10n.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

// Some keys, such as "tooSlow", "stopped" and "importFailed", are spelled like the service's error
// codes, so renaming one here breaks that match.
LanImportLabels lanImportLabels()
{
    const S& s = S::texts();
    return LanImportLabels{
        {QStringLiteral("title"), s.lanImportTitle()},
        {QStringLiteral("hint"), s.lanImportBrowserHint()},
        {QStringLiteral("sameNetwork"), s.lanImportSameNetwork()},
        {QStringLiteral("keepOpen"), s.lanImportKeepOpen()},
        {QStringLiteral("modeLabel"), s.selectImportMode()},
        {QStringLiteral("novel"), s.importNovelBook()},
        {QStringLiteral("comic"), s.importComicBook()},
        {QStringLiteral("novelFormats"), s.supportedFormatsNovel()},
        {QStringLiteral("comicFormats"), s.supportedFormatsComic()},
        {QStringLiteral("filesLabel"), s.lanImportChooseFiles()},
        {QStringLiteral("uploadHint"), s.lanImportUploadHint()},
        {QStringLiteral("dropHint"), s.lanImportDropHint()},
        {QStringLiteral("selected"), s.lanImportSelectedFiles()},
        {QStringLiteral("transfers"), s.lanImportTransfers()},
        {QStringLiteral("waiting"), s.lanImportWaiting()},
        {QStringLiteral("start"), s.lanImportUpload()},
        {QStringLiteral("receiving"), s.lanImportReceiving()},
        {QStringLiteral("importing"), s.importing()},
        {QStringLiteral("complete"), s.lanImportComplete()},
        {QStringLiteral("failure"), s.failure()},
        {QStringLiteral("empty"), s.lanImportEmptyFiles()},
        {QStringLiteral("unsupported"), s.lanImportUnsupported()},
        {QStringLiteral("busy"), s.lanImportBusy()},
        {QStringLiteral("invalid"), s.lanImportInvalid()},
        {QStringLiteral("interrupted"), s.lanImportInterrupted()},
        {QStringLiteral("importFailed"), s.lanImportFailed()},
        {QStringLiteral("stopped"), s.lanImportStopped()},
        {QStringLiteral("noNetwork"), s.lanImportNoNetwork()},
        {QStringLiteral("startFailed"), s.lanImportStartFailed()},
        {QStringLiteral("tooLarge"), s.lanImportTooLarge()},
        {QStringLiteral("tooSlow"), s.lanImportTooSlow()},
        {QStringLiteral("notText"), s.lanImportNotText()},
    };
}

QString buildLanImportWebPage(const LanImportLabels& labels)
{
    QFile file(QStringLiteral(":/assets/lan_import/upload_page.html"));
    // An unreadable template gives a null string, not an exception, so the caller has to check for
    // it.
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    QString page = QString::fromUtf8(file.readAll());
    QJsonObject object;
    for (auto it = labels.cbegin(); it != labels.cend(); ++it) {
        object.insert(it.key(), it.value());
    }
    QString json = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    json.replace(u'<', QStringLiteral("\\u003c")).replace(u'>', QStringLiteral("\\u003e"))
        .replace(u'&', QStringLiteral("\\u0026"));
    const qsizetype at = page.indexOf(QStringLiteral("__LAN_IMPORT_LABELS__"));
    // Only the first marker is filled; without one the template is returned unchanged.
    if (at >= 0) {
        // sizeof counts the terminating zero, hence 22 - 1 = 21 characters replaced.
        page.replace(at, qsizetype(sizeof("__LAN_IMPORT_LABELS__") - 1), json);
    }
    return page;
}

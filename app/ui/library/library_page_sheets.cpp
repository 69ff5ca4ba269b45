#include "app/ui/library/library_page_sheets.h"

#include "platform/diagnostics.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace {

std::unique_ptr<LibraryPageSheets>& current()
{
    static std::unique_ptr<LibraryPageSheets> sheets;
    return sheets;
}

} // namespace

LibraryPageSheets& LibraryPageSheets::instance()
{
    if (!current()) {
        current() = std::make_unique<LibraryPageSheets>();
    }
    return *current();
}

void LibraryPageSheets::setInstance(std::unique_ptr<LibraryPageSheets> sheets)
{
    current() = std::move(sheets);
}

QCoro::Task<std::optional<SelectedSeriesResult>> LibraryPageSheets::joinSeries(QPointer<QWidget>, bool)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<SelectedTagsResult>> LibraryPageSheets::joinTags(QPointer<QWidget>)
{
    co_return std::nullopt;
}

QCoro::Task<bool> LibraryPageSheets::editBookInfo(QPointer<QWidget>, Book)
{
    co_return false;
}

QCoro::Task<bool> LibraryPageSheets::rateBook(QPointer<QWidget>, Book)
{
    co_return false;
}

QCoro::Task<> LibraryPageSheets::changeCover(QPointer<QWidget>, Book, QString)
{
    co_return;
}

QCoro::Task<bool> LibraryPageSheets::pickReadingList(QPointer<QWidget>, ReadingListScope, QList<qint64>)
{
    co_return false;
}

QCoro::Task<> LibraryPageSheets::showSearch(QPointer<QWidget>)
{
    co_return;
}

QCoro::Task<> LibraryPageSheets::showFilter(QPointer<QWidget>)
{
    co_return;
}

bool LibraryPageSheets::shareFile(QPointer<QWidget>, QString path, std::optional<QRect>)
{
    const QUrl url = QUrl::fromLocalFile(path);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{url.toString()} << QString();
        const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
        if (reply.type() == QDBusMessage::ReplyMessage) {
            return true;
        }
        debugLog(QStringLiteral("share"), QStringLiteral("file manager did not show the file: %1").arg(reply.errorMessage()));
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

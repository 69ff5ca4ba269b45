#include "app/service/reader_speech_session_controller.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "platform/controller_registry.h"
#include "reader_core/src/publication/reader_publication.h"

#include <cmath>

ReaderSpeechSessionController& ReaderSpeechSessionController::instance()
{
    auto& registry = ControllerRegistry::instance();
    if (auto* found = registry.tryFind<ReaderSpeechSessionController>()) {
        return *found;
    }
    return *registry.put(std::make_unique<ReaderSpeechSessionController>());
}

bool ReaderSpeechSessionController::hasActiveSession()
{
    auto* found = ControllerRegistry::instance().tryFind<ReaderSpeechSessionController>();
    return found && found->isActive();
}

QCoro::Task<> ReaderSpeechSessionController::prepareForBook(QString bookKey)
{
    if (isActive() && this->bookKey() != bookKey) {
        co_await stop(false);
    }
}

QCoro::Task<> ReaderSpeechSessionController::stop(bool autoSync)
{
    Q_UNUSED(autoSync);
    co_return;
}

QString ReaderSpeechSessionController::keyFor(qint64 bookId, const std::optional<StreamBook>& streamBook)
{
    return streamBook ? QStringLiteral("stream:") + streamBook->uniqueId : QStringLiteral("book:") + QString::number(bookId);
}

std::shared_ptr<ReaderPublication> ReaderSpeechSessionController::takePublicationFor(QString bookKey, const void* owner)
{
    Q_UNUSED(bookKey);
    Q_UNUSED(owner);
    return nullptr;
}

std::optional<QString> ReaderSpeechSessionController::locationForBook(QString bookKey) const
{
    Q_UNUSED(bookKey);
    return std::nullopt;
}

QCoro::Task<> ReaderSpeechSessionController::attachReader(ReaderSpeechAttachment attachment)
{
    Q_UNUSED(attachment);
    co_return;
}

QCoro::Task<> ReaderSpeechSessionController::savePosition(Book book, QString finishedDate, QString location,
                                                          QString readStatus, std::optional<StreamBook> streamBook,
                                                          double fraction)
{
    QVariantMap values{{QStringLiteral("lastRead"), location},
                       {QStringLiteral("readPercent"), qint64(std::trunc(fraction * 100))},
                       {QStringLiteral("readStatus"), readStatus}};
    if (!finishedDate.isEmpty()) {
        values.insert(QStringLiteral("finishedDate"), finishedDate);
    }
    if (!streamBook) {
        co_await DatabaseControllerLocalLibraryOperations::updateData(book.bookId, values);
        co_return;
    }
    auto db = co_await DatabaseController::instance().database();
    co_await db->update(QStringLiteral("StreamBooks"), sqlValuesFromMap(values), QStringLiteral("stream_book_id = ?"),
                        sqlArgs(streamBook->streamBookId.value_or(0)));
}

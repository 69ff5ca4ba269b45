/*
 * Hands out password candidates one per call, as a coroutine that keeps its place in members
 * between calls. Each call resumes where the last stopped: saved password, library, then prompt.
 * Calls must not overlap, since they share that state.
 */
#include "app/service/pdf_password_provider.h"

#include "app/database_controller/database_controller_local_library_operations.h"

SavedPdfPasswordProvider::SavedPdfPasswordProvider(QString displayName, std::optional<QString> savedPassword,
                                                   LoadLibrary loadLibrary, Prompt prompt)
    : displayName_(std::move(displayName)), saved_(std::move(savedPassword)), loadLibrary_(std::move(loadLibrary)),
      prompt_(std::move(prompt))
{
}

QCoro::Task<std::optional<QString>> SavedPdfPasswordProvider::nextPassword()
{
    // An empty saved password counts as none, so it filters nothing out of the library below.
    const bool hasSaved = saved_ && !saved_->isEmpty();
    if (hasSaved && !savedTried_) {
        savedTried_ = true;
        last_ = saved_;
        std::optional<QString> saved = saved_;
        co_return saved;
    }
    // Loaded on the first call that gets past the saved password, then kept; without a loader the
    // list is empty.
    if (!library_) {
        library_ = loadLibrary_ ? co_await loadLibrary_() : QStringList();
    }
    while (libraryIndex_ < library_->size()) {
        // The index moves on even for a skipped entry: with "a" saved and a library of "a", "b",
        // the calls answer "a", "b", then prompt.
        const QString candidate = library_->at(libraryIndex_++);
        if (!hasSaved || candidate != *saved_) {
            last_ = candidate;
            std::optional<QString> answer = candidate;
            co_return answer;
        }
    }
    if (!prompt_) {
        co_return std::nullopt;
    }
    std::optional<QString> prompted = co_await prompt_(displayName_);
    // A cancelled prompt leaves the last password as it was.
    if (prompted) {
        last_ = prompted;
    }
    co_return prompted;
}

QCoro::Task<QStringList> SavedPdfPasswordProvider::libraryPasswords()
{
    QStringList passwords;
    const auto rows = co_await DatabaseControllerLocalLibraryOperations::queryAllPasswordLibrary();
    for (const auto& row : rows) {
        const QString password = row.value(QStringLiteral("password")).toString();
        if (!password.isEmpty()) {
            passwords << password;
        }
    }
    co_return passwords;
}

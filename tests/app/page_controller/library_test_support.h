#pragma once

#include "app/database_controller/sql_executor.h"
#include "app/service/main_controller.h"
#include "app/page_controller/book_room_page_controller.h"

#include <gtest/gtest.h>

#include "platform/page_navigator.h"

#include <QTemporaryDir>

class StreamBookController;

// Starts the stream library's full scan without waiting for it; `*done` turns true once
// it ends, so a test can hold its listing and look at the scan meanwhile.
void startScanDetached(StreamBookController* stream, bool* done);

// The three privacy states lists distinguish: off, on outside privacy mode, in it.
struct PrivacyState {
    bool enabled;
    bool inPrivacyMode;
};
inline constexpr PrivacyState privacyStates[] = {{false, false}, {true, false}, {true, true}};

// A fresh library database and preferences per test, with the main controller and the
// library controller registered as the application has them.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Inserts one Books row; columns not given take plausible values. Answers its id.
    qint64 addBook(QVariantMap columns = {});
    qint64 addSeries(const QString& name, bool isPrivate = false);
    void addTag(qint64 tagId, const QList<qint64>& bookIds);
    void sql(const QString& statement, QVariantList arguments = {});
    SqlRows rows(const QString& statement, QVariantList arguments = {});
    void setting(const QString& key, const QString& value);

    // Creates the library controller and waits for its first listing.
    BookRoomPageController& library();
    MainController& main() { return *main_; }
    void setPrivacy(PrivacyState state);
    QStringList names(const QList<Book>& books) const;
    QList<qint64> ids(const QList<Book>& books) const;
    QString documents() const;

private:
    QTemporaryDir preferencesDir_;
    MainController* main_ = nullptr;
    BookRoomPageController* library_ = nullptr;
};

// Records the books the library opens in the text reader, on a navigator of its own,
// and shows book details into `details`; the real routes come back when it ends.
class OpenedReaders {
public:
    OpenedReaders();
    ~OpenedReaders();
    OpenedReaders(const OpenedReaders&) = delete;
    OpenedReaders& operator=(const OpenedReaders&) = delete;

    QList<qint64> bookIds;
    QList<qint64> details;
    PageNavigator navigator;
};

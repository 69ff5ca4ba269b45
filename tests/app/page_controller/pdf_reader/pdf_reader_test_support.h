#pragma once

#include "app/service/main_controller.h"
#include "app/model/book.h"
#include "app/model/stream_book.h"
#include "app/page_controller/pdf_reader/pdf_read_page_controller.h"
#include "app/service/pdf/pdf_password_provider.h"
#include "app/service/pdf/qt_pdf_engine.h"
#include "app/service/reader_pages.h"
#include "app/service/stream_book_data_store.h"

#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

QByteArray pdfFixtureBytes(const QString& name);
// What the library asks the reader route for to open a local PDF book.
ReaderPageRequest pdfPageRequest(const Book& book, const QString& documents, int entryPage = 0);

// Hands out a fixed list of passwords, then none.
class ListedProvider : public PdfPasswordProvider {
public:
    explicit ListedProvider(QStringList passwords) : passwords_(std::move(passwords)) {}
    QCoro::Task<std::optional<QString>> nextPassword() override;
    std::optional<QString> lastPassword() const override { return last_; }

private:
    QStringList passwords_;
    std::optional<QString> last_;
};

// The stream cache's data files, in memory.
class MemoryDataStore : public StreamBookDataStore {
public:
    QCoro::Task<std::optional<QByteArray>> readBookData(QString uniqueId, QString key) override;
    QCoro::Task<> writeBookDataBatch(QString uniqueId, QMap<QString, QByteArray> entries) override;
    QMap<QString, QByteArray> files;
};

// A fresh library database and preferences per test, the main controller registered,
// a PDF engine of the test's own, and secrets kept in memory.
class PdfReaderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QString documents() const;
    void setting(const QString& key, const QString& value);
    // A local book whose file is the fixture, stored under the book's id.
    Book addBook(const QString& fixtureName, bool withExtension = true);
    StreamBook addStreamBook(qint64 fileSize);
    // A file in the documents folder; answers its path.
    QString writeFile(const QString& name, const QByteArray& bytes);
    PdfReadPageController& controller();
    // Makes a reader (page or controller) use the test's passwords and secret store.
    void prepare(PdfReadPageController& reader);
    // The test's secrets, in memory.
    PdfReadPageController::SecretStore memorySecrets();
    QVariantMap bookRow(qint64 bookId);

    std::shared_ptr<QtPdfEngine> engine_ = std::make_shared<QtPdfEngine>();
    QStringList passwords_;
    QMap<QString, QString> secrets_;
    int secretWrites_ = 0;
    MainController* main_ = nullptr;

private:
    QTemporaryDir preferences_;
    std::vector<std::unique_ptr<PdfReadPageController>> controllers_;
};

// Runs a fixture-making tool (ImageMagick, img2pdf) in `folder`; false when it is missing
// or fails.
inline bool runTool(const QString& tool, const QStringList& arguments, const QString& folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(tool, arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

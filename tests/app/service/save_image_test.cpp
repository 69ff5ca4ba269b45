/*
 * These tests save images with the file dialog and the clock replaced by functions of the fixture,
 * so that no window opens and the suggested name is fixed. The replaced dialog records its
 * arguments in asked_ and answers with answer_, where no value means the user cancelled. Files
 * land in a temporary folder, where the tests read them or look for them. The helpers that pick an
 * extension and build the final path are checked directly against tables.
 */
#include "app/service/save_image.h"

#include "tests/support/async_test.h"
#include "tests/support/image_bytes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

namespace {

struct Asked {
    QString title, suggested, extension;
};

class SaveImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // asked_ and answer_ are static and keep their values from one test to the next, so both
        // are set anew here. An empty asked_ afterwards proves that no dialog was opened.
        asked_.reset();
        answer_ = dir_.filePath(QStringLiteral("chosen.png"));
        setSaveImageClock([] { return qint64(1700000000123); });
        // The lambda captures nothing and reaches the fixture through static members. Captures of
        // a coroutine lambda live in the lambda object, not in the coroutine, and would dangle if
        // that object went first.
        setSaveFileDialog([](QString title, QString suggested, QString extension) -> QCoro::Task<std::optional<QString>> {
            asked_ = Asked{title, suggested, extension};
            std::optional<QString> answer = answer_;
            co_return answer;
        });
    }
    void TearDown() override
    {
        setSaveFileDialog({});
        setSaveImageClock({});
    }

    static QByteArray pagePng() { return pngBytes(64, 90, QColor(200, 30, 60)); }

    QTemporaryDir dir_;
    static inline std::optional<Asked> asked_;
    static inline std::optional<QString> answer_;
};

TEST(DetectImageExtensionTest, SignaturesPickTheExtension)
{
    // Signatures are built from numbers because some contain zero bytes, and a QByteArray made
    // from a plain literal ends at the first zero.
    const auto bytes = [](std::initializer_list<int> head, QByteArray tail = {}) {
        QByteArray out;
        for (int b : head) {
            out.append(char(b));
        }
        return out + tail;
    };
    // Signatures that are cut short, such as "GIF" or "RIFF1234WEB", fall back to png like unknown
    // data. In the "ftyp" cases four length bytes come first and the brand follows at offset 8:
    // "mif1" gives heic even with "avif" after it, and the unlisted "isom" gives png.
    const QList<std::pair<QByteArray, QString>> cases = {
        {bytes({0x89, 'P', 'N', 'G'}), "png"},
        {bytes({0xFF, 0xD8, 0xFF, 0xE0}), "jpg"},
        {"GIF87a", "gif"},
        {"GIF89a", "gif"},
        {"GIF", "png"},
        {"BM....", "bmp"},
        {bytes({'I', 'I', 0x2A, 0}), "tiff"},
        {bytes({'M', 'M', 0, 0x2A}), "tiff"},
        {"RIFF1234WEB", "png"},
        {"RIFF1234WEBP", "webp"},
        {bytes({0, 0, 0, 0x18}, "ftypheic0000"), "heic"},
        {bytes({0, 0, 0, 0x18}, "ftypmif1avif"), "heic"},
        {bytes({0, 0, 0, 0x18}, "ftypavis"), "avif"},
        {bytes({0, 0, 0, 0x18}, "ftypisom"), "png"},
        {"plain text that is no image", "png"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(detectImageExtension(input), expected) << input.toHex().toStdString();
    }
}

TEST_F(SaveImageTest, ASavedPageEqualsThePageImage)
{
    const QByteArray png = pagePng();
    EXPECT_EQ(runTask(saveImageToFile(png, QStringLiteral("Save"))), SaveImageResult::saved);
    ASSERT_TRUE(asked_);
    EXPECT_EQ(asked_->title, QStringLiteral("Save"));
    EXPECT_EQ(asked_->suggested, QStringLiteral("image_1700000000123.png"));
    EXPECT_EQ(asked_->extension, QStringLiteral("png"));
    QFile saved(*answer_);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray written = saved.readAll();
    // Equal bytes mean the image was written as it came, not decoded and encoded again.
    EXPECT_EQ(written, png);
    EXPECT_EQ(QImage::fromData(written).convertToFormat(QImage::Format_ARGB32),
              QImage::fromData(png).convertToFormat(QImage::Format_ARGB32));
}

TEST_F(SaveImageTest, JpegBytesAreSuggestedAsJpg)
{
    const QByteArray jpeg = QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(40, 'x');
    // The chosen name has no extension, so the detected one is added and the file is page.jpg.
    answer_ = dir_.filePath(QStringLiteral("page"));
    EXPECT_EQ(runTask(saveImageToFile(jpeg, QStringLiteral("Save"))), SaveImageResult::saved);
    EXPECT_EQ(asked_->suggested, QStringLiteral("image_1700000000123.jpg"));
    EXPECT_TRUE(QFile::exists(dir_.filePath(QStringLiteral("page.jpg"))));
}

TEST_F(SaveImageTest, EmptyBytesFailWithoutAskingAndCancelSavesNothing)
{
    EXPECT_EQ(runTask(saveImageToFile({}, QStringLiteral("Save"))), SaveImageResult::failed);
    EXPECT_FALSE(asked_);
    // With no answer the dialog counts as cancelled, which is a result of its own and not a
    // failure.
    answer_.reset();
    EXPECT_EQ(runTask(saveImageToFile(pagePng(), QStringLiteral("Save"))), SaveImageResult::cancelled);
    EXPECT_TRUE(QDir(dir_.path()).isEmpty());
}

TEST_F(SaveImageTest, OnlyTheChosenFolderIsTakenAndTheNameIsCleaned)
{
    const QString d = dir_.path();
    struct Case {
        QString chosen, expected;
    };
    // Characters such as ":", "*", "?" and line breaks are dropped, as are leading dots, so
    // ".hidden" becomes "hidden.png". When nothing is left of the name, as with "/..", the
    // fallback name is used. ".PNG" already counts as the png extension and gets no second one.
    const QList<Case> cases = {
        {d + "/my:page*?.png", d + "/mypage.png"},
        {d + "/..\\..\\evil.png", d + "/evil.png"},
        {d + "/.hidden", d + "/hidden.png"},
        {d + "/..", d + "/image_1.png"},
        {d + "/line\nbreak.PNG", d + "/linebreak.PNG"},
        {d + "/", d + "/image_1.png"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(savedImagePath(c.chosen, QStringLiteral("png"), QStringLiteral("image_1.png")), c.expected) << c.chosen.toStdString();
    }
    // Here the name cleans to nothing and the fallback is empty too, so there is no path to
    // return.
    EXPECT_FALSE(savedImagePath(d + "/...", QStringLiteral("png"), QString()));
}

TEST_F(SaveImageTest, AnUnwritableFolderFails)
{
    // The folders in this path do not exist, and saving reports a failure.
    answer_ = dir_.filePath(QStringLiteral("missing/folder/page.png"));
    EXPECT_EQ(runTask(saveImageToFile(pagePng(), QStringLiteral("Save"))), SaveImageResult::failed);
}

TEST_F(SaveImageTest, SavingAPageNeverFails)
{
    EXPECT_EQ(runTask(saveReaderPageImage([]() -> QCoro::Task<std::optional<QByteArray>> { co_return std::nullopt; })),
              SaveImageResult::failed);
    EXPECT_FALSE(asked_);
    // The exception must end as a failed result and not reach the caller. The co_return after the
    // throw is never reached but makes the lambda a coroutine, so that the exception is raised
    // through the task and not by the call itself.
    EXPECT_EQ(runTask(saveReaderPageImage([]() -> QCoro::Task<std::optional<QByteArray>> {
                  throw std::runtime_error("page gone");
                  co_return std::nullopt;
              })),
              SaveImageResult::failed);
    EXPECT_EQ(runTask(saveReaderPageImage([]() -> QCoro::Task<std::optional<QByteArray>> { co_return pagePng(); })),
              SaveImageResult::saved);
    EXPECT_TRUE(QFile::exists(*answer_));
}

} // namespace

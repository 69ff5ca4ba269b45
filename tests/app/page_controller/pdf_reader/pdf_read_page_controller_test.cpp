/*
 * Drives PdfReadPageController through whole openings of local books, books read from a server by
 * ranges, and cached copies of remote books, then checks its pages, settings, errors, render cache
 * and stored records. Settings and records are put in place before an opening that should read
 * them. `runTask` carries a coroutine to its end, but renders, outline, trim detection and the
 * writes made on closing can finish later, so the tests wait for those with `processEventsUntil`.
 * Several tests open a second reader on the same stores to see what the first one left behind.
 */
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/page_controller/pdf_reader/pdf_read_page_controller.h"
#include "app/service/pdf/pdf_render_service.h"
#include "app/service/stream_reading/stream_cache_service.h"
#include "tests/app/page_controller/pdf_reader/pdf_reader_test_support.h"
#include "tests/app/page_controller/pdf_reader/range_http_server_test_support.h"
#include "tests/support/async_test.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <iostream>

TEST_F(PdfReaderTest, OpensALocalBookAtItsEntryPageWithOutlineAndFirstRenders)
{
    struct Case {
        int entryPage;
        bool withExtension;
        int current;
    };
    // The fixture has 4 pages, so an entry page of 99 is brought back to the last one, 3. The last
    // case stores the book without a .pdf ending, which must not keep it from opening.
    const Case cases[] = {{2, true, 2}, {99, true, 3}, {1, false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entryPage);
        const Book book = addBook(QStringLiteral("mixed_pages.pdf"), c.withExtension);
        PdfReadPageController& reader = controller();
        runTask(reader.initData(documents(), book, c.entryPage));
        // GoogleTest evaluates the streamed message only when the check fails, that is when there
        // is an error to dereference.
        ASSERT_FALSE(reader.errorMessage().has_value()) << reader.errorMessage()->toStdString();
        EXPECT_FALSE(reader.isLoading());
        EXPECT_FALSE(reader.isOpening());
        EXPECT_EQ(reader.pageCount(), 4);
        EXPECT_EQ(reader.currentPage(), c.current);
        // The slider runs over the page steps, not the page count: page 2 of 4 gives 2 / 3, and
        // the last page gives 1.0.
        EXPECT_DOUBLE_EQ(reader.progressSlider(), c.current / 3.0);
        EXPECT_EQ(reader.documentKey(), QStringLiteral("local:%1:m").arg(book.bookId));
        EXPECT_EQ(reader.filePath().endsWith(QStringLiteral(".pdf")), c.withExtension);
        // `initData` can return before the first render and the outline are ready, so both are
        // waited for before the outline is compared.
        ASSERT_TRUE(processEventsUntil([&] {
            return reader.renderService().getCachedImage(c.current, 400).has_value() && !reader.outlineStartPages().isEmpty();
        }));
        EXPECT_EQ(reader.outlineStartPages(), QList<int>({0, 1, 2, 3}));
        reader.onClose();
        // The render service lets go of its document at once on closing, while the engine's own
        // count is waited for after the loop, as documents may be closed there later.
        EXPECT_EQ(reader.renderService().pageCount(), 0);
    }
    ASSERT_TRUE(processEventsUntil([&] { return engine_->openDocumentCount() == 0; }));
}

TEST_F(PdfReaderTest, KeepsAcceptedPasswordsInTheSecretStoreOnly)
{
    const Book book = addBook(QStringLiteral("locked.pdf"));
    // The first password is refused and the second opens the file, so the reader has to ask again
    // after a refusal and keep only the one that worked.
    passwords_ = {QStringLiteral("wrong"), QStringLiteral("reader-secret")};
    PdfReadPageController& first = controller();
    runTask(first.initData(documents(), book, 0));
    ASSERT_FALSE(first.errorMessage().has_value());
    EXPECT_EQ(first.pageCount(), 4);
    EXPECT_EQ(secrets_.value(PdfReadPageController::passwordKey(book, std::nullopt)), QStringLiteral("reader-secret"));
    EXPECT_EQ(bookRow(book.bookId).value(QStringLiteral("filePassword")).toString(), QString()) << "never in the row";
    first.onClose();

    // The saved password opens at once and is not written again.
    passwords_.clear();
    PdfReadPageController& again = controller();
    runTask(again.initData(documents(), book, 0));
    EXPECT_FALSE(again.errorMessage().has_value());
    // Still the single write from the first opening. With no passwords left to offer, the second
    // opening can only have used the stored one.
    EXPECT_EQ(secretWrites_, 1);
    again.onClose();

    // With the stored password gone and just a wrong one on offer, the opening must end with an
    // error instead of asking without end.
    secrets_.clear();
    passwords_ = {QStringLiteral("wrong")};
    PdfReadPageController& refused = controller();
    runTask(refused.initData(documents(), book, 0));
    ASSERT_TRUE(refused.errorMessage().has_value());
    EXPECT_EQ(*refused.errorMessage(), QStringLiteral("Incorrect PDF password"));
    EXPECT_FALSE(refused.isLoading());
}

TEST_F(PdfReaderTest, FailsOnBrokenFilesAndStopsSilentlyWhenClosedMeanwhile)
{
    const Book broken = addBook(QStringLiteral("not_a_pdf.pdf"));
    PdfReadPageController& failing = controller();
    runTask(failing.initData(documents(), broken, 0));
    ASSERT_TRUE(failing.errorMessage().has_value());
    EXPECT_FALSE(failing.isLoading());

    const Book book = addBook(QStringLiteral("mixed_pages.pdf"));
    PdfReadPageController& closing = controller();
    // The task is held instead of run to its end, so that `onClose` comes before the opening has
    // completed. `runAwait` then lets the opening finish against a closed reader.
    auto opening = share(closing.initData(documents(), book, 0));
    closing.onClose();
    runAwait(opening);
    EXPECT_FALSE(closing.errorMessage().has_value());
    // An opening that finds its reader closed reports nothing: no error, no pages, and the loading
    // flag keeps its value.
    EXPECT_TRUE(closing.isLoading()) << "left as it was";
    EXPECT_EQ(closing.pageCount(), 0);
}

TEST_F(PdfReaderTest, MalformedSettingsFallBackToDefaults)
{
    const Book book = addBook(QStringLiteral("mixed_pages.pdf"));
    struct Setting {
        const char* key;
        const char* value;
    };
    // The first six values are unusable and must not stop the opening; each ends as its default or
    // an allowed value, so "9" gives a count of 5 and "no" leaves the switch on. The last three
    // are valid, and two of them, halves and segments, exclude each other.
    const Setting stored[] = {
        {"pdfScrollOptimizationWidth", "wide"}, {"pdfImageEffects", "{not json"}, {"pdfReadPageMode", "sideways"},
        {"streamPreloadCount", "x"},           {"waifu2xPreloadCount", "9"},     {"waifu2xPreloadEnabled", "no"},
        {"pdfSplitPage", "true"},              {"pdfLongImageSegment", "true"},  {"pdfSmoothFilterAlgorithm", "lanczos"},
    };
    for (const Setting& s : stored) {
        setting(QString::fromLatin1(s.key), QString::fromLatin1(s.value));
    }
    PdfReadPageController& reader = controller();
    runTask(reader.initData(documents(), book, 0));
    ASSERT_FALSE(reader.errorMessage().has_value()) << reader.errorMessage()->toStdString();
    const PdfReaderSettings& settings = reader.settings();
    EXPECT_EQ(settings.scrollOptimizationWidth, 1000);
    EXPECT_EQ(settings.imageEffects, ReaderImageEffects());
    EXPECT_EQ(settings.readMode, PdfReadMode::autoMode);
    EXPECT_EQ(settings.streamPreloadCount, 5);
    EXPECT_EQ(settings.waifu2xPreloadCount, 5);
    EXPECT_TRUE(settings.waifu2xPreloadEnabled);
    EXPECT_TRUE(settings.longImageSegment);
    EXPECT_FALSE(settings.splitPage) << "segments turn halves off";
    EXPECT_EQ(settings.smoothFilterAlgorithm, ResampleAlgorithm::lanczos);
    // The tall page of the fixture (300 x 1500) is cut into three segments.
    EXPECT_EQ(reader.totalPages(), 6);

    // Numbers outside the range are moved to its nearest end, 320 or 3840, whereas the text "wide"
    // above fell back to 1000.
    const struct {
        const char* text;
        int width;
    } widths[] = {{"100", 320}, {"5000", 3840}, {"1200", 1200}};
    for (const auto& w : widths) {
        setting(QStringLiteral("pdfScrollOptimizationWidth"), QString::fromLatin1(w.text));
        // `initSettings` reads the stored values again on the open reader, so no new opening is
        // needed between the widths.
        runTask(reader.initSettings());
        EXPECT_EQ(reader.settings().scrollOptimizationWidth, w.width) << w.text;
    }
}

TEST_F(PdfReaderTest, ReshapingSettingsKeepTheDocumentPage)
{
    const Book book = addBook(QStringLiteral("mixed_pages.pdf"));
    setting(QStringLiteral("pdfReadPageMode"), QStringLiteral("doublePage"));
    setting(QStringLiteral("pdfSplitPage"), QStringLiteral("true"));
    PdfReadPageController& reader = controller();
    runTask(reader.initData(documents(), book, 0));
    // Only page 1 is wide, so the page starts are {0, 1, 3, 4, 5} and virtual page 3 is document
    // page 2.
    ASSERT_EQ(reader.totalPages(), 5);
    reader.goToPage(3); // document page 2
    ASSERT_EQ(reader.virtualToOriginal(reader.currentPage()), 2);
    // Whole pages start at {0, 1, 2, 3}, so staying on document page 2 means the current page has
    // to move from 3 to 2.
    runTask(reader.setReadMode(QStringLiteral("horizontalScroll")));
    EXPECT_EQ(reader.totalPages(), 4) << "halves are whole pages in horizontal scrolling";
    EXPECT_EQ(reader.currentPage(), 2);
    // Page 2 is now the one cut in three and covers virtual pages 2 to 4. The check therefore
    // compares document pages, not the virtual number.
    runTask(reader.setLongImageSegment(true));
    EXPECT_EQ(reader.totalPages(), 6);
    EXPECT_EQ(reader.virtualToOriginal(reader.currentPage()), 2);
    // Turning segments on also writes the halves setting back as "false", so the next opening does
    // not find both switched on.
    EXPECT_EQ(runTask(main_->getData(QStringLiteral("pdfSplitPage"), QString())), QStringLiteral("false"));
    EXPECT_EQ(reader.renderService().cachedImageCount(), 0) << "a new mapping starts from an empty cache";
}

TEST_F(PdfReaderTest, ARenderErrorAfterOpeningTurnsTheReaderToItsErrorView)
{
    const Book book = addBook(QStringLiteral("mixed_pages.pdf"));
    PdfReadPageController& reader = controller();
    runTask(reader.initData(documents(), book, 0));
    ASSERT_FALSE(reader.errorMessage().has_value());
    // The two corners share x = 0.5, so the region has no width and the render is refused. The
    // call goes to the render service alone, yet its error has to reach the reader that owns it.
    EXPECT_FALSE(runTask(reader.renderService().renderPage(0, 400, QRectF(QPointF(0.5, 0), QPointF(0.5, 1)))).has_value());
    ASSERT_TRUE(reader.errorMessage().has_value());
    EXPECT_TRUE(reader.errorMessage()->contains(QStringLiteral("Expected a normalized page region")));
}

TEST_F(PdfReaderTest, OpensARemoteBookAtALatePageWithoutReadingItAll)
{
    const QByteArray file = pdfFixtureBytes(QStringLiteral("sixty_pages.pdf"));
    RangeHttpServer server(file);
    auto cloud = std::make_shared<HttpRangeCloud>();
    // Both readers below share this one store, which is how the second can find the blocks the
    // first fetched.
    auto cache = std::make_shared<MemoryDataStore>();
    const StreamBook remote = addStreamBook(file.size());
    Book shown;
    shown.name = remote.name;

    PdfReadPageController& reader = controller();
    // Pages count from zero, so 50 is the 51st page. Starting far into the file shows whether the
    // opening reads only what that page needs.
    runTask(reader.initStreamDirectData(cloud, server.address(QStringLiteral("r.pdf")), file.size(), shown, remote, 50,
                                        QStringLiteral("rev1"), cache));
    ASSERT_FALSE(reader.errorMessage().has_value()) << reader.errorMessage()->toStdString();
    EXPECT_EQ(reader.pageCount(), 60);
    EXPECT_EQ(reader.currentPage(), 50);
    EXPECT_EQ(reader.documentKey(), QStringLiteral("stream:u1:m:%1").arg(file.size()));
    ASSERT_TRUE(processEventsUntil([&] { return reader.renderService().getCachedImage(50, 400).has_value(); }));
    // The counters are read after the page's render has arrived, so they cover its content as well
    // as the opening.
    const int requests = server.requests;
    const qint64 bytes = server.bytesSent;
    std::cout << "remote open at page 51 of 60: " << requests << " requests, " << bytes << " of " << file.size() << " bytes\n";
    EXPECT_LT(bytes, file.size()) << "the late page did not need the whole file";
    EXPECT_FALSE(cache->files.isEmpty()) << "fetched blocks are kept in the stream cache";
    // The revision is part of the block key, so blocks stored under "rev1" are not found under
    // another revision.
    EXPECT_TRUE(cache->files.firstKey().startsWith(QStringLiteral("u1/pdf-v1:rev1:")));

    // Closing stores the page sizes learnt, under the real page count.
    reader.onClose();
    // The record is written after `onClose` has returned. Waiting until it exists also makes it
    // valid to dereference the result on the next load.
    ASSERT_TRUE(processEventsUntil([&] {
        return runTask(DatabaseControllerStreamLibraryOperations::loadStreamDimensions(*remote.streamBookId)).has_value();
    }));
    const QString stored = *runTask(DatabaseControllerStreamLibraryOperations::loadStreamDimensions(*remote.streamBookId));
    const QJsonObject pdf = QJsonDocument::fromJson(stored.toUtf8()).object().value(QStringLiteral("pdf")).toObject();
    EXPECT_EQ(pdf.value(QStringLiteral("pageCount")).toInt(), 60);
    // Sizes are stored under the document page number as text, and the page that was shown must be
    // among them.
    EXPECT_TRUE(pdf.value(QStringLiteral("pages")).toObject().contains(QStringLiteral("50")));

    // Opening again reads its blocks from the stream cache, not the server.
    PdfReadPageController& again = controller();
    // Same address, size, revision and store as before, so the keys match. The counter is compared
    // for equality at the end: not one request may be made, even to find the file's structure.
    const int before = server.requests;
    runTask(again.initStreamDirectData(cloud, server.address(QStringLiteral("r.pdf")), file.size(), shown, remote, 50,
                                       QStringLiteral("rev1"), cache));
    ASSERT_FALSE(again.errorMessage().has_value());
    ASSERT_TRUE(processEventsUntil([&] { return again.renderService().getCachedImage(50, 400).has_value(); }));
    EXPECT_EQ(server.requests, before);
    again.onClose();
}

TEST_F(PdfReaderTest, TheStreamCacheKeepsARemoteBooksBlocksForTheNextOpening)
{
    const QByteArray file = pdfFixtureBytes(QStringLiteral("sixty_pages.pdf"));
    RangeHttpServer server(file);
    auto cloud = std::make_shared<HttpRangeCloud>();
    StreamBook remote = addStreamBook(file.size());
    // The id names the book's folder in the cache, which the wait below looks for as the id
    // followed by "_reading/data".
    remote.uniqueId = QStringLiteral("0123456789abcdef0123456789abcdef");
    Book shown;
    shown.name = remote.name;
    const QString folder = QDir(documents()).filePath(QStringLiteral("stream_cache"));

    PdfReadPageController& reader = controller();
    runTask(reader.initStreamDirectData(cloud, server.address(QStringLiteral("r.pdf")), file.size(), shown, remote, 50,
                                        QStringLiteral("rev1"), std::make_shared<StreamCacheService>(nullptr, folder, 512)));
    ASSERT_FALSE(reader.errorMessage().has_value()) << reader.errorMessage()->toStdString();
    ASSERT_TRUE(processEventsUntil([&] { return reader.renderService().getCachedImage(50, 400).has_value(); }));
    reader.onClose();
    // Blocks may reach the disk after the close. The second service has only the folder to read
    // from, so opening before anything is written would go back to the server. QDir also counts a
    // folder that does not exist yet as empty, so the wait can start early.
    ASSERT_TRUE(processEventsUntil([&] {
        return !QDir(folder + QStringLiteral("/") + remote.uniqueId + QStringLiteral("_reading/data")).isEmpty();
    }));

    // A new service over the same folder, as after a restart: the blocks come from disk.
    PdfReadPageController& again = controller();
    const int before = server.requests;
    runTask(again.initStreamDirectData(cloud, server.address(QStringLiteral("r.pdf")), file.size(), shown, remote, 50,
                                       QStringLiteral("rev1"), std::make_shared<StreamCacheService>(nullptr, folder, 512)));
    ASSERT_FALSE(again.errorMessage().has_value());
    ASSERT_TRUE(processEventsUntil([&] { return again.renderService().getCachedImage(50, 400).has_value(); }));
    // The two services share no memory, so an unchanged count shows the blocks were read from the
    // folder.
    EXPECT_EQ(server.requests, before);
    again.onClose();
}

TEST_F(PdfReaderTest, ARemoteServerThatIgnoresRangesStillWorksAndAFailingOneFailsTheOpening)
{
    const QByteArray file = pdfFixtureBytes(QStringLiteral("mixed_pages.pdf"));
    RangeHttpServer server(file);
    // The server no longer honours the requested range, and the opening below has no block store
    // either (nullptr), so the reader must manage with neither.
    server.ignoreRanges = true;
    auto cloud = std::make_shared<HttpRangeCloud>();
    const StreamBook remote = addStreamBook(file.size());
    PdfReadPageController& reader = controller();
    runTask(reader.initStreamDirectData(cloud, server.address(QStringLiteral("r.pdf")), file.size(), Book(), remote, 0,
                                        QStringLiteral("rev1"), nullptr));
    ASSERT_FALSE(reader.errorMessage().has_value()) << reader.errorMessage()->toStdString();
    EXPECT_EQ(reader.pageCount(), 4);
    reader.onClose();

    // A size that does not match the file: the server's answers do not fit the ranges.
    PdfReadPageController& failing = controller();
    // A declared size 100 bytes too large makes the reader ask for bytes past the real end. The
    // answer cannot fit such a range and must fail the opening instead of passing as PDF data.
    runTask(failing.initStreamDirectData(cloud, server.address(QStringLiteral("r.pdf")), file.size() + 100, Book(), remote, 0,
                                         QStringLiteral("rev1"), nullptr));
    ASSERT_TRUE(failing.errorMessage().has_value());
    // The text goes on with a position in the file, so only the fixed start is compared.
    EXPECT_TRUE(failing.errorMessage()->startsWith(QStringLiteral("Invalid PDF range response at ")))
        << failing.errorMessage()->toStdString();
}

TEST_F(PdfReaderTest, ACachedRemoteCopyOpensWithItsStoredPageSizes)
{
    const QByteArray file = pdfFixtureBytes(QStringLiteral("mixed_pages.pdf"));
    const StreamBook remote = addStreamBook(file.size());
    const QString copy = writeFile(QStringLiteral("cached.pdf"), file);
    setting(QStringLiteral("pdfSplitPage"), QStringLiteral("true"));
    struct Case {
        QString record;
        int totalPages; // the wide page splits only when its size is known at once
    };
    // Each size is [width, height]. Page 1, at 900 x 600, is the wide one: 4 pages become 5
    // virtual pages once it is known.
    const QString pages = QStringLiteral(R"("pages":{"0":[400,600],"1":[900,600],"2":[300,1500],"3":[400,600]})");
    // A record of another page count is ignored: the wide page stays whole until it loads.
    // Its reader's close then stores a record of its own, which is waited for.
    const Case cases[] = {
        {QStringLiteral(R"({"pdf":{"version":2,"pageCount":5,"fileSize":%1,%2}})").arg(file.size()).arg(pages), 4},
        {QStringLiteral(R"({"pdf":{"version":2,"pageCount":4,"fileSize":%1,"md5":"x",%2}})").arg(file.size()).arg(pages), 5},
    };
    for (const Case& c : cases) {
        // The record has to be in the database before the opening, which reads it.
        runTask(DatabaseControllerStreamLibraryOperations::saveStreamDimensions(*remote.streamBookId, c.record));
        PdfReadPageController& reader = controller();
        runTask(reader.initStreamData(copy, Book(), remote, 0));
        ASSERT_FALSE(reader.errorMessage().has_value());
        // Checked straight after the opening, with no wait for events, since the stored sizes must
        // already shape the first mapping.
        EXPECT_EQ(reader.totalPages(), c.totalPages) << c.record.toStdString();
        reader.onClose();
        // Without this wait the first reader's late write could replace the record saved for the
        // second case. Any text other than the saved one shows that the write has happened.
        ASSERT_TRUE(processEventsUntil([&] {
            const auto stored = runTask(DatabaseControllerStreamLibraryOperations::loadStreamDimensions(*remote.streamBookId));
            return stored && *stored != c.record;
        }));
    }
}

TEST_F(PdfReaderTest, TrimsSevenPagesAroundTheCurrentOneAndHalvesShareADetection)
{
    const Book book = addBook(QStringLiteral("mixed_pages.pdf"));
    setting(QStringLiteral("pdfEdgeTrim"), QStringLiteral("true"));
    setting(QStringLiteral("pdfSplitPage"), QStringLiteral("true"));
    PdfReadPageController& reader = controller();
    QList<int> detectedWidths;
    // The detector is set before the opening because opening already starts detection. This outer
    // lambda is a plain function, so the width is noted as soon as it is called, in call order.
    // The inner one is the coroutine; it captures nothing and takes its width by value, so nothing
    // dangles when the temporary lambda is destroyed.
    reader.setTrimDetector([&detectedWidths](PdfRawPixels pixels, EdgeTrimColor, bool) -> QCoro::Task<PageTrimBounds> {
        detectedWidths << pixels.width;
        return [](int width) -> QCoro::Task<PageTrimBounds> {
            PageTrimBounds bounds;
            // The three rectangles differ, so the checks below can tell whether the page's, the
            // left half's or the right half's bounds were returned.
            bounds.page = TrimRect{0.1, 0.0, 0.1, 0.0};
            bounds.leftHalf = TrimRect{0.2, 0.0, 0.0, 0.0};
            bounds.rightHalf = TrimRect{0.0, 0.0, 0.2, 0.0};
            (void)width;
            co_return bounds;
        }(pixels.width);
    });
    runTask(reader.initData(documents(), book, 0));
    ASSERT_TRUE(processEventsUntil([&] { return !reader.trimDetectionRunning() && detectedWidths.size() == 3; }));
    // Virtual pages 0 to 3 are document pages 0, 1 (both halves, detected once) and 2.
    EXPECT_EQ(detectedWidths, QList<int>({300, 300, 300}));
    // This 3 is a document page. It is virtual page 4, one past the window of three pages on each
    // side of virtual page 0, so it has no bounds yet.
    EXPECT_EQ(reader.getTrimRect(3, std::nullopt), TrimRect()) << "outside the window";
    // Page 1 was detected once as a whole, and false picks its right half from that one result.
    EXPECT_EQ(reader.getReadingTrimRect(1, false), (TrimRect{0.0, 0.0, 0.2, 0.0}));
    EXPECT_EQ(reader.getTrimRect(0, std::nullopt), (TrimRect{0.1, 0.0, 0.1, 0.0}));
    runTask(reader.triggerTrimDetection());
    EXPECT_EQ(detectedWidths.size(), 3) << "stored results are not detected again";
    // Virtual page 4 is document page 3, the only page without bounds, so moving there adds
    // exactly one detection.
    reader.goToPage(4);
    ASSERT_TRUE(processEventsUntil([&] { return !reader.trimDetectionRunning() && detectedWidths.size() == 4; }));
    runTask(reader.setEdgeTrim(false));
    // Page 0 had bounds a moment ago; with trimming off the answer is an empty trim.
    EXPECT_EQ(reader.getTrimRect(0, std::nullopt), TrimRect());
}

TEST_F(PdfReaderTest, ARemoteBookRendersPagesAheadAndBehindNearItsEnd)
{
    const QByteArray file = pdfFixtureBytes(QStringLiteral("sixty_pages.pdf"));
    const StreamBook remote = addStreamBook(file.size());
    const QString copy = writeFile(QStringLiteral("cached.pdf"), file);
    PdfReadPageController& reader = controller();
    runTask(reader.initStreamData(copy, Book(), remote, 58));
    ASSERT_FALSE(reader.errorMessage().has_value());
    // Renders begun by the opening must end before the cache is cleared. One that finished
    // afterwards would put its image back and spoil the count.
    ASSERT_TRUE(processEventsUntil([&] { return reader.renderService().activeRenderCount() == 0; }));
    reader.renderService().clearCache();
    reader.triggerStreamPreload(300);
    // Five is the default preload count. From page 58 of 60 only 59 lies ahead, so the other four
    // are taken from behind, 57 down to 54. The current page is not among them.
    ASSERT_TRUE(processEventsUntil([&] { return reader.renderService().cachedImageCount() == 5; }));
    QStringList keys = reader.renderService().cachedKeys();
    // Keys have the form page@width and come in no promised order. Sorting them as text is enough
    // here because the page numbers all have two digits.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, QStringList({QStringLiteral("54@300"), QStringLiteral("55@300"), QStringLiteral("56@300"), QStringLiteral("57@300"),
                                 QStringLiteral("59@300")}));
}

#pragma once

#include "reader_core/src/layout/page_layout/native_page_layout.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "tests/reader_core/src/layout/reader_assets/fake_publication.h"
#include "tests/support/async_test.h"

#include <memory>
#include <vector>

// A book held in memory with its assets and layout engine: sections are XHTML bodies at
// "OEBPS/c.xhtml", resources are paths under "OEBPS/".
struct MemoryBook {
    std::shared_ptr<assets_test::FakePublication> publication = std::make_shared<assets_test::FakePublication>();
    std::shared_ptr<ReaderAssets> assets = std::make_shared<ReaderAssets>(publication);
    NativePageLayout engine{publication, assets};
    std::vector<ReaderDocumentPtr> documents;

    ReaderDocumentPtr document(const QString& body, const QString& head = {})
    {
        documents.push_back(ReaderDocument::parse(
            QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"><head>")
                + head + QStringLiteral("</head><body>") + body + QStringLiteral("</body></html>"),
            QStringLiteral("OEBPS/c.xhtml")));
        return documents.back();
    }
    std::shared_ptr<ReaderLayout> layout(const QString& body, const ReaderLayoutSettings& settings, const QString& head = {})
    {
        return runTask(engine.layout(document(body, head), settings));
    }
};

// A checkpoint that gives way at every call: a pass that gives way anywhere must break the
// same pages.
inline ReaderLayoutCheckpoint givingWay()
{
    return []() -> std::optional<QCoro::Task<>> {
        return []() -> QCoro::Task<> { co_return; }();
    };
}

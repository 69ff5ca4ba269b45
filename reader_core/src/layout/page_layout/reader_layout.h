#pragma once

#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/layout/page_layout/reader_layout_page.h"
#include "reader_core/src/layout/reader_assets/reader_graphic.h"
#include "reader_core/src/layout/reader_style/reader_layout_settings.h"

#include <QList>
#include <QStringList>

#include <memory>
#include <vector>

class ReaderAssets;
class ReaderTextPainter;

// The pages of one laid-out section. It owns the text painters its fragments paint with
// and holds one retain on each graphic; whoever drops it disposes it first.
class ReaderLayout {
public:
    ReaderLayout(ReaderDocumentPtr document, ReaderLayoutSettings settings, std::vector<ReaderLayoutPage> pages,
                 std::vector<std::shared_ptr<ReaderTextPainter>> painters, QList<ReaderGraphicPtr> graphics,
                 std::shared_ptr<ReaderAssets> assets, QStringList warnings,
                 QString writingMode = QStringLiteral("horizontal-tb"));
    ~ReaderLayout();
    ReaderLayout(const ReaderLayout&) = delete;
    ReaderLayout& operator=(const ReaderLayout&) = delete;

    const ReaderDocument& document() const { return *document_; }
    const ReaderLayoutSettings& settings() const { return settings_; }
    const std::vector<ReaderLayoutPage>& pages() const { return pages_; }
    const QList<ReaderGraphicPtr>& graphics() const { return graphics_; }
    const QStringList& warnings() const { return warnings_; }
    const QString& writingMode() const { return writingMode_; }
    bool isVertical() const;
    bool disposed() const { return disposed_; }
    int painterCount() const { return int(painters_.size()); }

    // One count of reader pages per page: 0 for an empty page in seamless chapters.
    std::vector<int> pageSpans() const;
    // ArgumentError "Location belongs to another section" for a point of another document.
    int pageFor(const SourcePoint& point) const;
    // Disposes the painters and releases the graphics, once.
    void dispose();

private:
    ReaderDocumentPtr document_;
    ReaderLayoutSettings settings_;
    std::vector<ReaderLayoutPage> pages_;
    std::vector<std::shared_ptr<ReaderTextPainter>> painters_;
    QList<ReaderGraphicPtr> graphics_;
    std::shared_ptr<ReaderAssets> assets_;
    QStringList warnings_;
    QString writingMode_;
    bool disposed_ = false;
};

#pragma once

#include "reader_core/src/layout/page_layout/reader_box_fragment.h"
#include "reader_core/src/layout/page_layout/reader_clipped_fragment.h"
#include "reader_core/src/layout/page_layout/reader_group_fragment.h"
#include "reader_core/src/layout/page_layout/reader_image_fragment.h"
#include "reader_core/src/layout/page_layout/reader_layout_page.h"
#include "reader_core/src/layout/page_layout/reader_text_fragment.h"
#include "reader_core/src/layout/page_layout/reader_transform_fragment.h"

#include <QColor>
#include <QRectF>

#include <vector>

// A leaf fragment of a page with its bounds in page space. Transformed groups count as
// one leaf: their bounds already are the turned ones.
struct PlacedFragment {
    const ReaderPaintFragment* fragment = nullptr;
    QRectF bounds;

    const ReaderTextFragment* text() const { return dynamic_cast<const ReaderTextFragment*>(fragment); }
    const ReaderBoxFragment* box() const { return dynamic_cast<const ReaderBoxFragment*>(fragment); }
    const ReaderImageFragment* image() const { return dynamic_cast<const ReaderImageFragment*>(fragment); }
    const ReaderTransformFragment* transformed() const { return dynamic_cast<const ReaderTransformFragment*>(fragment); }
};

inline std::vector<PlacedFragment> placedFragments(const ReaderLayoutPage& page)
{
    struct Entry {
        const ReaderPaintFragment* fragment;
        std::vector<const ReaderGroupFragment*> groups;  // outermost first
    };
    std::vector<PlacedFragment> out;
    std::vector<Entry> stack;
    for (auto it = page.fragments.rbegin(); it != page.fragments.rend(); ++it) {
        stack.push_back({it->get(), {}});
    }
    while (!stack.empty()) {
        Entry entry = std::move(stack.back());
        stack.pop_back();
        // A scrolled page's window clips the continuous page: look through the clip.
        if (const auto* clipped = dynamic_cast<const ReaderClippedFragment*>(entry.fragment)) {
            stack.push_back({&clipped->child(), entry.groups});
            continue;
        }
        if (const auto* group = dynamic_cast<const ReaderGroupFragment*>(entry.fragment)) {
            std::vector<const ReaderGroupFragment*> inner = entry.groups;
            inner.push_back(group);
            for (auto it = group->children().rbegin(); it != group->children().rend(); ++it) {
                stack.push_back({it->get(), inner});
            }
            continue;
        }
        QRectF rect = entry.fragment->bounds();
        for (auto it = entry.groups.rbegin(); it != entry.groups.rend(); ++it) {
            rect = (*it)->transform(rect);
        }
        out.push_back({entry.fragment, rect});
    }
    return out;
}

// The page-space rectangles of the decoration boxes painted in one background colour.
inline std::vector<QRectF> boxesOf(const ReaderLayoutPage& page, const QColor& color)
{
    std::vector<QRectF> out;
    for (const PlacedFragment& placed : placedFragments(page)) {
        if (placed.box() && placed.box()->box().backgroundColor == color) {
            out.push_back(placed.bounds);
        }
    }
    return out;
}

// The page-space rectangles of the text lines, in paint order.
inline std::vector<QRectF> linesOf(const ReaderLayoutPage& page)
{
    std::vector<QRectF> out;
    for (const PlacedFragment& placed : placedFragments(page)) {
        if (placed.text()) {
            out.push_back(placed.bounds);
        }
    }
    return out;
}

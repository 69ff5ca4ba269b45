/*
 * Measures how far plain margin reaches in from each edge of a page held as four bytes a pixel,
 * giving fractions of its width and height. The coroutine hands the pixels to a pool thread, where
 * measure() checks the buffer, picks a threshold and runs one Region over the whole page and one
 * over each half. A Region walks inward line by line until it meets a line with too much on it.
 */
#include "app/service/pdf_edge_trim_service.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace {

struct Region {
    const uchar* data;
    qsizetype stride; // bytes a row
    int firstColumn;
    int width;
    int height;
    bool white;
    int threshold;

    // The first three bytes must all pass; the fourth is ignored. For white at threshold 230, 230
    // 230 230 is margin and 255 255 229 is not.
    bool isMargin(int column, int row) const
    {
        const uchar* pixel = data + row * stride + static_cast<qsizetype>(firstColumn + column) * 4;
        for (int channel = 0; channel < 3; ++channel) {
            if (white ? pixel[channel] < threshold : pixel[channel] > threshold) {
                return false;
            }
        }
        return true;
    }

    // At most 3 % of the line off the margin colour, never three such pixels together.
    template <typename At>
    static bool marginLine(int length, At isMarginAt)
    {
        // A line of 200 pixels may hold 6 stray ones; under 34 pixels the allowance is below one,
        // so a single stray ends the margin.
        const double allowed = length * (1 - 0.97);
        int off = 0;
        int run = 0;
        for (int i = 0; i < length; ++i) {
            if (isMarginAt(i)) {
                run = 0;
                continue;
            }
            if (++run >= 3 || ++off > allowed) {
                return false;
            }
        }
        return true;
    }

    bool marginRow(int row) const
    {
        return marginLine(width, [&](int column) { return isMargin(column, row); });
    }
    bool marginColumn(int column) const
    {
        return marginLine(height, [&](int row) { return isMargin(column, row); });
    }

    TrimRect measure() const
    {
        if (width <= 0 || height <= 0) {
            return {};
        }
        int top = 0;
        while (top < height / 2 && marginRow(top)) {
            ++top;
        }
        int bottom = 0;
        // Opposite sides meet at the middle without overlapping: a blank page of 101 rows gives
        // top 50 and bottom 51, which leaves nothing and is refused below.
        for (int row = height - 1; row >= height / 2 && marginRow(row); --row) {
            ++bottom;
        }
        int left = 0;
        while (left < width / 2 && marginColumn(left)) {
            ++left;
        }
        int right = 0;
        for (int column = width - 1; column >= width / 2 && marginColumn(column); --column) {
            ++right;
        }
        const TrimRect rect{static_cast<double>(left) / width, static_cast<double>(top) / height, static_cast<double>(right) / width,
                            static_cast<double>(bottom) / height};
        const bool some = rect.left >= 0.01 || rect.top >= 0.01 || rect.right >= 0.01 || rect.bottom >= 0.01;
        // One side of 1 % is enough to return all four, smaller ones included.
        if (!some || 1 - rect.left - rect.right < 0.3 || 1 - rect.top - rect.bottom < 0.3) {
            return {};
        }
        return rect;
    }
};

} // namespace

PageTrimBounds PdfEdgeTrimService::measure(const PdfRawPixels& pixels, bool white, bool aggressive)
{
    // Widened before multiplying, since a large page could overflow int.
    const qint64 needed = static_cast<qint64>(pixels.width) * pixels.height * 4;
    if (pixels.width <= 0 || pixels.height <= 0 || pixels.bytes.size() < needed) {
        return {};
    }
    const int threshold = white ? (aggressive ? 200 : 230) : (aggressive ? 50 : 25);
    const auto* data = reinterpret_cast<const uchar*>(pixels.bytes.constData());
    const qsizetype stride = static_cast<qsizetype>(pixels.width) * 4;
    const auto region = [&](int first, int width) { return Region{data, stride, first, width, pixels.height, white, threshold}.measure(); };
    PageTrimBounds bounds;
    bounds.page = region(0, pixels.width);
    if (pixels.width >= 2) {
        const int mid = pixels.width / 2;
        bounds.leftHalf = region(0, mid);
        // An odd width gives its extra column to the right half (101 becomes 50 and 51). The
        // fractions are of the half's own width, not the page's.
        bounds.rightHalf = region(mid, pixels.width - mid);
    }
    return bounds;
}

QCoro::Task<PageTrimBounds> PdfEdgeTrimService::detectPageTrimBounds(PdfRawPixels pixels, EdgeTrimColor color, bool aggressive)
{
    const bool white = color == EdgeTrimColor::white;
    // The task owns the moved pixels, so they outlive the caller's buffer.
    QFuture<PageTrimBounds> measuring = QtConcurrent::run([pixels = std::move(pixels), white, aggressive] { return measure(pixels, white, aggressive); });
    PageTrimBounds bounds = co_await measuring;
    co_return bounds;
}

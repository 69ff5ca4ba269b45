/*
 * Turns the bubble model's raw logits into scored regions and compares two sets of them. fast()
 * places the page in the frame with letterbox(), grows blobs of connected pixels inside that
 * content area, drops weak or tiny ones, and hands each survivor to smoothRegion(), which softens
 * the shape and converts frame cells to fractions of the image. contains() reads such a region
 * back at a point, and masksAgree() builds on it and on iou(). Nothing is kept between calls. The
 * message functions carry regions as plain variant maps and lists.
 */
#include "app/service/image_enhancement/bubble_detection_decoder.h"

#include "platform/tarvo_error.h"

#include <QVariantList>

#include <algorithm>
#include <cmath>

namespace {

double bubbleSigmoid(float logit)
{
    const double v = std::clamp(static_cast<double>(logit), -30.0, 30.0);
    return 1.0 / (1.0 + std::exp(-v));
}

// Halves move away from zero on both sides: 2.5 gives 3 and -2.5 gives -3.
int bubbleRoundHalfAway(double v)
{
    return static_cast<int>(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
}

} // namespace

// Scales the point from the box to a mask cell. With a box from 0.2 to 0.4 and 10 columns, x =
// 0.25 lies a quarter of the way in, at 2.5, so column 2 is read. A region without a mask contains
// no point.
bool BubbleRegion::contains(QPointF point) const
{
    const double x = point.x();
    const double y = point.y();
    if (x < rect.left || x >= rect.right || y < rect.top || y >= rect.bottom || maskWidth <= 0 || maskHeight <= 0) {
        return false;
    }
    // Rounding in the division can yield exactly maskWidth for a point just inside the right edge;
    // the clamp keeps it in the last column.
    const int column = std::clamp(static_cast<int>(std::floor((x - rect.left) / rect.width() * maskWidth)), 0, maskWidth - 1);
    const int row = std::clamp(static_cast<int>(std::floor((y - rect.top) / rect.height() * maskHeight)), 0, maskHeight - 1);
    const qsizetype index = qsizetype(row) * maskWidth + column;
    return index < mask.size() && static_cast<uchar>(mask[index]) >= 128;
}

QVariantMap BubbleRegion::toMessage() const
{
    return {{QStringLiteral("rect"), QVariantList{rect.left, rect.top, rect.right, rect.bottom}},
            {QStringLiteral("maskWidth"), maskWidth},
            {QStringLiteral("maskHeight"), maskHeight},
            {QStringLiteral("mask"), mask},
            {QStringLiteral("score"), score}};
}

// Missing keys read as zeros. A mask whose length does not match its dimensions is dropped and
// both dimensions become 0, so contains() answers false, while the box and score are kept.
BubbleRegion BubbleRegion::fromMessage(const QVariantMap& message)
{
    BubbleRegion region;
    const QVariantList r = message.value(QStringLiteral("rect")).toList();
    region.rect = {r.value(0).toDouble(), r.value(1).toDouble(), r.value(2).toDouble(), r.value(3).toDouble()};
    region.maskWidth = message.value(QStringLiteral("maskWidth")).toInt();
    region.maskHeight = message.value(QStringLiteral("maskHeight")).toInt();
    region.mask = message.value(QStringLiteral("mask")).toByteArray();
    region.score = message.value(QStringLiteral("score")).toDouble();
    // The product is taken in 64 bits, since two large int dimensions could overflow.
    if (region.maskWidth < 0 || region.maskHeight < 0 ||
        qint64(region.maskWidth) * region.maskHeight != region.mask.size()) {
        region.maskWidth = 0;
        region.maskHeight = 0;
        region.mask.clear();
    }
    return region;
}

QVariantList bubbleRegionsToMessage(const QList<BubbleRegion>& regions)
{
    QVariantList list;
    list.reserve(regions.size());
    for (const BubbleRegion& region : regions) {
        list.append(region.toMessage());
    }
    return list;
}

QList<BubbleRegion> bubbleRegionsFromMessage(const QVariantList& list)
{
    QList<BubbleRegion> regions;
    regions.reserve(list.size());
    for (const QVariant& item : list) {
        regions.append(BubbleRegion::fromMessage(item.toMap()));
    }
    return regions;
}

// Fits the image into the frame with its proportions kept and centres it. A 1000 x 1000 image gets
// scale 0.768, so content 768 x 768 at left 0, top 128. The lower clamp keeps at least one cell:
// 10000 x 2 would otherwise round to height 0, and callers divide by these sizes.
BubbleLetterbox BubbleDetectionDecoder::letterbox(int width, int height)
{
    const double scale = std::min(double(kFrameWidth) / std::max(1, width), double(kFrameHeight) / std::max(1, height));
    BubbleLetterbox box;
    box.contentWidth = std::clamp(bubbleRoundHalfAway(width * scale), 1, kFrameWidth);
    box.contentHeight = std::clamp(bubbleRoundHalfAway(height * scale), 1, kFrameHeight);
    box.left = (kFrameWidth - box.contentWidth) / 2;
    box.top = (kFrameHeight - box.contentHeight) / 2;
    return box;
}

QList<BubbleRegion> BubbleDetectionDecoder::fast(const std::vector<float>& logits, int width, int height)
{
    if (logits.size() != size_t(kLogitCount)) {
        throw FormatError(QStringLiteral("Invalid ZazidoRoz tensor"));
    }
    const BubbleLetterbox box = letterbox(width, height);
    const int x0 = box.left;
    const int y0 = box.top;
    const int x1 = box.left + box.contentWidth;  // exclusive
    const int y1 = box.top + box.contentHeight;  // exclusive
    // Image pixels covered by one frame cell, so the size limit below is in image pixels. For 1536
    // x 2048 it is 4, and a blob needs 15 cells to reach 60.
    const double pixelArea = double(width) * double(height) / (double(box.contentWidth) * double(box.contentHeight));
    std::vector<uint8_t> visited(kFramePixels, 0);
    // Shared by all blobs. A pixel is marked visited before it is queued, so no blob can push more
    // entries than the frame has pixels, and no bounds check is needed.
    std::vector<int> queue(kFramePixels);
    QList<BubbleRegion> regions;
    // A logit of 0 is a sigmoid of 0.5, so this tests for a probability of at least one half
    // without computing it.
    const auto member = [&logits](int index) { return logits[size_t(index) * 3] >= 0.0f; };

    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const int seed = y * kFrameWidth + x;
            if (visited[seed] || !member(seed)) {
                continue;
            }
            visited[seed] = 1;
            int head = 0;
            int tail = 0;
            queue[tail++] = seed;
            int minX = x, maxX = x, minY = y, maxY = y;
            double scoreSum = 0;
            while (head < tail) {
                const int p = queue[head++];
                const int px = p % kFrameWidth;
                const int py = p / kFrameWidth;
                minX = std::min(minX, px);
                maxX = std::max(maxX, px);
                minY = std::min(minY, py);
                maxY = std::max(maxY, py);
                // The pixel's score is the mean of its first and third channel probabilities; the
                // second channel is not read.
                scoreSum += (bubbleSigmoid(logits[size_t(p) * 3]) + bubbleSigmoid(logits[size_t(p) * 3 + 2])) / 2.0;
                for (int dy = -1; dy <= 1; ++dy) {
                    const int ny = py + dy;
                    // Neighbours stay within the content, never the padding. The column test also
                    // stops a step past column 767 from landing on the next row's first index.
                    if (ny < y0 || ny >= y1) {
                        continue;
                    }
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = px + dx;
                        if ((dx == 0 && dy == 0) || nx < x0 || nx >= x1) {
                            continue;
                        }
                        const int n = ny * kFrameWidth + nx;
                        if (!visited[n] && member(n)) {
                            visited[n] = 1;
                            queue[tail++] = n;
                        }
                    }
                }
            }
            // Entries 0 to tail - 1 still hold the whole blob after the walk, which is what lets
            // the mask be painted from the queue below.
            const int count = tail;
            const double mean = scoreSum / count;
            // A rejected blob stays marked as visited, so its other pixels do not seed it again.
            if (mean < 0.75 || count * pixelArea < 60.0) {
                continue;
            }
            const int bw = maxX - minX + 1;
            const int bh = maxY - minY + 1;
            QByteArray boxMask(qsizetype(bw) * bh, '\0');
            for (int i = 0; i < count; ++i) {
                const int p = queue[i];
                boxMask[qsizetype(p / kFrameWidth - minY) * bw + (p % kFrameWidth - minX)] = char(255);
            }
            if (auto region = smoothRegion(boxMask, bw, bh, minX, minY, box, mean)) {
                regions.append(std::move(*region));
            }
        }
    }
    // Equal scores keep scan order, top to bottom by each blob's first pixel, so the result is
    // repeatable.
    std::stable_sort(regions.begin(), regions.end(),
                     [](const BubbleRegion& a, const BubbleRegion& b) { return a.score > b.score; });
    return regions;
}

// Finds the set cells, widens their bounds, then dilates and blurs into a new mask of the widened
// size. Returns nullopt for a mask of the wrong size, one with no set cell, or a window that falls
// outside the content.
std::optional<BubbleRegion> BubbleDetectionDecoder::smoothRegion(const QByteArray& boxMask, int boxWidth, int boxHeight,
                                                                 int boxLeft, int boxTop, const BubbleLetterbox& lb,
                                                                 double score)
{
    if (boxWidth <= 0 || boxHeight <= 0 || boxMask.size() != qsizetype(boxWidth) * boxHeight) {
        return std::nullopt;
    }
    const auto set = [&boxMask, boxWidth](int row, int column) {
        return boxMask[qsizetype(row) * boxWidth + column] != 0;
    };
    int minX = boxWidth, maxX = -1, minY = boxHeight, maxY = -1;
    for (int r = 0; r < boxHeight; ++r) {
        for (int c = 0; c < boxWidth; ++c) {
            if (set(r, c)) {
                minX = std::min(minX, c);
                maxX = std::max(maxX, c);
                minY = std::min(minY, r);
                maxY = std::max(maxY, r);
            }
        }
    }
    if (maxX < 0) {
        return std::nullopt;
    }
    // The content's edges in the box's own coordinates, often negative: a box at column 100 with
    // content starting at 0 gives cl = -100.
    const int cl = lb.left - boxLeft;
    const int ct = lb.top - boxTop;
    const int cr = lb.left + lb.contentWidth - boxLeft;
    const int cb = lb.top + lb.contentHeight - boxTop;
    const int x0 = std::max(cl, minX - 5);
    // maxX is inclusive and x1 exclusive, hence 6 for a margin of 5. Dilation and blur reach 2
    // cells each, so a side not cut by the content edge ends in zeros.
    const int x1 = std::min(cr, maxX + 6);
    const int y0 = std::max(ct, minY - 5);
    const int y1 = std::min(cb, maxY + 6);
    const int w = x1 - x0;
    const int h = y1 - y0;
    if (w <= 0 || h <= 0) {
        return std::nullopt;
    }
    // Dilation by a disc of radius 2 (13 cells).
    std::vector<uint8_t> dilated(size_t(w) * h, 0);
    for (int i = 0; i < h; ++i) {
        for (int j = 0; j < w; ++j) {
            bool on = false;
            for (int dy = -2; dy <= 2 && !on; ++dy) {
                const int r = y0 + i + dy;
                if (r < 0 || r >= boxHeight) {
                    continue;
                }
                for (int dx = -2; dx <= 2; ++dx) {
                    const int c = x0 + j + dx;
                    // Cells of the window beyond the original box count as unset; x0 and y0 may be
                    // negative, so the indexes must be checked before set() reads them.
                    if (dx * dx + dy * dy > 4 || c < 0 || c >= boxWidth) {
                        continue;
                    }
                    if (set(r, c)) {
                        on = true;
                        break;
                    }
                }
            }
            dilated[size_t(i) * w + j] = on ? 255 : 0;
        }
    }
    static constexpr float kWeights[5] = {1, 4, 6, 4, 1};
    // The blur runs across the rows, then down the columns, with weights that sum to 16. Cells
    // outside the window count as 0, so a full mask cut by the content edge fades there: 255 * 11
    // / 16 is about 175.
    std::vector<float> across(size_t(w) * h, 0.0f);
    for (int i = 0; i < h; ++i) {
        for (int j = 0; j < w; ++j) {
            float sum = 0;
            for (int k = -2; k <= 2; ++k) {
                const int c = j + k;
                if (c >= 0 && c < w) {
                    sum += kWeights[k + 2] * dilated[size_t(i) * w + c];
                }
            }
            across[size_t(i) * w + j] = sum / 16.0f;
        }
    }
    BubbleRegion region;
    region.mask = QByteArray(qsizetype(w) * h, '\0');
    for (int i = 0; i < h; ++i) {
        for (int j = 0; j < w; ++j) {
            float sum = 0;
            for (int k = -2; k <= 2; ++k) {
                const int r = i + k;
                if (r >= 0 && r < h) {
                    sum += kWeights[k + 2] * across[size_t(r) * w + j];
                }
            }
            region.mask[qsizetype(i) * w + j] = static_cast<char>(std::clamp(bubbleRoundHalfAway(sum / 16.0f), 0, 255));
        }
    }
    region.maskWidth = w;
    region.maskHeight = h;
    region.score = score;
    // Fractions are of the content, not the frame: with content 768 wide at left 0, a window
    // starting at column 192 has left 0.25.
    region.rect = {double(boxLeft + x0 - lb.left) / lb.contentWidth, double(boxTop + y0 - lb.top) / lb.contentHeight,
                   double(boxLeft + x1 - lb.left) / lb.contentWidth, double(boxTop + y1 - lb.top) / lb.contentHeight};
    return region;
}

double BubbleDetectionDecoder::iou(const BubbleRect& a, const BubbleRect& b)
{
    const double left = std::max(a.left, b.left);
    const double top = std::max(a.top, b.top);
    const double right = std::min(a.right, b.right);
    const double bottom = std::min(a.bottom, b.bottom);
    // Boxes that only touch score 0. Returning here also means the division below has a positive
    // union, even when an input box is empty.
    if (left >= right || top >= bottom) {
        return 0;
    }
    const double intersection = (right - left) * (bottom - top);
    return intersection / (a.width() * a.height() + b.width() * b.height() - intersection);
}

// Pairs each region of b with the first unused one of a that overlaps enough, then compares
// shapes. Order and scores do not matter, and two empty lists agree.
bool BubbleDetectionDecoder::masksAgree(const QList<BubbleRegion>& a, const QList<BubbleRegion>& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    QList<const BubbleRegion*> unmatched;
    for (const BubbleRegion& region : a) {
        unmatched.append(&region);
    }
    for (const BubbleRegion& r : b) {
        qsizetype found = -1;
        for (qsizetype i = 0; i < unmatched.size(); ++i) {
            if (iou(unmatched[i]->rect, r.rect) >= 0.95) {
                found = i;
                break;
            }
        }
        if (found < 0) {
            return false;
        }
        const BubbleRegion& other = *unmatched[found];
        // Removed so that one region cannot stand in for two.
        unmatched.removeAt(found);
        const double left = std::min(r.rect.left, other.rect.left);
        const double top = std::min(r.rect.top, other.rect.top);
        const double width = std::max(r.rect.right, other.rect.right) - left;
        const double height = std::max(r.rect.bottom, other.rect.bottom) - top;
        int either = 0;
        int both = 0;
        for (int j = 0; j < 64; ++j) {
            for (int k = 0; k < 64; ++k) {
                // Samples sit at cell centres of the box around both regions, so a part that only
                // one of them covers counts against agreement.
                const QPointF p(left + (k + 0.5) / 64.0 * width, top + (j + 0.5) / 64.0 * height);
                const bool inR = r.contains(p);
                const bool inOther = other.contains(p);
                either += (inR || inOther) ? 1 : 0;
                both += (inR && inOther) ? 1 : 0;
            }
        }
        // Of 1000 samples inside either shape, 980 must be inside both. A pair with no sample
        // inside counts as disagreeing, which also avoids dividing by zero.
        if (either == 0 || double(both) / either < 0.98) {
            return false;
        }
    }
    return true;
}

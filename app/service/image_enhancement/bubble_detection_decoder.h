#pragma once

#include <QByteArray>
#include <QList>
#include <QRectF>
#include <QVariantMap>

#include <optional>
#include <vector>

// A box as its four edges; kept as edges so that the right and bottom stay exact.
struct BubbleRect {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;

    double width() const { return right - left; }
    double height() const { return bottom - top; }
    QRectF toRectF() const { return QRectF(QPointF(left, top), QPointF(right, bottom)); }
    bool operator==(const BubbleRect&) const = default;
};

// One speech bubble found on a page: its box in normalised image coordinates (0..1 of the
// image's width and height) and a soft mask of its shape over that box, 255 inside.
struct BubbleRegion {
    BubbleRect rect; // fractions of the image
    int maskWidth = 0;
    int maskHeight = 0;
    QByteArray mask; // maskWidth x maskHeight bytes, rows top to bottom
    double score = 0;

    // The point (normalised) lies on the bubble: inside the box, on a mask byte of 128 or
    // more. The right and bottom edges are outside.
    bool contains(QPointF point) const;

    QVariantMap toMessage() const;
    static BubbleRegion fromMessage(const QVariantMap& message);
};

// Where an image of some size sits inside the model's 768 x 1024 frame.
struct BubbleLetterbox {
    int left = 0;
    int top = 0;
    int contentWidth = 0;
    int contentHeight = 0;
};

// Turns the bubble model's logits into regions. Pure functions; no recursion: one pass
// over the frame with a visited map and a queue of one entry per frame pixel.
class BubbleDetectionDecoder {
public:
    static constexpr int kFrameWidth = 768;
    static constexpr int kFrameHeight = 1024;
    static constexpr int kFramePixels = kFrameWidth * kFrameHeight;
    static constexpr int kLogitCount = kFramePixels * 3;

    static BubbleLetterbox letterbox(int width, int height);
    // Regions of the analysed image (width x height px), best score first. FormatError
    // "Invalid ZazidoRoz tensor" when the logits do not number 768 x 1024 x 3.
    static QList<BubbleRegion> fast(const std::vector<float>& logits, int width, int height);
    // A blob's box mask (255 at its pixels) at (boxLeft, boxTop) of the frame, grown by a
    // margin of 5 inside the content, dilated by a disc of radius 2 and blurred.
    static std::optional<BubbleRegion> smoothRegion(const QByteArray& boxMask, int boxWidth, int boxHeight,
                                                    int boxLeft, int boxTop, const BubbleLetterbox& letterbox,
                                                    double score);
    // Two lists show the same bubbles: matched by IoU >= 0.95, shapes sampled 64 x 64
    // agreeing on 98 % of the samples inside either.
    static bool masksAgree(const QList<BubbleRegion>& a, const QList<BubbleRegion>& b);
    static double iou(const BubbleRect& a, const BubbleRect& b);
};

QVariantList bubbleRegionsToMessage(const QList<BubbleRegion>& regions);
QList<BubbleRegion> bubbleRegionsFromMessage(const QVariantList& list);

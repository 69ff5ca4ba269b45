#pragma once

#include "app/service/reader_animation_budget.h"
#include "app/service/reader_image_codec.h"

#include <QByteArray>
#include <QImage>
#include <QRect>

#include <optional>

struct WebPDemuxer;

// The frames of an animated WebP, composed (blending and disposal) on one canvas as a
// viewer shows them. Each frame is decoded when it is asked for, into its own rectangle of
// the canvas, so a frame costs its own pixels; the canvas is shared with the frame handed
// out and copied only while the caller still holds the one before. The canvas size is
// checked against ReaderAnimationBudget's canvas limit before it is allocated, and the
// frames shown are bounded by its budget.
class WebpAnimationCodec final : public ReaderImageCodec {
public:
    // FormatError when the bytes are no WebP animation, the canvas is beyond the limit of
    // a playing canvas, or the first frame does not decode.
    explicit WebpAnimationCodec(QByteArray bytes);
    ~WebpAnimationCodec() override;
    WebpAnimationCodec(const WebpAnimationCodec&) = delete;
    WebpAnimationCodec& operator=(const WebpAnimationCodec&) = delete;

    // Whether the bytes are a WebP file with the animation flag; the first 21 bytes do.
    static bool isAnimated(const QByteArray& bytes);
    // The canvas an animated WebP's header claims (read by isAnimated's bytes and the
    // next nine).
    static QSize claimedCanvas(const QByteArray& bytes);

    QSize size() const override { return canvas_.size(); }
    int frameCount() const override { return budget_.frameCount(); }
    int repetitionCount() const override { return budget_.repetitionCount(); }
    ReaderImageFrame nextFrame() override;

private:
    ReaderImageFrame decode();

    QByteArray bytes_;
    WebPDemuxer* demux_ = nullptr;
    QImage canvas_;
    ReaderAnimationBudget budget_;
    std::optional<ReaderImageFrame> first_;
    int next_ = 1; // the frame number the demuxer counts from 1
    // The frame before the next one, cleared before it when its disposal asks.
    QRect disposed_;
    bool drawn_ = false;
};

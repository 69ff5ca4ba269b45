#pragma once

#include "app/service/image_enhancement/enhancement_cancel_test.h"
#include "app/service/image_enhancement/enhancement_session.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The 8-bit RGBA waifu2x model on the CPU, in tiles of 64 pixels with a 7-pixel margin.
class Waifu2xModel {
public:
    static constexpr int tile = 64;
    static constexpr int margin = 7;

    // Straight RGBA w x h in, 2w x 2h out; none when cancelled. Without a session one is
    // made from the model path and closed on every exit.
    static std::optional<QByteArray> upscale(const QString& modelPath, const QByteArray& pixels, int width, int height,
                                             const EnhancementCancelTest& isCancelled, EnhancementSession* session,
                                             EnhancementSessionFactory& factory);
};

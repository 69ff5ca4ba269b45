#pragma once

#include <QString>

// How comic and PDF pages are enhanced 2x; stored and sent by its name.
enum class ImageEnhancementMethod { waifu2x, acnet, sharpen };

// "waifu2x" and "acnet" exactly; any other text, an empty one included, is sharpen.
ImageEnhancementMethod parseImageEnhancementMethod(const QString& name);
QString imageEnhancementMethodName(ImageEnhancementMethod method);
// "ImageEnhancementMethod." followed by the name.
QString imageEnhancementMethodText(ImageEnhancementMethod method);
bool isModelEnhancementMethod(ImageEnhancementMethod method);

#pragma once

#include <QString>

// The filter of the smooth filter setting. Its name is part of every resample cache key
// and is the text the comic and PDF settings store.
enum class ResampleAlgorithm { bilinear, bicubic, lanczos };

QString resampleAlgorithmName(ResampleAlgorithm algorithm);
// "bicubic" and "lanczos" by name; anything else is bilinear.
ResampleAlgorithm parseResampleAlgorithm(const QString& name);

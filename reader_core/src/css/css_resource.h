#pragma once

#include <QString>

// Resolves a reference of book CSS against the path of the file that holds it. "kindle:"
// and "data:" references come back unchanged; a reference with a scheme or host comes
// back as that URL (which names no resource of the book, so nothing is ever fetched);
// any other gives the path inside the publication.
QString resolveCssResource(const QString& basePath, const QString& reference);

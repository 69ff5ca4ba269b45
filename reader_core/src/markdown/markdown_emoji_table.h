#pragma once

#include <QHash>
#include <QString>

// Emoji shortcodes ("smile", "+1", "thumbs_up", without the colons) to their emoji.
// Built once, on first use, and shared read-only.
const QHash<QString, QString>& markdownEmojiTable();

#pragma once

#include <QString>

#include <optional>

// The reader's own fonts: files the user put in the font folder, registered as
// "tarvo_user_" + the file's name. Names come from reading styles and text rules, which
// also arrive through sync and imports, so only a bare file name that lies inside the
// font folder is ever opened. UI thread only.
class ReaderUserFonts {
public:
    static constexpr qint64 kMaxFontFileBytes = 64LL * 1024 * 1024;

    // "tarvo_user_" + the file name.
    static QString familyOf(const QString& fileName);
    // True for a plain file name: not empty, not "." or "..", no path separator or NUL.
    static bool isBareFileName(const QString& fileName);

    // Registers the file (once) and gives its family; none when the name is not a bare
    // file name, the file is missing, outside the folder (through a link), too large or
    // holds no font. `folder` defaults to the documents' "font" folder.
    static std::optional<QString> load(const QString& fileName, std::optional<QString> folder = std::nullopt);
};

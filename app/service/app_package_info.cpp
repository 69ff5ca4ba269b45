/*
 * Build constants and fixed texts are returned as strings: the version and build number come from
 * preprocessor macros, the notice and the library list are written out here. There is no state and
 * nothing is read at run time, so changing any of these values takes a new build.
 */
#include "app/service/app_package_info.h"

#ifndef TARVO_VERSION_NAME
// The two fallbacks are guarded separately, so a build that defines only the version name reports
// "0" as its build number.
#define TARVO_VERSION_NAME "0.0.0"
#endif
#ifndef TARVO_BUILD_NUMBER
#define TARVO_BUILD_NUMBER "0"
#endif

QString AppPackageInfo::versionName()
{
    // QStringLiteral accepts only a string literal, so the macro has to expand to quoted text; a
    // bare 1.2.3 would not compile.
    return QStringLiteral(TARVO_VERSION_NAME);
}

QString AppPackageInfo::buildNumber()
{
    return QStringLiteral(TARVO_BUILD_NUMBER);
}

QString AppPackageInfo::legalNotice()
{
    return QStringLiteral("Copyright \u00A9 2026 the Tarvo Reader authors.\n"
                          "This program is free software: you can redistribute it and/or modify it under the terms "
                          "of the GNU General Public License as published by the Free Software Foundation, either "
                          "version 3 of the License, or (at your option) any later version. It is distributed in "
                          "the hope that it will be useful, but WITHOUT ANY WARRANTY; without even the implied "
                          "warranty of MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE. "
                          "SPDX-License-Identifier: GPL-3.0-or-later");
}

QList<AppPackageInfo::Library> AppPackageInfo::libraries()
{
    // The libraries the build links, as cmake lists them.
    return {
        {QStringLiteral("Qt 6"), QStringLiteral("LGPL-3.0-only")},
        {QStringLiteral("QCoro"), QStringLiteral("MIT")},
        {QStringLiteral("QtKeychain"), QStringLiteral("BSD-3-Clause")},
        {QStringLiteral("SQLite"), QStringLiteral("Public domain")},
        {QStringLiteral("ICU"), QStringLiteral("Unicode-3.0")},
        {QStringLiteral("HarfBuzz"), QStringLiteral("MIT")},
        {QStringLiteral("FreeType"), QStringLiteral("FTL")},
        {QStringLiteral("Fontconfig"), QStringLiteral("MIT")},
        {QStringLiteral("Gumbo"), QStringLiteral("Apache-2.0")},
        {QStringLiteral("cmark-gfm"), QStringLiteral("BSD-2-Clause")},
        {QStringLiteral("zlib"), QStringLiteral("Zlib")},
        {QStringLiteral("XZ Utils (liblzma)"), QStringLiteral("0BSD")},
        {QStringLiteral("libzip"), QStringLiteral("BSD-3-Clause")},
        {QStringLiteral("libarchive"), QStringLiteral("BSD-2-Clause")},
        {QStringLiteral("OpenSSL"), QStringLiteral("Apache-2.0")},
        {QStringLiteral("uchardet"), QStringLiteral("MPL-1.1 OR GPL-2.0-or-later OR LGPL-2.1-or-later")},
        {QStringLiteral("JSON for Modern C++"), QStringLiteral("MIT")},
        {QStringLiteral("libjpeg-turbo"), QStringLiteral("IJG AND BSD-3-Clause")},
        {QStringLiteral("libwebp"), QStringLiteral("BSD-3-Clause")},
        {QStringLiteral("libavif"), QStringLiteral("BSD-2-Clause")},
        {QStringLiteral("librsvg"), QStringLiteral("LGPL-2.1-or-later")},
        {QStringLiteral("libheif"), QStringLiteral("LGPL-3.0-or-later")},
        {QStringLiteral("libsmbclient (Samba)"), QStringLiteral("GPL-3.0-or-later")},
        {QStringLiteral("libqrencode"), QStringLiteral("LGPL-2.1-or-later")},
        {QStringLiteral("OpenCV"), QStringLiteral("Apache-2.0")},
        {QStringLiteral("waifu2x upconv_7 model weights"), QStringLiteral("MIT")},
    };
}

// CBZ extraction as a program of its own: `zip_extract_probe <archive> <folder>` extracts
// every entry and exits. It is linked with only what the ZIP reader needs (Qt Core, zlib,
// liblzma, OpenSSL's crypto, ICU), as bsdtar is linked with only libarchive's, so
// zip_extraction_bench can time it as a whole process against bsdtar without the app's
// hundreds of shared libraries in the figure. The app itself extracts in its own process.
#include "app/service/archive/local_zip_extractor.h"

#include <QString>

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: zip_extract_probe <archive> <folder>\n");
        return 2;
    }
    try {
        LocalZipExtractor extractor(QString::fromLocal8Bit(argv[1]));
        extractor.openSync();
        extractor.extractAllSync(QString::fromLocal8Bit(argv[2]));
        extractor.close();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}

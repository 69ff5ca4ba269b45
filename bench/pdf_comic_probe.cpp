// PDF-to-comic as a program of its own: `pdf_comic_probe <pdf>` converts the file into the
// documents folder under TARVO_HOME, as the app's import does, prints "<peak resident MiB>
// <pages>" and removes the pages again. It is linked with only what the converter needs
// (Qt Core and Gui, zlib, libjpeg, OpenSSL's crypto), as mutool is with MuPDF's, so
// pdf_to_comic_bench can time it as a whole process without the app's hundreds of shared
// libraries in the figure. The app itself converts in its own process.
#include "app/service/convert_pdf_to_comic.h"
#include "bench/resident_memory.h"

#include <QCoreApplication>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: pdf_comic_probe <pdf>\n");
        return 2;
    }
    QCoreApplication application(argc, argv);
    try {
        PdfToComicConverter converter;
        QCoro::waitFor(converter.convert(QString::fromLocal8Bit(argv[1])));
        const qsizetype pages = converter.comicBook().imagePaths.size();
        const double peak = peakResidentMegabytes();
        QCoro::waitFor(converter.cleanUp());
        std::printf("%.1f %lld\n", peak, static_cast<long long>(pages));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}

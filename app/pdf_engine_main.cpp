// tarvo-pdf-engine: the process Qt PDF runs in for the app (see service/pdf/qt_pdf_engine.h).
#include "app/service/pdf/pdf_engine_host.h"
#include "app/service/pdf/pdf_pixel_loan.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char* argv[])
{
    // Ends with the app however the app ends, so that nothing of ours computes on alone.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int socket = -1;
    long parent = -1;
    bool allowHold = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--allow-hold") == 0) {
            allowHold = true;
        } else if (i + 1 < argc && std::strcmp(argv[i], "--socket") == 0) {
            socket = std::atoi(argv[++i]);
        } else if (i + 1 < argc && std::strcmp(argv[i], "--parent") == 0) {
            parent = std::atol(argv[++i]);
        }
    }
    if (socket < 0 || parent <= 0) {
        std::fprintf(stderr, "tarvo-pdf-engine runs for Tarvo Reader only\n");
        return 2;
    }
    if (::getppid() != parent) {
        return 0; // the app went before the death signal was set
    }
    // Pages are drawn into the app's shared memory (PdfPixelLoan); the large blocks left
    // (decoded images, a page drawn apart when its memory could not be lent) are kept in
    // the heap instead of handed back to the kernel, so the next page works in memory
    // touched before rather than faulting in a fresh page's worth.
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 128 << 20);
    ::mallopt(M_TOP_PAD, 64 << 20);
    QCoreApplication application(argc, argv);
    return PdfEngineHost::run(socket, allowHold, &PdfPixelLoan::process());
}

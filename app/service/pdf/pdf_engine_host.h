#pragma once

#include <QImage>

class PdfPixelLoan;

// The PDF engine process's side: serves the app's requests over one socket until the app
// goes. Qt PDF runs here, apart from the app, because it cannot be interrupted: a file it
// computes on for good is ended with the process, which takes its lock along.
class PdfEngineHost {
public:
    // The socket's requests one at a time; returns when the app closed its end.
    // `allowHold`: a test's request to stall is honoured, standing for a file Qt PDF
    // computes on for good. `lender`: the process allocator's loan, through which pages are
    // drawn straight into the shared page (none: drawn apart and copied).
    static int run(int socket, bool allowHold = false, PdfPixelLoan* lender = nullptr);

    // White goes under a drawn page, written into `target` (rows of width * 4 bytes, opaque
    // premultiplied ARGB32); `drawn` stays as it is.
    static void onWhiteInto(const QImage& drawn, uchar* target);
};

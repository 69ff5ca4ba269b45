#pragma once

// What a connected store can do, answered once by its connector so that callers read a
// field instead of calling and catching a refusal. A call the record says is missing
// still fails with the kind unsupported; one it says is there is never refused as such.
// Some answers come from the endpoint (an OPDS catalogue's search, its mount's streaming
// setting), so the record holds once connect has succeeded.
struct CloudCapabilities {
    // readFileRange reads exact byte ranges, so a reader may read a book in place instead
    // of downloading it first.
    bool rangeReads = true;
    // Range reads of one file may run side by side, each as cheap as one read in turn.
    // HTTP stores may; FTP starts a transfer for each, while reads in turn go on along one
    // transfer.
    bool sideBySideRangeReads = true;
    // readFileRanges asks for several ranges of one file in one request (a WebDAV server's
    // multipart answer); without it the ranges go one request each.
    bool multiRangeReads = false;
    // readFileRangeInPieces hands a range's bytes on as they arrive, so a reader may start
    // on a long range (a page's picture) while the rest is on its way; without it the one
    // piece is the whole range, at its end.
    bool streamedRangeReads = false;
    // searchFiles finds entries by their text.
    bool search = false;
    // fetchThumbnailBytes may give an image; without it the answer is always none.
    bool thumbnails = false;
    // createFolder and uploadFile.
    bool writes = true;
    bool deletion = true;
    bool rename = true;
    // publishUploadedFileIf checks its condition on the store and refuses with the kind
    // conflict; without it the publication goes ahead unchecked.
    bool conditionalPublish = false;
    // listFilesInBatches hands a listing on page by page as the store sends its pages, so
    // a long one shows its start while the rest is on its way; without it the one batch
    // is the whole listing, at its end.
    bool streamedListing = false;
    // An upload shows under its name only once it is whole, so a cut upload never leaves
    // half a file there: it needs no staging name.
    bool uploadsAppearWhole = false;

    bool operator==(const CloudCapabilities&) const = default;
};

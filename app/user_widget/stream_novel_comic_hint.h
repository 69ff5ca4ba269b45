#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class DesktopDialog;
class StreamNovelComicPreflight;

// The one-time hint of the text reader for a remote book that looks like a comic: it
// suggests the comic mode of the book details, and "Do not show again" switches the
// check off for good once the dialog has closed, however it was closed. Fails with the
// preference's error when that cannot be stored.
QCoro::Task<> showStreamNovelComicHint(QPointer<QWidget> context, StreamNovelComicPreflight& preflight);

// The dialog itself, open on `context`, for the hint and the page tour.
DesktopDialog* openStreamNovelComicHint(QWidget* context);

class ReaderDocument;
class ReaderPublication;

// The text reader's check once its session is open: for a remote book that looks like a
// comic, the hint (unless switched off). Failures show as a toast of their words.
QCoro::Task<> checkStreamNovelComic(QPointer<QWidget> page, bool isStreamBook, const ReaderPublication& publication,
                                    const ReaderDocument* document);

#pragma once

#include "app/model/book.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class BookRoomPageController;

// Continues a recent local book: its details unless the book reads at once on a single
// tap; `forceDirectRead` (the launch reopening) always opens it. Completes when the
// reader was opened or the details were shown.
QCoro::Task<> continueRecentLocalBook(QPointer<QWidget> context, Book book, BookRoomPageController& library,
                                      bool forceDirectRead = false);

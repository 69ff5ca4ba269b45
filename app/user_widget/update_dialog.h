#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

class AppUpdateInfo;
class QWidget;

// The new-version dialog over `context`'s window: the version and its release notes with
// "Cancel" and "Update", or, for a required update, the hint that this build is too old
// and only "Update" (it never closes by itself). "Update" opens `downloadUrl`, and closes
// an optional one. Completes when the dialog closes.
QCoro::Task<> showUpdateDialog(QWidget* context, AppUpdateInfo info, QString downloadUrl, bool required);

// The release notes of the update notice: Markdown in a scrolling area.
QWidget* createUpdateNotesView(const QString& markdown);

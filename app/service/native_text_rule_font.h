#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// A user font a text rule can name: its `Fonts` row and its file in the font folder.
class NativeTextRuleFont {
public:
    NativeTextRuleFont(QString fileId, QString name, QString file);

    const QString& fileId() const { return fileId_; }
    const QString& name() const { return name_; }
    const QString& file() const { return file_; }

    // The family the layout finds the font under: "tarvo_user_" + file id.
    static QString familyFor(const QString& fileId);
    // A file id names one file of the font folder, never a path. Ids come from sync and
    // presets, so anything else counts as a missing font.
    static bool isSafeFileId(const QString& fileId);

    // Registers the file once per process. No when the file is missing or holds no
    // readable font; a read error while the file still exists is passed on.
    QCoro::Task<bool> load() const;

private:
    QString fileId_;
    QString name_;
    QString file_;
};

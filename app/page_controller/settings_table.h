#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// How one setting is stored and read back.
enum class SettingKind {
    text,
    flagOn,        // on only when stored "true"
    flagUnlessOff, // on unless stored "false"
    integer,       // held as an int; no integer reads as the default; held to low..high
    integerText,   // as integer, held as its decimal text
    number,        // a double; no number reads as the default; held to low..high
};

enum class SettingStore {
    styleAware,  // the open book's own reading style answers when it has the key
    preferences, // never redirected
};

struct SettingSpec {
    QString key;
    SettingKind kind;
    SettingStore store;
    QString defaultText; // the stored form of the default
    int group;           // the step of the load that reads it
    int low = 0;
    int high = 0;        // a range only when low < high
    QString suffix;      // appended to the stored text ("3" is held as "3%")
    QStringList choices; // the fixed set a change must be one of
    bool heldInSet = false; // a stored text outside the set is held as the default
};

// The settings of the controller that follow one of the common reading rules.
namespace SettingsTable {

const QList<SettingSpec>& all();
const SettingSpec* find(const QString& key);
// The held value of a stored text.
QVariant read(const SettingSpec& spec, const QString& stored);

} // namespace SettingsTable

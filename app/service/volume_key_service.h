#pragma once

#include <QObject>
#include <QString>

#include <optional>

// Volume keys as page turns. The desktop has no volume-key events: the instance's signal
// never fires here, and readers that listen to it simply never hear from it.
class VolumeKeyService : public QObject {
    Q_OBJECT
public:
    static VolumeKeyService& instance();

    // "volume_down": next page (true), "volume_up": previous page (false), any other name
    // (letter case counts): not a page-turn key.
    static std::optional<bool> isNextPageEvent(const QString& eventName);

signals:
    void volumeKeyEvent(const QString& eventName);

private:
    using QObject::QObject;
};

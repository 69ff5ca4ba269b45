#pragma once

// Haptic feedback of the reader controls. A desktop has no actuator, so the default does
// nothing; a device build or a test puts its own in place.
class ReaderHaptics {
public:
    virtual ~ReaderHaptics() = default;
    virtual void selectionClick() {}
    virtual void mediumImpact() {}

    // The one in force (the desktop's unless one was installed).
    static ReaderHaptics& current();
    // Null puts the desktop's back. The caller keeps the object alive while installed.
    static void install(ReaderHaptics* haptics);
};

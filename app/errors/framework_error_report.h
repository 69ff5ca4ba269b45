#pragma once

#include <QString>

#include <exception>

// An error the UI toolkit caught while it dispatched an event, with the part of the
// toolkit that was at work. Errors while building, laying out, painting or scheduling
// frames fail the start; the others do not.
struct FrameworkErrorReport {
    enum class Layer {
        building,   // creating and polishing widgets, showing them
        rendering,  // painting and exposing
        scheduling, // layout requests, resizes, update requests
        other,      // input, timers and everything else
    };

    std::exception_ptr error;
    QString stackTrace; // empty when the toolkit gave none
    Layer layer = Layer::other;

    bool failsStartup() const { return layer != Layer::other; }
};

/*
 * Gives each playback state its fixed, enum-qualified text; a value outside the listed cases also
 * comes out as the stopped one.
 */
#include "app/service/reader_tts_engine.h"

QString readerTtsPlaybackStateName(ReaderTtsPlaybackState state)
{
    switch (state) {
    case ReaderTtsPlaybackState::playing:
        return QStringLiteral("ReaderTtsPlaybackState.playing");
    case ReaderTtsPlaybackState::paused:
        return QStringLiteral("ReaderTtsPlaybackState.paused");
    case ReaderTtsPlaybackState::stopped:
        break;
    }
    return QStringLiteral("ReaderTtsPlaybackState.stopped");
}

#pragma once

#include "reader_core/src/speech/reader_speech_player.h"

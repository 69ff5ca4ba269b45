#include "app/service/page_turn_sound_service.h"

namespace {
int preparedCount = 0;
}

void PageTurnSoundService::prepare()
{
    ++preparedCount;
}

int PageTurnSoundService::preparations()
{
    return preparedCount;
}

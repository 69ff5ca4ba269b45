#pragma once

// The page-turn sound player; the text reader brings the sound itself.
class PageTurnSoundService {
public:
    // Gets the player ready for the first turn, behind earlier sound work.
    static void prepare();
    static int preparations();
};

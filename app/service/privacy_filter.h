#pragma once

class MainController;

// Whether a local book of this privacy shows in lists: all of them while privacy is off
// (or no main controller runs), else only private ones in privacy mode and only the
// others outside it.
bool privacyShows(const MainController* main, bool isPrivate);

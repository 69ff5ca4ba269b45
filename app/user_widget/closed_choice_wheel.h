#pragma once

class QComboBox;

// A closed drop-down lets the mouse wheel scroll the page it sits in instead of changing
// its choice: a pointer passing over a sheet must never pick for the user. Open, its
// list scrolls as usual.
void passWheelToPage(QComboBox* box);

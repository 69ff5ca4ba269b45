#pragma once

#include <QString>

// A Unix timestamp as local "yyyy-MM-dd HH:mm:ss". A ten-character number (a minus sign
// counts) is in seconds, any other in milliseconds. Throws RangeError outside
// ±8,640,000,000,000,000 ms around 1970.
QString convertTimeStampToDate(qint64 timestamp);

// The journal's span as a picture (parkstatus --timeline): an SVG image with one lane per car
// process, the time each held the monitor mutex as a bar, the time it waited for the car park
// (full or empty) hatched and for the mutex as a thin line, its cars as marks, and the count of
// cars as a step line across the top with the capacity; a legend under it. A function of the
// journal's steps alone.
#pragma once

#include <string>
#include <vector>

#include "journal_follower.h"

namespace drux::board {

// The picture's size in pixels: as wide always, and as high as its lanes need.
struct TimelineSize {
    int width = 0;
    int height = 0;
};
TimelineSize timelineSize(int lanes);

// The steps in their order (a follower's, lost lines and all), and the car park's capacity.
// Every element that stands for something of the journal says what in its data- attributes
// (data-pid; data-from, data-to and data-at in milliseconds since the car park started, as the
// journal times its lines; data-counts), so that a program can hold the picture to the journal it
// came from.
std::string renderTimeline(const std::vector<JournalStep>& steps, int capacity);

}  // namespace drux::board

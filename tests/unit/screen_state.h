// Puts the screen layer's program-wide state back to its values at load, so
// that each screen test starts as a freshly started program would.
#pragma once

#include "core/menu_database.h"
#include "screen/screen.h"

inline void ResetDisplayState() {
    video_segment = COLOUR_SEGMENT;
    page_offset = 0;
    message_foreground = 4;
    entry_background = 3;
    colour_display = 0;
    cga_adapter = 0;
    snow_wait = 0;
    colour.general_background = 0;
    mouse_initialised = 0;
    mouse_present = 1;
    FillBlankRun();
}

// The mouse event queue and the one-button-change-per-read rule.
#include "platform/mouse_state.h"

#include <algorithm>

void MouseState::Push(int16_t x, int16_t y, uint8_t buttons,
                      bool button_change) {
    if (!button_change && !queue_.empty() && !queue_.back().button_change) {
        // A run of pure motion only needs its last position.
        queue_.back().x = x;
        queue_.back().y = y;
        return;
    }
    if (queue_.size() == MAX_QUEUED) {
        // Flooded: apply the oldest report at once rather than lose it, so the
        // buttons always end in the state the terminal last reported.
        const Report &r = queue_.front();
        x_ = r.x;
        y_ = std::clamp(r.y, y_min_, y_max_);
        buttons_ = r.buttons;
        queue_.pop_front();
    }
    queue_.push_back(Report{x, y, buttons, button_change});
}

void MouseState::Read(int16_t *x, int16_t *y, int16_t *buttons) {
    while (!queue_.empty()) {
        Report r = queue_.front();
        queue_.pop_front();
        x_ = std::clamp<int16_t>(r.x, 0, 639);
        y_ = std::clamp(r.y, y_min_, y_max_);
        buttons_ = r.buttons;
        if (r.button_change) break;
    }
    *x = x_;
    *y = y_;
    *buttons = buttons_;
}

void MouseState::Move(int16_t x, int16_t y) {
    x_ = std::clamp<int16_t>(x, 0, 639);
    y_ = std::clamp(y, y_min_, y_max_);
}

void MouseState::SetVerticalRange(int16_t minimum, int16_t maximum) {
    if (minimum > maximum) std::swap(minimum, maximum);
    y_min_ = minimum;
    y_max_ = maximum;
    y_ = std::clamp(y_, y_min_, y_max_);
}

void MouseState::Reset() {
    queue_.clear();
    x_ = 320;
    y_ = 100;
    buttons_ = 0;
    y_min_ = 0;
    y_max_ = 199;
}

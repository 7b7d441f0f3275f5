// The mouse event queue and the one-button-change-per-read rule.
#include "platform/mouse_state.h"

#include <algorithm>

namespace {

constexpr int16_t PICTURE_RIGHT = 639; // pixels
constexpr int16_t PICTURE_BOTTOM = 199;

bool OnPicture(int16_t x, int16_t y) {
    return x >= 0 && x <= PICTURE_RIGHT && y >= 0 && y <= PICTURE_BOTTOM;
}

} // namespace

void MouseState::Push(int16_t x, int16_t y, uint8_t buttons, bool button_change,
                      uint64_t sequence, bool hide_press) {
    const bool on_picture = OnPicture(x, y);
    // A button that goes down off the picture stays out of the driver's
    // view until it comes up again, so that the release cannot end a click
    // that never began on the screen; so does one whose press is hidden.
    const uint8_t newly_down = uint8_t(buttons & ~reported_buttons_);
    if (!on_picture || hide_press) pressed_off_ |= newly_down;
    pressed_off_ &= buttons;
    reported_buttons_ = buttons;
    const uint8_t seen = uint8_t(buttons & ~pressed_off_);
    const uint8_t before = queue_.empty() ? buttons_ : queue_.back().buttons;
    button_change = seen != before;
    if (!on_picture && !button_change && seen == 0) return;

    if (!button_change && !queue_.empty() && !queue_.back().button_change) {
        // A run of pure motion only needs its last position, which comes
        // when the last of it came.
        queue_.back().x = x;
        queue_.back().y = y;
        queue_.back().reported = buttons;
        queue_.back().sequence = sequence;
        return;
    }
    if (queue_.size() == MAX_QUEUED) {
        // Flooded: apply the oldest report at once rather than lose it, so the
        // buttons always end in the state the terminal last reported.
        Apply(queue_.front());
        queue_.pop_front();
    }
    queue_.push_back(Report{x, y, seen, button_change, buttons, sequence});
}

void MouseState::Apply(const Report &r) {
    buttons_ = r.buttons;
    off_screen_ = !OnPicture(r.x, r.y);
    if (off_screen_) {
        // The pointer is drawn where it left the screen.
        off_x_ = r.x;
        off_y_ = r.y;
        return;
    }
    x_ = r.x;
    y_ = std::clamp(r.y, y_min_, y_max_);
}

void MouseState::Read(int16_t *x, int16_t *y, int16_t *buttons,
                      uint64_t before) {
    while (!queue_.empty() && queue_.front().sequence < before) {
        Report r = queue_.front();
        queue_.pop_front();
        Apply(r);
        if (r.button_change) break;
    }
    *x = off_screen_ ? off_x_ : x_;
    *y = off_screen_ ? off_y_ : y_;
    *buttons = buttons_;
}

uint64_t MouseState::NextSequence() const {
    return queue_.empty() ? NO_SEQUENCE : queue_.front().sequence;
}

uint64_t MouseState::NextChange() const {
    for (const Report &r : queue_)
        if (r.button_change) return r.sequence;
    return NO_SEQUENCE;
}

void MouseState::DropBefore(uint64_t sequence) {
    if (queue_.empty() || queue_.front().sequence >= sequence) return;
    const uint8_t before = buttons_;
    while (!queue_.empty() && queue_.front().sequence < sequence) {
        Apply(queue_.front());
        queue_.pop_front();
    }
    // What was down before and still is stays down; what went down in the
    // dropped reports is hidden, as a press off the screen is, until the
    // terminal reports it up. The reports still queued are seen without it.
    uint8_t hidden = uint8_t(buttons_ & ~before);
    buttons_ = uint8_t(buttons_ & before);
    uint8_t last = buttons_;
    for (Report &r : queue_) {
        hidden = uint8_t(hidden & r.reported);
        r.buttons = uint8_t(r.buttons & ~hidden);
        r.button_change = r.buttons != last;
        last = r.buttons;
    }
    pressed_off_ = uint8_t(pressed_off_ | (hidden & reported_buttons_));
}

void MouseState::Move(int16_t x, int16_t y) {
    x_ = std::clamp<int16_t>(x, 0, PICTURE_RIGHT);
    y_ = std::clamp(y, y_min_, y_max_);
    off_screen_ = false;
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
    off_screen_ = false;
    y_min_ = 0;
    y_max_ = 199;
    reported_buttons_ = 0;
    pressed_off_ = 0;
}

// Names the identifier-naming check must refuse, beside names it must
// accept. The naming test runs the check on this file alone.

#include <cstdint>

constexpr int maxItems = 100;     // refused: a constant is UPPER_SNAKE
constexpr int MAX_GROUPS = 10;    // accepted
constexpr int16_t K_INSERT = 338; // accepted: a key code with its prefix

struct menuRecord {   // refused: a record is MixedCase
    int itemCount;    // refused: a field is lower_case
    int current_item; // accepted
};

struct ItemRecord { // accepted
    int group_base; // accepted
};

int draw_main_screen(int Row) { // refused twice: operation, parameter
    return Row;
}

int DrawStatusLine(int row) { // accepted
    static const char *const LINES[] = {"a", "b"};
    return row + static_cast<int>(sizeof LINES);
}

int selected_index; // accepted: program-wide state
int DataDirty;      // refused: state is lower_case

class KeyQueue {
  public:
    int Pending() const { return count_; } // accepted: an operation
    int count() const { return count_; }   // accepted: reads state
  private:
    int count_ = 0; // accepted
    int head;       // refused: private state ends in _
};

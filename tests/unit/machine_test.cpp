// The emulated PC's machine: memory, ports, the BIOS keyboard buffer, the
// mouse driver's counts and the text services.
#include <gtest/gtest.h>

#include "platform/machine.h"
#include "platform/pc.h"

class MachineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetMachine(ADAPTER_VGA, MONITOR_ANALOG_COLOUR, true);
    }
    static uint8_t CharAt(int row, int col, int page = 0) {
        return Pc().text_memory[COLOUR_PAGE0 + page * 0x1000 +
                                ((row - 1) * 80 + col - 1) * 2];
    }
    static uint8_t AttrAt(int row, int col, int page = 0) {
        return Pc().text_memory[COLOUR_PAGE0 + page * 0x1000 +
                                ((row - 1) * 80 + col - 1) * 2 + 1];
    }
};

TEST_F(MachineTest, MemoryIsAddressedBySegmentAndOffset) {
    PokeWord(0xB800, 0x1000, 0x1E41);
    EXPECT_EQ(CharAt(1, 1, 1), 'A');
    EXPECT_EQ(AttrAt(1, 1, 1), 0x1E);
    EXPECT_EQ(PeekWord(0xB900, 0), 0x1E41); // the same byte, another segment
    EXPECT_EQ(PeekWord(0x40, 0x63), 0x3D4);
    EXPECT_EQ(PeekByte(0x2000, 0), 0xFF);
    EXPECT_EQ(FarPointer(0xB800, 0), Pc().text_memory + COLOUR_PAGE0);
    EXPECT_EQ(FarPointer(0xA000, 0), nullptr);
    ResetMachine(ADAPTER_HERCULES, MONITOR_MONOCHROME, false);
    EXPECT_EQ(PeekWord(0x40, 0x63), 0x3B4);
}

TEST_F(MachineTest, StatusPortLetsEveryRetraceWaitEnd) {
    for (int bit : {0x01, 0x08}) {
        int reads = 0;
        while (!(PortIn(0x3DA) & bit))
            reads++;
        while (PortIn(0x3DA) & bit)
            reads++;
        EXPECT_LT(reads, 3);
    }
    PortOut(0x3D8, 0x09);
    ASSERT_EQ(Pc().mode_port_writes.size(), 1u);
    EXPECT_EQ(Pc().mode_port_writes[0], 0x09);
}

// The buffer the program sees holds 15 words; what arrives while it is full
// waits and comes in as words are read, in order, with its flags.
TEST_F(MachineTest, KeyBufferHoldsFifteenWordsAndLosesNone) {
    constexpr int ARRIVING = 40;
    for (int i = 0; i < ARRIVING; i++)
        PushKey(uint16_t(0x1E00 + i), i & 1 ? SHIFT_LEFT : 0, i % 3 == 0);
    EXPECT_EQ(Pc().keys.count, 15);
    for (int i = 0; i < ARRIVING; i++) {
        ASSERT_TRUE(BiosKeyWaiting()) << "key " << i;
        EXPECT_EQ(BiosReadKey(), 0x1E00 + i);
        EXPECT_EQ(BiosShiftFlags() & 0x0F, i & 1 ? SHIFT_LEFT : 0) << i;
        EXPECT_EQ(BiosKeyPasted(), i % 3 == 0 ? 1 : 0) << i;
        EXPECT_LE(Pc().keys.count, 15);
    }
    EXPECT_FALSE(BiosKeyWaiting());
    // A key that comes in while others are held goes behind them.
    for (int i = 0; i < 16; i++)
        PushKey(uint16_t(0x1000 + i), 0);
    BiosReadKey();
    PushKey(0x2000, 0);
    for (int i = 1; i < 16; i++)
        EXPECT_EQ(BiosReadKey(), 0x1000 + i);
    EXPECT_EQ(BiosReadKey(), 0x2000);
    EXPECT_FALSE(BiosKeyWaiting());
}

TEST_F(MachineTest, NumLockIsABiosFlagTheProgramSets) {
    PokeByte(0x40, 0x17, PeekByte(0x40, 0x17) | SHIFT_NUMLOCK);
    EXPECT_TRUE(BiosShiftFlags() & SHIFT_NUMLOCK);
    PushKey(0x4838, SHIFT_LEFT);
    BiosReadKey();
    EXPECT_EQ(BiosShiftFlags(), SHIFT_NUMLOCK | SHIFT_LEFT);
}

TEST_F(MachineTest, MouseDriverCountsShowsAndHides) {
    int16_t buttons;
    EXPECT_EQ(MouseDriverReset(&buttons), -1);
    EXPECT_EQ(Pc().mouse.show_counter, -1);
    MouseDriverShow();
    MouseDriverShow();
    EXPECT_EQ(Pc().mouse.show_counter, 0);
    MouseDriverHide();
    EXPECT_EQ(Pc().mouse.show_counter, -1);
    ResetMachine(ADAPTER_VGA, MONITOR_ANALOG_COLOUR, false);
    EXPECT_EQ(MouseDriverReset(&buttons), 0);
    PushMouse(5, 5, 1, true);
    int16_t x, y, b;
    MouseDriverRead(&x, &y, &b);
    EXPECT_EQ(b, 0);
}

TEST_F(MachineTest, TextOutputWrapsAndScrollsInsideTheWindow) {
    SetTextWindow(3, 10, 4, 14); // two rows of five columns
    SetTextColour(14);
    SetTextBackground(1);
    OutputText("abcdefg");
    EXPECT_EQ(CharAt(3, 10), 'a');
    EXPECT_EQ(CharAt(3, 14), 'e');
    EXPECT_EQ(CharAt(4, 10), 'f');
    EXPECT_EQ(AttrAt(4, 11), 0x1E);
    EXPECT_EQ(TextRow(), 2);
    EXPECT_EQ(TextColumn(), 3);
    OutputText("\nxy");
    // Past the bottom the window scrolled up one row.
    EXPECT_EQ(CharAt(3, 10), 'f');
    EXPECT_EQ(CharAt(4, 10), 'x');
    EXPECT_EQ(CharAt(4, 12), ' ');
    EXPECT_EQ(CharAt(2, 10), ' '); // outside the window nothing moved
    EXPECT_EQ(CharAt(3, 9), ' ');
    OutputText("\rz");
    EXPECT_EQ(CharAt(4, 10), 'z');
}

TEST_F(MachineTest, ClearAndPagesUseTheTextColours) {
    SetTextBackground(4);
    int old = SelectActivePage(1);
    EXPECT_EQ(old, 0);
    ClearText(0);
    EXPECT_EQ(AttrAt(25, 80, 1), 0x47);
    EXPECT_EQ(AttrAt(25, 80, 0), 0x07);
    SetTextPosition(5, 6);
    SelectActivePage(0);
    EXPECT_EQ(TextRow(), 1); // each page keeps its own text position
    SelectActivePage(1);
    EXPECT_EQ(TextRow(), 5);
    EXPECT_EQ(TextColumn(), 6);
}

TEST_F(MachineTest, ScrollUpBlanksTheIncomingRows) {
    PokeWord(0xB800, ((1 * 80) + 2) * 2, 0x0741); // 'A' at row 2, column 3
    BiosScrollUp(1, 0x17, 0, 0, 24, 79);
    EXPECT_EQ(CharAt(1, 3), 'A');
    EXPECT_EQ(AttrAt(25, 1), 0x17);
    BiosScrollUp(0, 0x07, 0, 0, 24, 79);
    EXPECT_EQ(CharAt(1, 3), ' ');
}

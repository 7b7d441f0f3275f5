// Stored passwords: what matches, what an empty or damaged slot means, and
// that the stored form is one printable line that gives nothing away.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <string>

#include "core/menu_database.h"
#include "help/help.h"
#include "platform/machine.h"

namespace {

// Points the global option_strings at buffers the fixture owns, so StorePassword and
// PasswordMatches work on slots that each test starts empty and can read or overwrite directly.
class CorePassword : public ::testing::Test {
  protected:
    void SetUp() override {
        // Zero bytes make every slot an empty string, which AnEmptySlotMatchesNothing relies on
        // before it stores anything.
        memset(slots_, 0, sizeof slots_);
        for (int s = 0; s < OPTION_COUNT; s++)
            option_strings[s] = slots_[s];
    }
    void TearDown() override {
        // The buffers go with the fixture, so no global pointer may be left aimed at them.
        for (int s = 0; s < OPTION_COUNT; s++)
            option_strings[s] = nullptr;
        // Takes back a getrandom that a test replaced; otherwise the failing one would stay for
        // the tests that run after it.
        Pc().host = HostCalls();
    }
    // Returns a copy, so a value read before a second StorePassword can still be compared with the
    // slot afterwards.
    static std::string Stored(int slot) { return option_strings[slot]; }

  private:
    char slots_[OPTION_COUNT][OPTION_BYTES];
};

TEST_F(CorePassword, OnlyTheSameEntryMatches) {
    ASSERT_EQ(StorePassword(4, "secret"), 0);
    ASSERT_EQ(StorePassword(SLOT_EDIT_PASSWORD, "a b~7"), 0);
    EXPECT_EQ(PasswordMatches(4, "secret"), 1);
    EXPECT_EQ(PasswordMatches(SLOT_EDIT_PASSWORD, "a b~7"), 1);
    // Near misses: one character short, one too many, other case, a leading space, nothing, and
    // the password of the other slot.
    const char *const others[] = {"secre",   "secret1", "Secret", "SECRET",
                                  " secret", "",        "a b~7"};
    for (const char *entry : others)
        EXPECT_EQ(PasswordMatches(4, entry), 0) << '"' << entry << '"';
    EXPECT_EQ(PasswordMatches(SLOT_EDIT_PASSWORD, "secret"), 0);
    EXPECT_EQ(PasswordMatches(SLOT_EDIT_PASSWORD, "a b~"), 0);
}

// Without random bytes from the host there is no salt: nothing is stored,
// and the slot keeps the password it had.
TEST_F(CorePassword, WithoutRandomBytesTheSlotKeepsItsPassword) {
    ASSERT_EQ(StorePassword(3, "old"), 0);
    const std::string before = Stored(3);
    Pc().host.getrandom = [](void *, size_t, unsigned) -> ssize_t {
        errno = ENOSYS;
        return -1;
    };
    EXPECT_EQ(StorePassword(3, "new"), -1);
    EXPECT_EQ(Stored(3), before);
    EXPECT_EQ(PasswordMatches(3, "old"), 1);
}

TEST_F(CorePassword, AnEmptySlotMatchesNothing) {
    EXPECT_EQ(PasswordMatches(7, ""), 0);
    EXPECT_EQ(PasswordMatches(7, "x"), 0);
    ASSERT_EQ(StorePassword(7, "gone"), 0);
    // Storing an empty password succeeds and clears the slot, so afterwards not even the empty
    // entry matches.
    EXPECT_EQ(StorePassword(7, ""), 0);
    EXPECT_EQ(Stored(7), "");
    EXPECT_EQ(PasswordMatches(7, "gone"), 0);
    EXPECT_EQ(PasswordMatches(7, ""), 0);
}

TEST_F(CorePassword, TheStoredFormIsOnePrintableLineThatHidesThePassword) {
    const char *const passwords[] = {"a", "secret", "12345678", "pa ss wd",
                                     "!~!~!~!~"};
    for (const char *password : passwords) {
        // The same password goes into two slots, so that any difference between the stored forms
        // comes from the salt.
        ASSERT_EQ(StorePassword(0, password), 0);
        ASSERT_EQ(StorePassword(1, password), 0);
        const std::string first = Stored(0), second = Stored(1);
        EXPECT_LE(first.size(), size_t(OPTION_CHARS)) << password;
        // Unsigned, so that a byte over 0x7F fails the upper bound instead of turning negative;
        // the range leaves out the space too.
        for (unsigned char c : first)
            EXPECT_TRUE(c >= 0x21 && c <= 0x7E) << password << ": " << int(c);
        // A short password may turn up in the base64 by chance.
        if (strlen(password) >= 5) {
            EXPECT_EQ(first.find(password), std::string::npos) << password;
        }
        EXPECT_NE(first, second) << password << ": stored unsalted";
        EXPECT_EQ(PasswordMatches(1, password), 1) << password;
    }
}

TEST_F(CorePassword, ASlotThatIsNoStoredFormMatchesNothing) {
    ASSERT_EQ(StorePassword(0, "secret"), 0);
    const std::string good = Stored(0);
    // Shows that the untouched form matches, so each 0 below is due to the change made to it.
    ASSERT_EQ(PasswordMatches(0, "secret"), 1);

    std::string tampered = good;
    // Index 23 lies past the two-character prefix and 16 characters of salt: the sixth character
    // of the hash. An 'A' becomes 'B' and anything else 'A', so the character is sure to change.
    tampered[2 + 16 + 5] = tampered[2 + 16 + 5] == 'A' ? 'B' : 'A';
    std::string salted = good;
    // Index 4 is the third character of the salt; the hash stays as it was and no longer fits.
    salted[4] = salted[4] == 'A' ? 'B' : 'A';
    std::string other_form = good;
    other_form[1] = 'B';
    std::string scrambled = "secret";
    for (char &c : scrambled)
        c = char(c ^ password_scramble);
    const std::string garbage[] = {
        "secret",                    // the password in plain text
        scrambled,                   // the old scramble
        good.substr(0, 39),          // cut short
        good + "x",                  // one too many
        tampered,                    // another hash
        salted,                      // another salt
        other_form,                  // an unknown form
        "$A" + std::string(38, '!'), // not base64
        "$A" + std::string(38, '\xe9'),
    };
    for (const std::string &slot : garbage) {
        // Written straight into the slot, since StorePassword would turn the text into a valid
        // stored form.
        strcpy(option_strings[0], slot.c_str());
        EXPECT_EQ(PasswordMatches(0, "secret"), 0) << slot;
        // The slot's own text must not work as the password either, as it would if the two were
        // compared as plain text.
        EXPECT_EQ(PasswordMatches(0, slot.c_str()), 0) << slot;
    }
}

} // namespace

// Stored passwords: a salted Argon2id hash in one line of printable
// characters, so that no slot holds a recoverable form of a password.
//
// Stored form, 40 characters: "$A", then the 12-byte salt and the 16-byte
// hash, each in unpadded base64. The letter after '$' names the cost
// parameters, so they can be raised later without breaking stored slots.
#include <argon2.h>
#include <string.h>

#include "core/menu_database.h"
#include "platform/pc.h"

namespace {

constexpr int SALT_BYTES = 12;
constexpr int HASH_BYTES = 16;
constexpr int SALT_CHARS = 16; // base64 of 12 bytes
constexpr int HASH_CHARS = 22; // base64 of 16 bytes, unpadded
constexpr int STORED_CHARS = 2 + SALT_CHARS + HASH_CHARS;
static_assert(STORED_CHARS <= OPTION_CHARS, "a stored password fits a slot");

// Cost parameters of form 'A': 3 passes over 4 MiB, one lane, about 10 ms.
constexpr uint32_t TIME_COST = 3;
constexpr uint32_t MEMORY_KIB = 4096;
constexpr uint32_t LANES = 1;

const char BASE64[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void Encode(const uint8_t *bytes, int count, char *out) {
    uint32_t bits = 0;
    int held = 0;
    for (int i = 0; i < count; i++) {
        bits = bits << 8 | bytes[i];
        held += 8;
        while (held >= 6) {
            held -= 6;
            *out++ = BASE64[(bits >> held) & 63];
        }
    }
    if (held > 0) *out++ = BASE64[(bits << (6 - held)) & 63];
    *out = '\0';
}

// Decodes exactly count bytes; answers 0 when text is not their encoding.
int Decode(const char *text, int chars, uint8_t *bytes, int count) {
    uint32_t bits = 0;
    int held = 0, n = 0;
    for (int i = 0; i < chars; i++) {
        const char *p = text[i] ? strchr(BASE64, text[i]) : nullptr;
        if (!p) return 0;
        bits = bits << 6 | uint32_t(p - BASE64);
        held += 6;
        if (held >= 8) {
            held -= 8;
            if (n < count) bytes[n++] = uint8_t(bits >> held);
        }
    }
    return n == count;
}

int Hash(const char *entry, const uint8_t *salt, uint8_t *hash) {
    return argon2id_hash_raw(TIME_COST, MEMORY_KIB, LANES, entry, strlen(entry),
                             salt, SALT_BYTES, hash, HASH_BYTES) == ARGON2_OK;
}

// Splits a stored password into its salt and hash; answers 0 when text is
// not in the stored form.
int Unpack(const char *text, uint8_t *salt, uint8_t *hash) {
    return strlen(text) == STORED_CHARS && text[0] == '$' && text[1] == 'A' &&
           Decode(text + 2, SALT_CHARS, salt, SALT_BYTES) &&
           Decode(text + 2 + SALT_CHARS, HASH_CHARS, hash, HASH_BYTES);
}

} // namespace

int IsStoredPassword(const char *text) {
    uint8_t salt[SALT_BYTES], hash[HASH_BYTES];
    return Unpack(text, salt, hash);
}

int PasswordMatches(int slot, const char *entry) {
    uint8_t salt[SALT_BYTES], want[HASH_BYTES], got[HASH_BYTES];
    if (!Unpack(option_strings[slot], salt, want) || !Hash(entry, salt, got))
        return 0;
    // Compare every byte, so the time taken says nothing about the entry.
    uint8_t difference = 0;
    for (int i = 0; i < HASH_BYTES; i++)
        difference |= uint8_t(got[i] ^ want[i]);
    return difference == 0;
}

int StorePassword(int slot, const char *entry) {
    if (entry[0] == '\0') {
        option_strings[slot][0] = '\0';
        return 0;
    }
    uint8_t salt[SALT_BYTES], hash[HASH_BYTES];
    if (DosRandomBytes(salt, sizeof salt) != 0 || !Hash(entry, salt, hash))
        return -1;
    char *out = option_strings[slot];
    out[0] = '$';
    out[1] = 'A';
    Encode(salt, SALT_BYTES, out + 2);
    Encode(hash, HASH_BYTES, out + 2 + SALT_CHARS);
    return 0;
}

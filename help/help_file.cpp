// The help file's reader: the scrambled bytes of c:\tarvik\tvhelp.hlp turned
// into the eleven zero-terminated page texts.
#include "core/menu_database.h"
#include "help/help.h"

int UnscrambleHelp(const uint8_t *data, size_t size,
                   char *const pages[HELP_PAGE_COUNT]) {
    for (int k = 0; k < HELP_PAGE_COUNT; ++k)
        pages[k][0] = '\0';

    int page = 0;
    size_t at = 0;        // bytes of this page so far, kept or skipped
    uint8_t previous = 0; // the plain byte before this one in this page
    for (size_t i = 0; i < size && page < HELP_PAGE_COUNT; ++i) {
        uint8_t plain = uint8_t(data[i] ^ password_scramble);
        if (at >= 2 && previous == HELP_PAGE_END) {
            // This is the byte after the marker: it belongs to no page, and
            // its place takes the terminator.
            pages[page][at < HELP_PAGE_CHARS ? at : HELP_PAGE_CHARS] = '\0';
            ++page;
            at = 0;
            previous = 0;
            continue;
        }
        // A page too long for its buffer keeps its first HELP_PAGE_CHARS
        // bytes; the rest is read past (not stored) up to its marker, so the
        // pages after it are found where they are.
        if (at < HELP_PAGE_CHARS) pages[page][at] = char(plain);
        previous = plain;
        ++at;
    }
    // Data that ends inside a page (fewer than eleven markers, or a short
    // file) leaves that page with what it got, and the rest empty.
    if (page < HELP_PAGE_COUNT)
        pages[page][at < HELP_PAGE_CHARS ? at : HELP_PAGE_CHARS] = '\0';
    return page;
}

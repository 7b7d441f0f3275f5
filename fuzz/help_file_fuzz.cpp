// Fuzz target for the help file's reader. Any bytes must unscramble into
// eleven zero-terminated pages without a write past their buffers, and the
// pages must be those of a plain reading of the file layout with room for
// pages of any length, each cut to what its buffer holds.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "core/menu_database.h"
#include "help/help.h"

namespace {

void Check(bool holds) {
    if (!holds) abort();
}

// Where each page lies in the data when the layout is read with room for
// pages of any length: each byte joins the page; the byte after a marker at
// position 1 or later ends the page and belongs to none; reading stops once
// eleven pages have ended.
struct Span {
    size_t start = 0, length = 0;
};

int ReferenceSpans(const uint8_t *data, size_t size,
                   Span spans[HELP_PAGE_COUNT]) {
    int page = 0;
    spans[0].start = 0;
    for (size_t i = 0; i < size && page < HELP_PAGE_COUNT; ++i) {
        Span &span = spans[page];
        if (span.length >= 2 &&
            (data[i - 1] ^ password_scramble) == HELP_PAGE_END) {
            if (++page < HELP_PAGE_COUNT) spans[page].start = i + 1;
            continue;
        }
        ++span.length;
    }
    return page;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Buffers of exactly the page size, filled with a byte the reader must
    // overwrite or leave behind its terminator.
    std::vector<char *> pages(HELP_PAGE_COUNT);
    for (char *&page : pages) {
        page = static_cast<char *>(malloc(HELP_PAGE_BYTES));
        memset(page, 0x5A, HELP_PAGE_BYTES);
    }
    int ended = UnscrambleHelp(data, size, pages.data());

    Span spans[HELP_PAGE_COUNT];
    Check(ended == ReferenceSpans(data, size, spans));
    for (int k = 0; k < HELP_PAGE_COUNT; ++k) {
        const char *page = pages[size_t(k)];
        // Up to its first zero the page is its span of the data, cut to
        // HELP_PAGE_CHARS bytes, and there it ends.
        const Span &span = spans[k];
        size_t keep = span.length < size_t(HELP_PAGE_CHARS)
                          ? span.length
                          : size_t(HELP_PAGE_CHARS);
        size_t i = 0;
        for (; i < keep; ++i) {
            char plain = char(data[span.start + i] ^ password_scramble);
            Check(page[i] == plain);
            if (plain == '\0') break;
        }
        if (i == keep) Check(page[i] == '\0');
        if (k > ended) Check(page[0] == '\0');
    }
    for (char *page : pages)
        free(page);
    return 0;
}

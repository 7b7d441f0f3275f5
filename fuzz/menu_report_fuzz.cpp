// Fuzz target for the menu's report as tv reads it (launcher/link.h). On any
// bytes ReadMenuReport must not crash, must take a launch's text from inside
// the bytes, and must give an answer that more bytes do not change: once the
// bytes so far are a whole report or none at all, what comes after them
// makes no difference. A launch's text written again as the menu writes it
// reads back the same.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "fuzz/fuzz_drive.h"
#include "launcher/link.h"

namespace {

using tarvik::fuzz::Check;

// Checks that said, cut after `cut` bytes, reads as said does once it is
// no longer unfinished.
void CheckCutAgrees(const std::string &said, size_t cut, MenuSaid whole,
                    const std::string &batch) {
    std::string part_batch;
    MenuSaid part = ReadMenuReport(said.substr(0, cut), &part_batch);
    if (part == MenuSaid::UNFINISHED) return;
    Check(part == whole);
    if (part == MenuSaid::LAUNCH) Check(part_batch == batch);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string said(reinterpret_cast<const char *>(data), size);
    std::string batch = "untouched";
    const MenuSaid whole = ReadMenuReport(said, &batch);
    if (whole != MenuSaid::LAUNCH) {
        Check(batch == "untouched");
    } else {
        // The text ends inside the bytes and follows the first line end.
        size_t start = said.find('\n') + 1;
        Check(start > 0 && start + batch.size() <= said.size());
        Check(said.compare(start, batch.size(), batch) == 0);
        if (batch.find('\0') == std::string::npos) {
            std::string again;
            Check(ReadMenuReport(MenuReport(REPORT_LAUNCH, batch.c_str()),
                                 &again) == MenuSaid::LAUNCH);
            Check(again == batch);
        }
    }
    // Every cut among the first bytes, where the word and length are, and
    // a few further on.
    for (size_t cut = 0; cut < size && cut < 24; cut++)
        CheckCutAgrees(said, cut, whole, batch);
    for (size_t cut : {size / 2, size - (size > 0)})
        CheckCutAgrees(said, cut, whole, batch);
    return 0;
}

// The reader of the menu's report (see launcher/link.h): what tv makes of the
// bytes that come on a menu's LINK_OUT_FD.
#include "launcher/link.h"

namespace {

// Whether said, all of it, could still become the start of text.
bool BeginsToSay(const std::string &said, const std::string &text) {
    return said.size() < text.size() && text.compare(0, said.size(), said) == 0;
}

} // namespace

MenuSaid ReadMenuReport(const std::string &said, std::string *batch) {
    const std::string left = std::string(REPORT_LEFT) + "\n";
    if (said.compare(0, left.size(), left) == 0) return MenuSaid::LEFT;
    if (BeginsToSay(said, left)) return MenuSaid::UNFINISHED;
    const std::string word = std::string(REPORT_LAUNCH) + " ";
    if (BeginsToSay(said, word)) return MenuSaid::UNFINISHED;
    if (said.compare(0, word.size(), word) != 0) return MenuSaid::NO_REPORT;
    // The length: one to REPORT_LENGTH_DIGITS digits, then a line end.
    const size_t digits = word.size();
    const size_t end = said.find_first_not_of("0123456789", digits);
    const size_t count =
        (end == std::string::npos ? said.size() : end) - digits;
    if (count > REPORT_LENGTH_DIGITS) return MenuSaid::NO_REPORT;
    if (end == std::string::npos) return MenuSaid::UNFINISHED;
    if (said[end] != '\n' || count == 0) return MenuSaid::NO_REPORT;
    const size_t length = std::stoul(said.substr(digits, count));
    if (said.size() - (end + 1) < length) return MenuSaid::UNFINISHED;
    *batch = said.substr(end + 1, length);
    return MenuSaid::LAUNCH;
}

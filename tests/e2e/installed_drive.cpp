// InstalledDrive: tvinstall run on a drive C in a temporary folder, and the
// data file's title day set to today.
#include "tests/e2e/installed_drive.h"

#include "tests/test_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>

#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "launcher/launcher.h"

namespace fs = std::filesystem;

namespace tarvik::e2e {

using tarvik::test::Slurp;

namespace {

const std::string BIN_DIR = TARVIK_BIN_DIR;
constexpr size_t DATA_LINES = 340;  // CR LF lines before the closing byte
constexpr size_t OPTION_LINE = 210; // file line of option slot 0, from 0

} // namespace

::testing::AssertionResult SkipTitleToday(const fs::path &data) {
    std::string bytes = Slurp(data);
    std::vector<std::string> lines;
    size_t start = 0;
    // Each pass cuts one line without its CR LF. At the end start is just past the last CR LF, so
    // bytes.substr(start) is the unterminated tail that gets written back unchanged.
    for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos;
         start = end + 2)
        lines.push_back(bytes.substr(start, end - start));
    // This check must come before the indexing below, which reaches index 337, and before the file
    // is opened for writing, so a file of another shape is left as it was.
    if (lines.size() != DATA_LINES)
        return ::testing::AssertionFailure() << data << " has " << lines.size()
                                             << " lines, not " << DATA_LINES;
    time_t now = time(nullptr);
    struct tm today;
    localtime_r(&now, &today);
    // tm_mon runs from 0 to 11, hence the + 1; tm_mday already starts at 1.
    lines[OPTION_LINE + 126] = std::to_string(today.tm_mon + 1);
    lines[OPTION_LINE + 127] = std::to_string(today.tm_mday);
    // Opening truncates the file, so its whole content must already be in lines and bytes.
    std::ofstream out(data, std::ios::binary);
    for (const std::string &line : lines)
        out << line << "\r\n";
    out << bytes.substr(start);
    // Closing flushes the buffer, so the test below also catches a write that fails only then.
    out.close();
    if (!out) return ::testing::AssertionFailure() << "cannot write " << data;
    return ::testing::AssertionSuccess();
}

InstalledDrive::~InstalledDrive() {
    tarvik::test::RemoveTempFolder(root_);
}

fs::path InstalledDrive::Drive() const {
    // Joining an empty name would leave a trailing slash on the path.
    return drive_name_.empty() ? root_ : root_ / drive_name_;
}

::testing::AssertionResult InstalledDrive::Make(const std::string &name,
                                                const std::string &drive_name,
                                                Title title, HomeFolder home) {
    root_ = tarvik::test::MakeTempFolder(name);
    if (root_.empty())
        return ::testing::AssertionFailure()
               << "cannot make " << tarvik::test::TempBase() / name
               << "-XXXXXX";
    // Drive() and Folder() depend on this, so it is set before either is used.
    drive_name_ = drive_name;
    std::error_code error;
    // create_directories also returns false for a folder that already exists, but root_ is new
    // here, so false means failure.
    if (home == HomeFolder::Made && !fs::create_directories(Home(), error))
        return ::testing::AssertionFailure()
               << "cannot make " << Home() << ": " << error.message();
    // tvinstall's own words, kept for the message should it fail.
    // The built-in menus, whatever system menus file this machine has.
    std::string command =
        "TARVIK_SYSTEM_MENUS= TARVIK_DRIVE_C=" + ShellQuote(Drive().string()) +
        " " + ShellQuote(BIN_DIR + "/tvinstall") + " 2>&1";
    // popen hands the string to a shell, so the two assignments hold for this one command and the
    // paths need quoting.
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return ::testing::AssertionFailure() << "cannot run tvinstall";
    std::string output;
    char buffer[512];
    // Reading to end of file before pclose keeps tvinstall from blocking on a full pipe.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    int status = pclose(pipe);
    // status is a wait status, not an exit code: on Linux, exit code 1 is reported as 256.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return ::testing::AssertionFailure()
               << "tvinstall ended with status " << status << ":\n"
               << output;
    if (title == Title::Keep) return ::testing::AssertionSuccess();
    return SkipTitleToday(Folder() / "tvdata.dat");
}

} // namespace tarvik::e2e

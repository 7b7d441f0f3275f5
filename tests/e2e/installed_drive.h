// InstalledDrive: a drive C that tvinstall made in a temporary folder of its
// own, for the end-to-end tests to run tarvik on; with today's month and day
// in the data file, so that the menu comes up without the title screen,
// and a home folder beside the drive if asked for.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tarvik::e2e {

// Puts today's month and day in option slots 126 and 127 of a data file
// (file lines 337 and 338 of its 340), the day the title was last shown.
::testing::AssertionResult SkipTitleToday(const std::filesystem::path &data);

// Whether Make leaves the title screen for the first run of the day.
enum class Title { Skip, Keep };

// Whether Make also makes Home(), a home folder for the programs beside the
// drive.
enum class HomeFolder { None, Made };

class InstalledDrive {
  public:
    InstalledDrive() = default;
    ~InstalledDrive(); // removes the folder and everything in it
    InstalledDrive(const InstalledDrive &) = delete;
    InstalledDrive &operator=(const InstalledDrive &) = delete;

    // Makes the folder <TMPDIR or /tmp>/<name>-XXXXXX and has tvinstall make
    // drive C in it at drive_name ("" for the folder itself); then, unless told
    // to keep it, puts today in the data file so that the title screen is
    // skipped; and the home folder, when told to.
    ::testing::AssertionResult Make(const std::string &name,
                                    const std::string &drive_name = "c",
                                    Title title = Title::Skip,
                                    HomeFolder home = HomeFolder::None);

    const std::filesystem::path &Root() const { return root_; }
    std::filesystem::path Drive() const; // what TARVIK_DRIVE_C names
    std::filesystem::path Folder() const { return Drive() / "tarvik"; }
    std::filesystem::path Home() const { return root_ / "home"; }

  private:
    std::filesystem::path root_;
    std::string drive_name_;
};

} // namespace tarvik::e2e

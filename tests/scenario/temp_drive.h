// TempDrive: a drive C in a temporary folder for the scenarios, with its
// tarvik folder and, as its layout says, a separate current directory, a
// place in memory, files put in at the start and the scenario's timeout.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/scripted/scripted_frontend.h"
#include "tests/test_support.h"

namespace scenario_test {

namespace fs = std::filesystem;

// How a TempDrive is laid out.
struct DriveLayout {
    std::string name = "tarvik-core"; // of the temporary folder
    // A current directory for the program beside the tarvik folder, so that
    // stray files such as junk.zxc would show up; none leaves Options()'s
    // work_dir empty.
    bool work = true;
    // In memory (/dev/shm) where the system has a memory file system, else
    // where TMPDIR says.
    bool in_memory = false;
    int timeout_s = 20; // Options()'s
    // Files put in the tarvik folder at the start: name and bytes.
    std::vector<std::pair<std::string, std::string>> files;
};

class TempDrive {
  public:
    explicit TempDrive(DriveLayout layout = {})
        : layout_(std::move(layout)),
          root_(layout_.name, layout_.in_memory && access("/dev/shm", W_OK) == 0
                                  ? fs::path("/dev/shm")
                                  : tarvik::test::TempBase()) {
        fs::create_directory(Tarvik());
        if (layout_.work) fs::create_directory(Work());
        for (const auto &[name, bytes] : layout_.files)
            Put(name, bytes);
    }
    TempDrive(const TempDrive &) = delete;
    TempDrive &operator=(const TempDrive &) = delete;

    fs::path Root() const { return root_.Path(); }
    fs::path Tarvik() const { return Root() / "tarvik"; }
    fs::path Work() const { return Root() / "work"; }
    fs::path File(const std::string &name) const { return Tarvik() / name; }

    void Put(const std::string &name, const std::string &bytes) const {
        std::ofstream(File(name), std::ios::binary) << bytes;
    }
    bool Has(const std::string &name) const {
        std::error_code error;
        return fs::exists(fs::symlink_status(File(name), error));
    }
    std::string Get(const std::string &name) const {
        return tarvik::test::Slurp(File(name));
    }
    // Names in the tarvik folder, and in the current directory.
    std::set<std::string> Files() const { return Names(Tarvik()); }
    std::set<std::string> WorkFiles() const { return Names(Work()); }

    ScenarioOptions Options() const {
        ScenarioOptions options;
        options.drive_c = Root().string();
        if (layout_.work) options.work_dir = Work().string();
        options.timeout_s = layout_.timeout_s;
        return options;
    }

  private:
    static std::set<std::string> Names(const fs::path &folder) {
        std::set<std::string> names;
        std::error_code error;
        // The folder's lock file stays once made, as every lock file does.
        for (const auto &entry : fs::directory_iterator(folder, error))
            if (entry.path().filename() != ".tvlock")
                names.insert(entry.path().filename().string());
        return names;
    }
    DriveLayout layout_;
    tarvik::test::TempFolder root_;
};

} // namespace scenario_test

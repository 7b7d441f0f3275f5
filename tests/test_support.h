// What tests of every layer share: a file read whole, temporary folders in
// the folder TMPDIR names, and a wait for a condition with a deadline.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>

namespace tarvik::test {

// The whole of a file, byte for byte; empty when it cannot be read.
inline std::string Slurp(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in),
            std::istreambuf_iterator<char>()};
}

// Where temporary folders go: the folder TMPDIR names when it names one,
// else /tmp.
inline std::filesystem::path TempBase() {
    const char *tmpdir = getenv("TMPDIR");
    return tmpdir && *tmpdir ? std::filesystem::path(tmpdir)
                             : std::filesystem::path("/tmp");
}

// Makes a new folder <base>/<name>-XXXXXX, open to its owner alone; the
// empty path when it cannot.
inline std::filesystem::path
MakeTempFolder(const std::string &name,
               const std::filesystem::path &base = TempBase()) {
    std::string pattern = (base / (name + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

// Removes a folder and all it holds, first giving its owner back the rights
// a test may have taken from any of it.
inline void RemoveTempFolder(const std::filesystem::path &folder) {
    namespace fs = std::filesystem;
    if (folder.empty()) return;
    std::error_code error;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, error);
    for (auto entry = fs::recursive_directory_iterator(folder, error);
         !error && entry != fs::recursive_directory_iterator();
         entry.increment(error))
        if (!entry->is_symlink(error))
            fs::permissions(entry->path(), fs::perms::owner_all,
                            fs::perm_options::add, error);
    fs::remove_all(folder, error);
}

// A temporary folder of a test's own (see MakeTempFolder), removed with all
// it holds when it goes. Path() is empty when it could not be made.
class TempFolder {
  public:
    explicit TempFolder(const std::string &name,
                        const std::filesystem::path &base = TempBase())
        : path_(MakeTempFolder(name, base)) {}
    ~TempFolder() { RemoveTempFolder(path_); }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::filesystem::path &Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Asks done until it holds (true) or timeout_ms has passed (false), doing
// between after each no.
inline bool Eventually(const std::function<bool()> &done, int timeout_ms,
                       const std::function<void()> &between) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        between();
    }
    return true;
}

// Eventually, asking every poll_ms.
inline bool Eventually(const std::function<bool()> &done, int timeout_ms,
                       int poll_ms = 20) {
    return Eventually(done, timeout_ms, [poll_ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
    });
}

} // namespace tarvik::test

// What the fuzz targets that read Tarvik's data share: a check that stops
// the run, and a drive C of their own with the machine and the menu
// database set up once per process.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/menu_database.h"
#include "platform/machine.h"
#include "platform/pc.h"

namespace tarvik::fuzz {

inline void Check(bool holds) {
    if (!holds) abort();
}

inline std::string &FuzzDriveFolder() {
    static std::string folder;
    return folder;
}

inline void RemoveFuzzDrive() {
    std::error_code error;
    std::filesystem::remove_all(FuzzDriveFolder(), error);
}

// Once per process: a drive C under /tmp (named after the target), its
// tarvik folder, the machine and the 340 buffers. Answers the host path of
// c:\tarvik\tvdata.dat.
inline std::string SetUpFuzzDrive(const char *target) {
    static std::string data_file;
    if (!data_file.empty()) return data_file;
    std::string pattern = std::string("/tmp/tarvik-") + target + "-XXXXXX";
    Check(mkdtemp(pattern.data()) != nullptr);
    FuzzDriveFolder() = pattern;
    setenv("TARVIK_DRIVE_C", pattern.c_str(), 1);
    Check(mkdir(HostPath(DATA_FOLDER).c_str(), 0700) == 0);
    data_file = HostPath(DATA_FILE);
    atexit(RemoveFuzzDrive);
    ResetMachine(ADAPTER_VGA, MONITOR_ANALOG_COLOUR, false);
    AllocateDatabase();
    return data_file;
}

} // namespace tarvik::fuzz

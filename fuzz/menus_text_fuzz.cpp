// Fuzz target for menus as text. The input is read twice. As menus text:
// MenusFromText must not crash, must name a line for every refusal, and
// when it takes the text every field must fit and hold what a data file
// line can hold, and its export must read back to the same fields and
// export again to the same text. As a data file on a drive C in a temporary
// folder: the export must see the fields the menu program reads, an import
// must take whatever the export writes, and when the export names no field
// the import must give those fields back.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/menu_database.h"
#include "fuzz/fuzz_drive.h"
#include "launcher/launcher.h"
#include "platform/machine.h"
#include "platform/pc.h"

namespace {

using tarvik::fuzz::Check;

std::string data_file; // host path of c:\tarvik\tvdata.dat

void SetUpOnce() {
    data_file = tarvik::fuzz::SetUpFuzzDrive("menus-text-fuzz");
}

void CheckFieldsFit(const MenuFields &fields) {
    Check(fields.size() == size_t(DATA_FIELD_COUNT));
    for (int i = 0; i < DATA_FIELD_COUNT; i++) {
        const std::string &field = fields[size_t(i)];
        size_t capacity = i < GROUP_COUNT                ? MENU_NAME_CHARS
                          : i < GROUP_COUNT + ITEM_COUNT ? COMMAND_ALIAS_CHARS
                          : i < GROUP_COUNT + 2 * ITEM_COUNT
                              ? COMMAND_STRING_CHARS
                              : OPTION_CHARS;
        Check(field.size() <= capacity);
        Check(field.find_first_of(std::string("\n\0", 2)) == std::string::npos);
        Check(field.empty() || field.back() != '\r');
    }
}

void AsMenusText(const std::string &input) {
    MenuFields fields;
    std::string why;
    if (!MenusFromText(input, "fuzz", &fields, &why)) {
        Check(!why.empty() && why.back() == '\n');
        for (size_t at = 0; at < why.size(); at = why.find('\n', at) + 1)
            Check(why.compare(at, 11, "fuzz, line ") == 0 ||
                  why.compare(at, 8, "... and ") == 0);
        return;
    }
    CheckFieldsFit(fields);
    std::string warnings;
    const std::string text = MenusToText(fields, &warnings);
    Check(warnings.empty());
    MenuFields again;
    Check(MenusFromText(text, "export", &again, &why));
    Check(again == fields);
    Check(MenusToText(again, &warnings) == text);
}

void AsDataFile(const std::string &input) {
    {
        std::ofstream out(data_file, std::ios::binary | std::ios::trunc);
        out << input;
        Check(bool(out));
    }
    ReadDataFile();
    const MenuFields program = DatabaseFields();
    std::string text, warnings, why;
    Check(ExportMenus(&text, &warnings, &why));
    // An import never refuses an export, and one that names no field reads
    // back to what the program read.
    MenuFields imported;
    Check(MenusFromText(text, "export", &imported, &why));
    if (warnings.empty()) Check(imported == program);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    SetUpOnce();
    const std::string input(reinterpret_cast<const char *>(data), size);
    AsMenusText(input);
    AsDataFile(input);
    return 0;
}

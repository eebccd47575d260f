// SPDX-License-Identifier: MIT
// What a test finds in a directory after a transfer.
#ifndef CSERIALPORT_TESTS_FILES_H
#define CSERIALPORT_TESTS_FILES_H

#include <algorithm>
#include <dirent.h>
#include <string>
#include <vector>

// The names in a directory, sorted.
inline std::vector<std::string> dirNames(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(path.c_str()))
    {
        while (const struct dirent* entry = ::readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

#endif // CSERIALPORT_TESTS_FILES_H

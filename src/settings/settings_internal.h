// Shared between the settings sources; no other module includes this.
#pragma once

#include <string>

// Records the file name cfg_load was given, for cfg_file_path and cfg_save.
void cfg_remember_file_name(const char* file_name);
// The temporary path a save writes before its rename: path with its last
// character replaced by "_", or with "_" appended when it already ends so.
std::string cfg_temp_path(const std::string& path);
// Creates the user's settings folder when the settings file lives there and
// it is missing. False when it is needed and cannot be made.
bool cfg_prepare_folder(const std::string& file_path);

// Shared between the settings sources; no other module includes this.
#pragma once

#include <string>

#include "lib/lib.h"

// Records the file name cfg_load was given, for cfg_file_path and cfg_save.
void cfg_remember_file_name(const char* file_name);
// The temporary path a save writes before its rename: path with its last
// character replaced by "_", or with "_" appended when it already ends so.
std::string cfg_temp_path(const std::string& path);
// Creates the user's settings folder when the settings file lives there and
// it is missing. False when it is needed and cannot be made.
bool cfg_prepare_folder(const std::string& file_path);
// Checks the settings file and opens its folder (links followed): *folder
// the folder, *name the file's name in it. The file (when it exists), its
// folder and every folder above must pass lib_check_path (strict for root);
// our own settings folder is made first when missing. False with *refusal
// otherwise (its error set when the path cannot be formed or the folder
// cannot be made or opened, clear when the path is not to be trusted).
bool cfg_open_settings(lib_folder* folder, std::string* name, lib_path_refusal* refusal);

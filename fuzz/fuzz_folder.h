// The working folder of a fuzz target.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

// A fresh folder named name_XXXXXX under $TMPDIR, else /tmp; aborts when it
// cannot be made. scripts/fuzz.sh points TMPDIR at a folder on /dev/shm where
// there is one, so that the store's and the settings' synced saves cost no
// disk writes and do not set the pace of a run.
inline std::string fuzz_folder(const char* name) {
    const char* base = getenv("TMPDIR");
    std::string path = std::string(base && *base ? base : "/tmp") + "/" + name + "_XXXXXX";
    if (!mkdtemp(path.data())) abort();
    return path;
}

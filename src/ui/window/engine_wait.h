// Waiting for the engine without freezing the window: the engine's calls
// that the window makes wait a few milliseconds at most and answer busy;
// this tries again while the window keeps painting and taking the engine's
// updates.
#pragma once

#include <functional>

// Calls attempt until it answers true or total_ms have passed; between
// tries the window's events run, except the user's input, so that nothing
// the user does can start another command meanwhile. True when attempt
// answered true.
bool wait_for_engine(const std::function<bool()>& attempt, int total_ms);

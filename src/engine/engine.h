// Test engine: the one include for front ends. The engine's interface is
// split by subject into the headers below; settings and the summary file are
// modules of their own that the engine builds on.
#pragma once

#include "settings/settings.h"
#include "summary/summary.h"
#include "engine/screen.h"
#include "engine/store.h"
#include "engine/scheduler.h"
#include "engine/results.h"
#include "engine/lifecycle.h"
#include "engine/snapshot.h"

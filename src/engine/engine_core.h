// The engine's whole interface, records and locks included: for the
// engine's own files, its tests, fuzz targets and benchmarks. Front ends
// include engine/engine.h.
#pragma once

#include "engine/engine.h"
#include "summary/summary.h"
#include "engine/store.h"
#include "engine/scheduler.h"
#include "engine/commands.h"
#include "engine/results.h"
#include "engine/rows.h"
#include "engine/summary_file.h"

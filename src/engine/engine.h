// Test engine: the one include for front ends. They name tests by id and
// never see a test record, the test list or the engine's locks; those are
// the engine's own (engine/engine_core.h, for the engine and its tests).
#pragma once

#include "settings/settings.h"
#include "engine/clock.h"
#include "engine/editing.h"
#include "engine/lifecycle.h"
#include "engine/requests.h"
#include "engine/screen.h"
#include "engine/snapshot.h"
#include "engine/sound.h"
#include "engine/test_types.h"

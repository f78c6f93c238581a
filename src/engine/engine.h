// Test engine: settings, test types and default scripts, test records and
// their store, the engine's interface to the screen, the script commands of
// tests, the scheduler, results, statistics, actions and reports.
#pragma once

#include "lib/lib.h"

// ---- Settings ---------------------------------------------------------------

// ---- Test types and default scripts -------------------------------------------

// ---- The screen interface -------------------------------------------------------

// ---- Test records and store -----------------------------------------------------

// ---- Summary file ----------------------------------------------------------

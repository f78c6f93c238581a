// The names of the list's columns, for the window's header and the console's
// lines alike.
#include "ui/shared/shared.h"

namespace {
const char* const column_names[ROW_COLUMNS] = {"Description", "Type",   "Status", "Last Tested",
                                                "Passed",      "Failed", "Host",   "Last Result"};
}

const char* ui_column_name(int column) {
    return column >= 0 && column < ROW_COLUMNS ? column_names[column] : "";
}

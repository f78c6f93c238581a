/*
 * Checks how %name% references in a text are replaced and how a line is appended to a script
 * variable. Before each test the fixture fills test_vars with entries that collide with special
 * names and points the run at that list; a test that wants shadowing adds to run.locals itself.
 * Expansion works in place, so the expand helper takes its text by value and hands back the
 * rewritten copy.
 */
#include "script/script.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

std::string fixed_date() { return "Tuesday, March 5, 2024 09:08:07"; }

class Expand : public ::testing::Test {
protected:
    void SetUp() override {
        var_set(test_vars, "HOST", "mail.example");
        var_set(test_vars, "crlf", "stored");
        var_set(test_vars, "DATE", "stored date");
        var_set(test_vars, "PCT", "100%HOST%", 1);
        // The run holds a pointer, not a copy, so test_vars is declared before run and outlives
        // it.
        run.test_vars = &test_vars;
        setenv("TRV_EXPAND_ENV", "from-env", 1);
        unsetenv("TRV_EXPAND_NONE");
    }
    // The formatter is set without naming a run, so a fixed date left in place would reach later
    // tests.
    void TearDown() override { scr_set_date_formatter(nullptr); }

    std::string expand(std::string text) {
        scr_expand(run, text);
        return text;
    }

    var_list test_vars;
    script_run run;
};

TEST_F(Expand, ReferenceTable) {
    scr_set_date_formatter(fixed_date);
    var_set(run.locals, "HOST", "local.host");
    // In "50% %HOST%" the first two signs enclose one space, a name without a value, so 50 is
    // followed by the unpaired "HOST%".
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"%HOST%", "local.host"},                  // a local shadows the test variable
        {"%%", "%"},
        {"%%HOST%%", "%HOST%"},                    // "%%" never opens a reference
        {"a%%b%HOST%", "a%blocal.host"},
        {"%TRV_EXPAND_ENV%", "from-env"},          // the environment as the fallback
        {"[%TRV_EXPAND_NONE%]", "[]"},
        {"50% %HOST%", "50HOST%"},                 // a lone "%" pairs with the next one
        {"tail 50%", "tail 50%"},
        {"%HOST", "%HOST"},
        {"%PCT%", "100%HOST%"},                    // values are not scanned again
        {"%crlf%%lf%%cr%%qt%", "\r\n\n\r\""},      // special names win over stored entries
        {"%CRLF%", ""},
        {"%DATE%", "Tuesday, March 5, 2024 09:08:07"},
        {"no refs", "no refs"},
        {"", ""},
    };
    for (auto& c : cases) EXPECT_EQ(expand(c.in), c.out) << c.in;
}

TEST_F(Expand, DefaultDateIsTheCurrentTimeNotAVariable) {
    std::string date = expand("%DATE%");
    EXPECT_NE(date, "stored date");
    EXPECT_NE(date.find(", "), std::string::npos) << date;  // "%#c": "Weekday, Month day, year ..."
    EXPECT_LE(date.size(), 254u);
}

TEST_F(Expand, LongValuesExpandWithoutTruncation) {
    std::string big(100000, 'v');
    var_set(run.locals, "BIG", big);
    std::string out = expand("<%BIG%|%BIG%>");
    EXPECT_EQ(out, "<" + big + "|" + big + ">");
    // The 5001 signs form 2500 pairs giving one sign each; the last has no partner and stays, so
    // 2501 remain.
    std::string storm(5001, '%');
    EXPECT_EQ(expand(storm), std::string(2500, '%') + "%");
}

TEST_F(Expand, AppendAddsALineOnlyToAnExistingVariable) {
    EXPECT_EQ(scr_append(run, "SCRIPTOUT", "x"), nullptr);
    var_set(test_vars, "SCRIPTOUT", "");
    std::string* out = scr_append(run, "SCRIPTOUT", "first");
    ASSERT_NE(out, nullptr);
    scr_append(run, "SCRIPTOUT", "second");
    EXPECT_EQ(var_get(test_vars, "SCRIPTOUT"), "\nfirst\nsecond");
    EXPECT_EQ(scr_find_slot(run, "crlf"), &var_find(test_vars, "crlf")->value) << "no special names";
}

}  // namespace

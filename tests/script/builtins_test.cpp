/*
 * Calls script commands directly through their handlers, without running a script, and checks
 * their results and the variables they change. The fixture finds a handler by name and hands it
 * ready-made arguments, so the cutting and % expansion of a script line play no part. The
 * remaining tests check the lookup itself. Commands they register stay registered for later tests
 * in the same process, so a replaced built-in must keep giving the built-in's result.
 */
#include "script/script.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class Builtins : public ::testing::Test {
protected:
    void SetUp() override { run.test_vars = &test_vars; }

    // Calls the built-in name with the given arguments, as a line would.
    int call(const std::string& name, std::initializer_list<std::string> args) {
        // The lookup takes the start of a call, not a bare name, so the parenthesis has to be
        // added here.
        cmd_handler h = scr_find_command((name + "(").c_str());
        EXPECT_NE(h, nullptr) << name;
        // EXPECT_NE does not leave the function, so this return prevents a call through null. No
        // row of the table expects -999.
        if (!h) return -999;
        scr_args a;
        int k = 0;
        for (const std::string& s : args) a[k++] = s;
        // Arguments not given keep their initial value in a; EQU with none therefore compares two
        // equal values and gives 1.
        run.argc = k;
        return h(run, a);
    }

    // Declared before run, and so destroyed after it, because run holds a pointer to this list.
    var_list test_vars;
    script_run run;
};

// All rows share one run, so a local set by one row is still there for the next ones.
TEST_F(Builtins, ResultTable) {
    var_set(test_vars, "ZERO", "0");
    var_set(test_vars, "TWO", "2");
    var_set(test_vars, "MINUS", "-1");
    var_set(test_vars, "EMPTY", "");
    var_set(test_vars, "WORD", "abc");
    var_set(test_vars, "NAME", "TWO");
    // Set in the environment only: the DEFINED row for this name expects 0, so environment
    // variables do not count as defined.
    setenv("TRV_BUILTIN_ENV", "1", 1);
    struct {
        const char* name;
        // The list only refers to its strings; initialising the local array in place keeps them
        // alive until the test ends.
        std::initializer_list<std::string> args;
        // Not just true or false: NEQ gives the sign of the comparison, DEFINEDNZ the variable's
        // number (2, -1, or 0 for abc) and STRLEN the length.
        int result;
    } cases[] = {
        {"EQU", {"abc", "abc"}, 1},
        {"EQU", {"abc", "ABC"}, 0},
        {"EQU", {"1", " 1"}, 0},  // blanks are not trimmed
        {"EQU", {}, 1},
        {"NEQ", {"a", "a"}, 0},
        {"NEQ", {"a", "b"}, -1},
        {"NEQ", {"b", "a"}, 1},
        {"NEQ", {"ab", "a"}, 1},
        {"NEQ", {"\xe9", "z"}, 1},  // bytes compare as unsigned
        {"LSS", {"9", "10"}, 1},
        {"LSS", {"abc", "1"}, 1},
        {"LSS", {}, 0},
        {"LSS", {" -5x", "+3"}, 1},
        {"LEQ", {"7", "7"}, 1},
        {"GTR", {"99999999999", "2147483647"}, 1},  // 64-bit comparison
        {"GTR", {"1", "2"}, 0},
        {"GEQ", {"2", "10"}, 0},
        {"GEQ", {"99999999999999999999", "9223372036854775807"}, 1},  // saturates
        {"DEFINED", {"ZERO"}, 1},
        {"DEFINED", {"qt"}, 1},
        {"DEFINED", {"DATE"}, 1},
        {"DEFINED", {"TRV_BUILTIN_ENV"}, 0},
        {"DEFINED", {"nothing"}, 0},
        {"DEFINEDNZ", {"ZERO"}, 0},
        {"DEFINEDNZ", {"TWO"}, 2},
        {"DEFINEDNZ", {"MINUS"}, -1},
        {"DEFINEDNZ", {"EMPTY"}, 0},
        {"DEFINEDNZ", {"WORD"}, 0},
        {"DEFINEDNZ", {"nothing"}, 0},
        {"ISIN", {"password", "word"}, 1},
        {"ISIN", {"password", "WORD"}, 0},
        {"ISIN", {"abc", ""}, 1},
        {"STRLEN", {""}, 0},
        {"STRLEN", {"hello"}, 5},
        {"BREAK", {}, 1},
        {"INC", {}, 0},
        {"DEC", {"nothing"}, 0},
        {"REGEXP", {"HTTP/1.1 200 OK", "HTTP/\\d+\\.\\d+\\s200"}, 1},
        {"REGEXP", {"HTTP/1.1 404 Not Found", "HTTP/\\d+\\.\\d+\\s200"}, 0},
        {"REGEXP", {"abc", "a b c"}, 1},     // blanks in the pattern are ignored
        {"REGEXP", {"a b c", "a b c"}, 0},
        {"REGEXP", {"a b c", "a\\ b\\sc"}, 1},
        {"REGEXP", {"SERVER READY", "^server"}, 1},
        {"REGEXP", {"220 ok", "^220 # comment to the end"}, 1},
        {"REGEXP", {"anything", "("}, 0},
        {"REGEXP", {"", ""}, 1},
    };
    for (auto& c : cases) {
        std::string shown = c.name;
        for (const std::string& a : c.args) shown += " [" + a + "]";
        EXPECT_EQ(call(c.name, c.args), c.result) << shown;
    }
}

// INC and DEC find the starting value in the test's variables but store the result in the run's
// locals. PORT goes 4 to 5, then back through 4 to 3, while the test's own PORT stays 4.
TEST_F(Builtins, CountersAndSetChangeOnlyLocals) {
    var_set(test_vars, "PORT", "4");
    EXPECT_EQ(call("INC", {"PORT"}), 1);
    EXPECT_EQ(var_get(run.locals, "PORT"), "5");
    EXPECT_EQ(var_get(test_vars, "PORT"), "4");
    EXPECT_EQ(call("DEC", {"PORT"}), 1);
    EXPECT_EQ(call("DEC", {"PORT"}), 1);
    EXPECT_EQ(var_get(run.locals, "PORT"), "3");

    // Counting an undefined name fails with 0 and must not create the variable.
    EXPECT_EQ(call("INC", {"UNDEFINED"}), 0);
    EXPECT_EQ(var_find(run.locals, "UNDEFINED"), nullptr);

    var_set(run.locals, "MAX", "2147483647");
    EXPECT_EQ(call("INC", {"MAX"}), 1);
    EXPECT_EQ(var_get(run.locals, "MAX"), "-2147483648") << "32-bit counters wrap";

    // The argument holds a backslash and a t; SET turns the pair into one tab character.
    EXPECT_EQ(call("SET", {"S", "a\\tb"}), 1);
    EXPECT_EQ(var_get(run.locals, "S"), "a\tb");
    EXPECT_EQ(var_find(test_vars, "S"), nullptr);

    // The length is also left in a local named STRLEN, as text.
    EXPECT_EQ(call("STRLEN", {""}), 0);
    EXPECT_EQ(var_get(run.locals, "STRLEN"), "0");
}

int always_seven(script_run&, const scr_args&) { return 7; }

TEST(CommandRegistry, LookupNeedsTheParenthesisRightAfterTheName) {
    // Registration gives 1 on success; without it the lookups below would prove nothing.
    ASSERT_EQ(scr_register("ZZLOOKUP", 2, always_seven), 1);
    script_run run;
    scr_args none;
    cmd_handler h = scr_find_command("ZZLOOKUP(x");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h(run, none), 7);
    EXPECT_EQ(scr_find_command("ZZLOOKUP"), nullptr);
    EXPECT_EQ(scr_find_command("ZZLOOKUP (x"), nullptr);
    EXPECT_EQ(scr_find_command("zzlookup(x"), nullptr);
    EXPECT_EQ(scr_find_command("ZZLOOK("), nullptr);
    // DEFINED is a prefix of DEFINEDNZ: each name finds its own handler.
    EXPECT_NE(scr_find_command("DEFINED("), scr_find_command("DEFINEDNZ("));
}

int always_one(script_run&, const scr_args&) { return 1; }
int always_two(script_run&, const scr_args&) { return 2; }
int like_break(script_run&, const scr_args&) { return 1; }

TEST(CommandRegistry, NewestRegistrationWinsAndTheRegistryComesBeforeTheBuiltIns) {
    // Registering the same name twice is accepted both times; the later handler is the one found.
    ASSERT_EQ(scr_register("ZZTWICE", 1, always_one), 1);
    EXPECT_EQ(scr_find_command("ZZTWICE(a)"), always_one);
    ASSERT_EQ(scr_register("ZZTWICE", 1, always_two), 1);
    EXPECT_EQ(scr_find_command("ZZTWICE(a)"), always_two);
    // A registered command of a built-in's name shadows it (this one still
    // behaves as BREAK does, for the tests that run after).
    cmd_handler builtin = scr_find_command("BREAK()");
    // Checked before BREAK is replaced, so that the test really shadows an existing command.
    ASSERT_NE(builtin, nullptr);
    ASSERT_EQ(scr_register("BREAK", 0, like_break), 1);
    EXPECT_EQ(scr_find_command("BREAK()"), like_break);
    EXPECT_EQ(scr_find_command("BREAK(x(y))"), like_break) << "the name ends at the first parenthesis";
}

}  // namespace

/*
 * Runs whole scripts through scr_run and checks which commands were reached, with which arguments
 * and in what order. Small commands registered here append to a log that the run carries in its
 * user pointer; the fixture clears that log before each run and returns it afterwards. Where the
 * calls alone don't show enough, tests read the variables or the trace file. Registered commands
 * and the stop check are not tied to one run, so commands are registered once and the stop check
 * is removed after use.
 */
#include "script/script.h"

#include <gtest/gtest.h>

#include "support/files.h"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using call_log = std::vector<std::string>;

// TCALL(...) records its arguments joined by "|"; TEND(...) also ends the
// run the way SUCCESS and FAILURE do; TZERO() is a false condition.
int t_call(script_run& run, const scr_args& a) {
    std::string s;
    // A call without arguments still records one empty string, so TCALL() differs from no call at
    // all.
    for (int k = 0; k < run.argc; ++k) s += (k ? "|" : "") + a[k];
    // The cast is unchecked: run.user must point to a call_log whenever a script uses TCALL or
    // TEND.
    static_cast<call_log*>(run.user)->push_back(s);
    return 1;
}
int t_end(script_run& run, const scr_args& a) {
    static_cast<call_log*>(run.user)->push_back("END " + a[0]);
    // Clearing running makes the executor stop after this command, even inside a loop or branch.
    run.running = 0;
    return 1;
}
int t_zero(script_run&, const scr_args&) { return 0; }

void register_test_commands() {
    // SetUp calls this for each test, but a second registration would be accepted as a new one, so
    // it is done once per process.
    static std::once_flag once;
    std::call_once(once, [] {
        scr_register("TCALL", 10, t_call);
        scr_register("TEND", 1, t_end);
        scr_register("TZERO", 0, t_zero);
    });
}

class Executor : public ::testing::Test {
protected:
    void SetUp() override {
        register_test_commands();
        run.test_vars = &test_vars;
        run.user = &calls;
    }

    // Runs text and returns the calls made.
    call_log run_text(const std::string& text) {
        // A test may run several scripts on the same fixture; each result must hold only its own
        // calls.
        calls.clear();
        run.text = text;
        EXPECT_EQ(scr_run(run), 1);
        return calls;
    }

    // Runs text with tracing on and returns the trace; the calls made stay available in calls.
    std::string traced(const std::string& text) {
        std::string path = ::testing::TempDir() + "trv_trace_" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
        // Removes a log left by an earlier run, so that only the new trace is read.
        remove(path.c_str());
        run.trace_path = path;
        run_text(text);
        // Turns tracing off again for later runs on this fixture.
        run.trace_path.clear();
        return read_file(path);
    }

    // The run points to this list and to calls, so both are declared before it and outlive it.
    var_list test_vars;
    call_log calls;
    script_run run;
};

TEST_F(Executor, CrLfScriptsRunLikeLfScriptsAndBlankLinesChangeNothing) {
    const std::string lf = "TCALL(a)\n\n   \t\nIF EQU(1,1) THEN\n  TCALL(b)\nENDIF\n";
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(run_text(lf), (call_log{"a", "b"}));
    EXPECT_EQ(run_text(crlf), (call_log{"a", "b"}));
    EXPECT_EQ(run_text("\r\n\r\nTCALL(a)\r\r\n"), (call_log{"a"}));
}

// Skipped lines must still be counted as blocks. If the inner condition were evaluated, "cond"
// would be logged; if the inner ELSE were taken for the outer one, "inner-else" would be.
TEST_F(Executor, NestedIfInAFalseBranchCallsNothingAndOuterElseStillWorks) {
    const char* script =
        "IF TZERO() THEN\n"
        "  IF TCALL(cond) THEN\n"
        "    TCALL(inner-then)\n"
        "  ELSE\n"
        "    TCALL(inner-else)\n"
        "  ENDIF\n"
        "  TCALL(outer-then)\n"
        "ELSE\n"
        "  IF EQU(x,y) THEN\n"
        "    TCALL(no)\n"
        "  ELSE\n"
        "    TCALL(nested-else)\n"
        "  ENDIF\n"
        "  TCALL(outer-else)\n"
        "ENDIF\n"
        "TCALL(after)\n";
    EXPECT_EQ(run_text(script), (call_log{"nested-else", "outer-else", "after"}));
}

// A condition that names no command is false even after NOT, so "unregistered" is not logged. As
// plain lines, unknown names, a blank before the parenthesis and lower case are passed over and
// the run goes on.
TEST_F(Executor, IfNotAndConditionsThatAreNoCommand) {
    const char* script =
        "IF NOT DEFINEDNZ(UNDEFINED) THEN\n TCALL(not-undefined)\nENDIF\n"
        "IF NOT NOSUCH(1) THEN\n TCALL(unregistered)\nENDIF\n"
        "IF NOT NOT BREAK() THEN\n TCALL(double-not)\nENDIF\n"
        "IF NOT NEQ(a,a) THEN\n TCALL(neq)\nENDIF\n"
        "NOSUCH(1)\nTCALL (space)\ntcall(lower)\nTCALL(last)\n";
    EXPECT_EQ(run_text(script), (call_log{"not-undefined", "double-not", "neq", "last"}));
}

TEST_F(Executor, WhileLoopsIncludingOnLineTwoAndNested) {
    const char* script =
        "# counts\n"
        "WHILE LSS(%I%,3)\n"
        "  INC(I)\n"
        "  SET(J,0)\n"
        "  WHILE LSS(%J%,2)\n"
        "    INC(J)\n"
        "    TCALL(%I%.%J%)\n"
        "  WEND\n"
        "WEND\n"
        "WHILE TZERO()\n"
        "  TCALL(never)\n"
        "WEND\n"
        "TCALL(done)\n";
    var_set(test_vars, "I", "0");
    EXPECT_EQ(run_text(script), (call_log{"1.1", "1.2", "2.1", "2.2", "3.1", "3.2", "done"}));
    EXPECT_EQ(var_get(test_vars, "I"), "0") << "INC changes a local copy";
    // K is undefined here and does not count as greater than 0, so the body is never entered.
    EXPECT_EQ(run_text("WHILE GTR(%K%,0)\nDEC(K)\nTCALL(%K%)\nWEND"), (call_log{}));
    var_set(test_vars, "K", "2");
    EXPECT_EQ(run_text("WHILE GTR(%K%,0)\nDEC(K)\nTCALL(%K%)\nWEND"), (call_log{"1", "0"}))
        << "a WHILE on the first line loops too";
}

// BREAK() is true each time, so only TEND can end this loop; it does so when N reaches 3.
TEST_F(Executor, EndingCommandStopsTheRunInsideALoop) {
    const char* script =
        "WHILE BREAK()\n"
        "  INC(N)\n"
        "  IF GEQ(%N%,3) THEN\n"
        "    TEND(%N%)\n"
        "    TCALL(rest-of-branch)\n"
        "  ENDIF\n"
        "WEND\n"
        "TCALL(after)\n";
    var_set(test_vars, "N", "0");
    std::string trace = traced(script);
    EXPECT_EQ(calls, (call_log{"END 3"})) << "no line runs after the ending command";
    // A run ended by clearing running counts as handled, so the trace lacks this message.
    EXPECT_EQ(trace.find("Script ended without handled SUCCESS/FAILURE!"), std::string::npos);
}

TEST_F(Executor, ArgumentCuttingTable) {
    struct {
        const char* line;
        // The arguments as TCALL sees them, joined by "|". The tenth argument takes the rest of
        // the line, commas and parenthesis included; blanks around an unquoted argument are kept,
        // while text after a closing quote is dropped.
        const char* call;
    } cases[] = {
        {"TCALL(1,2,3,4,5,6,7,8,9,10,11)", "1|2|3|4|5|6|7|8|9|10,11)"},
        {"TCALL(\"a,b) c\")", "a,b) c"},
        {"TCALL(a,b) c)", "a|b"},
        {"TCALL(\"quoted\" tail,next)", "quoted|next"},
        {"TCALL()", ""},
        {"TCALL( x ,\"\")", " x |"},
        {"TCALL(a)(b),c", "a|c"},  // ")" ends the text, the list stays open
        {"TCALL(\"unterminated, text)", "unterminated, text)"},
        {"TCALL(%qt%x%qt%)", "\"x\""},  // expansion comes after cutting
    };
    for (auto& c : cases) EXPECT_EQ(run_text(c.line), (call_log{c.call})) << c.line;
}

TEST_F(Executor, NotAndThenAsArgumentsActAsKeywords) {
    // NOT as an argument after the first one negates (the first argument
    // belongs to the piece of the command name); THEN as an argument opens a second level,
    // which the trace shows as depth 2 on the next line.
    std::string trace = traced(
        "IF EQU(x,NOT) THEN\n"
        "TCALL(negated)\n"
        "ENDIF\n"
        "IF EQU(a,THEN) THEN\n"
        "TCALL(two-levels)\n");
    // The second IF is false, so its line is traced but not called.
    EXPECT_EQ(calls, (call_log{"negated"}));
    EXPECT_NE(trace.find(" 2: TCALL(two-levels)\n"), std::string::npos) << trace;
}

// After WHILE a second blank makes the condition count as false, so the loop is skipped; IF
// accepts the extra blanks.
TEST_F(Executor, TwoBlanksHideAWhileConditionButNotAnIfCondition) {
    EXPECT_EQ(run_text("IF  BREAK()  THEN\nTCALL(if)\nENDIF\n"
                       "WHILE  BREAK()\nTCALL(while)\nWEND\nTCALL(after)\n"),
              (call_log{"if", "after"}));
}

TEST_F(Executor, OutputLinesBuildScriptOutOnlyWhileExecuting) {
    // Without a SCRIPTOUT variable, output lines have no effect and the run continues.
    EXPECT_EQ(run_text("!no variable\nTCALL(x)\n"), (call_log{"x"}));
    var_set(test_vars, "SCRIPTOUT", "");
    var_set(test_vars, "WHO", "ops");
    run_text("!Hello %WHO%, 100%%\nIF TZERO() THEN\n!hidden\nENDIF\n!  last\n#!comment\n");
    // The text goes to the test's own variable, not to a local. It starts with a line break, %%
    // becomes one percent sign, blanks after the ! are kept, and neither the line in the false
    // branch nor the commented one appears.
    EXPECT_EQ(var_get(test_vars, "SCRIPTOUT"), "\nHello ops, 100%\n  last\n");
}

TEST_F(Executor, LongLinesRunWithTheirFirst1023Characters) {
    std::string arg(2000, 'x');
    call_log got = run_text("TCALL(" + arg + ")\nTCALL(next)\n");
    ASSERT_EQ(got.size(), 2u);
    // The limit of 1023 includes the 6 characters of "TCALL(", leaving 1017. The closing
    // parenthesis is cut off too, yet the call is made, and the rest of the line is not run as a
    // line of its own.
    EXPECT_EQ(got[0], std::string(1023 - 6, 'x'));
    EXPECT_EQ(got[1], "next");
}

TEST_F(Executor, TraceShowsLinesParametersConditionsAndAnUnhandledEnd) {
    var_set(test_vars, "H", "host");
    std::string trace = traced("IF EQU(%H%,host) THEN\nTCALL(a)\nENDIF\n");
    // rfind with position 0 tests whether the trace starts with this text.
    EXPECT_EQ(trace.rfind("Script started\n", 0), 0u);
    EXPECT_NE(trace.find("1          0 0: IF EQU(%H%,host) THEN\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("1          0: Param 0 host\n"), std::string::npos);
    EXPECT_NE(trace.find("scr_eval - 1\n"), std::string::npos);
    // The 22 is where the line starts in the script: the first line has 21 characters and a line
    // break. The 1 after it is the depth inside the IF.
    EXPECT_NE(trace.find("1         22 1: TCALL(a)\n"), std::string::npos);
    EXPECT_NE(trace.find("Script ended without handled SUCCESS/FAILURE!\n"), std::string::npos);
}

TEST_F(Executor, RunsAScriptFileAndEndsAtOnceWhenItIsMissing) {
    std::string path = ::testing::TempDir() + "trv_script_file.scr";
    {
        // The inner block closes the stream, so the file is completely written before scr_run
        // opens it.
        std::ofstream out(path, std::ios::binary);
        out << "TCALL(from file)\r\n";
    }
    calls.clear();
    EXPECT_EQ(scr_run(run, path.c_str()), 1);
    EXPECT_EQ(calls, (call_log{"from file"}));
    calls.clear();
    // A missing file also gives 1, so only the empty call log shows that nothing ran.
    EXPECT_EQ(scr_run(run, (path + ".missing").c_str()), 1);
    EXPECT_TRUE(calls.empty());
}

TEST_F(Executor, LocalsAreFreedWhenTheRunEnds) {
    run_text("SET(L,1)\n");
    EXPECT_EQ(run.locals.head, nullptr);
    EXPECT_EQ(var_find(test_vars, "L"), nullptr);
}

TEST_F(Executor, UnbalancedWendsEndTheRunWithoutLooping) {
    std::string trace = traced("TCALL(a)\nWEND\nTCALL(b)\n");
    // A WEND with no WHILE at all ends the run, so b is never called.
    EXPECT_EQ(calls, (call_log{"a"}));
    EXPECT_NE(trace.find("WEND without WHILE"), std::string::npos);

    // An ENDIF without IF inside a loop whose condition is false would
    // otherwise send every WEND back to the WHILE.
    const char* script =
        "IF BREAK() THEN\n"
        "WHILE NOT BREAK()\n"
        "ENDIF\n"
        "TCALL(body)\n"
        "WEND\n"
        "TCALL(after)\n";
    // The stray ENDIF makes the lines inside the false loop run again, so "body" is logged. WEND
    // must then go on to the next line instead of back, or the run would never end.
    EXPECT_EQ(run_text(script), (call_log{"body", "after"}));
}

}  // namespace

namespace {

struct line_budget {
    long lines = 0;
    long limit = 0;
};

// Stops a run after its budget of lines, so that noise which happens to
// form an endless loop (WHILE EQU(,) is always true) still ends.
bool budget_spent(void* test) {
    // Runs whose test pointer is null have no budget and are never stopped here.
    auto* b = static_cast<line_budget*>(test);
    // Counts first, then compares: with a limit of 5000, the 5001st check stops the run. That is
    // why the test allows limit + 1.
    return b && ++b->lines > b->limit;
}

TEST_F(Executor, MalformedScriptsRunToAnEnd) {
    const char* tokens[] = {"IF ",   "NOT ",  "THEN",  "ELSE",   "ENDIF", "WHILE ", "WEND",   "(",  ")",
                            ",",     "\"",    "%",     "%%",     "\n",    "\r\n",   "\t",     " ",  "#",
                            "!",     "EQU(",  "NEQ(",  "INC(X)", "SET(",  "X",      "%X%",    "\\", "REGEXP(",
                            "LSS(",  "TZERO(", "DEFINEDNZ(", "STRLEN(", "\x01\xff", "TCALL(", "DEC(X)", "%DATE%"};
    const size_t n_tokens = sizeof tokens / sizeof tokens[0];
    scr_set_stop_check(budget_spent);
    // A fixed seed gives the same scripts on every run, so a failure can be repeated.
    unsigned seed = 12345;
    for (int round = 0; round < 300; ++round) {
        std::string text;
        // Gives 1 to 400 pieces; the first round has 12345 % 400 + 1 = 346.
        int length = 1 + static_cast<int>(seed % 400);
        for (int i = 0; i < length; ++i) {
            seed = seed * 1103515245u + 12345u;
            // Uses the high bits, because the low bits of such a generator repeat after short
            // cycles.
            text += tokens[(seed >> 16) % n_tokens];
        }
        // Every fiftieth round adds a run of 3000 equal characters, longer than a line may be: "("
        // in rounds 0, 100 and 200, "%" in the others.
        if (round % 50 == 0) text += std::string(3000, round % 100 ? '%' : '(');
        line_budget budget{0, 5000};
        run.test = &budget;
        run_text(text);
        EXPECT_LE(budget.lines, budget.limit + 1);
    }
    // The pointer refers to a budget of the last round, which no longer exists.
    run.test = nullptr;
    scr_set_stop_check(nullptr);
}

}  // namespace

namespace {

int t_keep(script_run& run, const scr_args& a) {
    // Stored in the test's variables because the locals are freed when the run ends.
    var_set(*run.test_vars, "RESULT", a[0]);
    return 1;
}

TEST(ExecutorThreads, RunsInDifferentThreadsKeepTheirOwnState) {
    static std::once_flag once;
    // Registered before the threads start, so neither thread looks up commands while the list
    // changes.
    std::call_once(once, [] { scr_register("TKEEP", 1, t_keep); });
    const char* script =
        "WHILE LSS(%I%,%N%)\n"
        "  INC(I)\n"
        "  IF EQU(%DATE%,%DATE%) THEN\n"
        "    SET(SUM,%I%)\n"
        "  ENDIF\n"
        "WEND\n"
        "TKEEP(%SUM%/%I%)\n";
    // Each thread has its own variables and run; they share only the script text and the
    // registered commands.
    auto worker = [script](const char* n, std::string* result) {
        var_list vars;
        var_set(vars, "I", "0");
        var_set(vars, "N", n);
        script_run run;
        run.test_vars = &vars;
        run.text = script;
        scr_run(run);
        *result = var_get(vars, "RESULT");
    };
    std::string a, b;
    // Different loop counts make a mix-up visible: a counter or sum shared between the runs would
    // spoil one of the two results.
    std::thread ta(worker, "3000", &a), tb(worker, "2000", &b);
    ta.join();
    tb.join();
    // Read only after both joins, when the threads have finished writing.
    EXPECT_EQ(a, "3000/3000");
    EXPECT_EQ(b, "2000/2000");
}

}  // namespace

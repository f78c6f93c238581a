// The syntax check of scripts: what it accepts, and each fault with its line.
#include "script/script.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Flattens the reported problems into one string, a "line: text" row for each, so that a single
// comparison covers their number, order, line numbers and wording. On each call it also checks
// that scr_check returns true exactly when it reports nothing.
std::string problems_of(const std::string& text) {
    std::vector<scr_problem> found;
    bool ok = scr_check(text, &found);
    std::string out;
    for (const auto& p : found) out += std::to_string(p.line) + ": " + p.text + "\n";
    EXPECT_EQ(ok, found.empty()) << text;
    return out;
}

TEST(ScriptCheck, SoundScriptsPass) {
    // Includes the empty script, a last line without a line break, a CR LF ending, doubled NOT,
    // and parentheses and commas inside quotes.
    const char* sound[] = {
        "",
        "# only a comment\n\n!output %X%\n",
        "SET(N,0)\nWHILE LSS(%N%,3)\nINC(N)\nWEND\n",
        "IF NOT EQU(%A%,\"x y\") THEN\n  SET(B,1)\nELSE\n\tSET(B,2)\nENDIF\r\n",
        "IF ISIN(\"a (b\",\"(\") THEN\nWHILE NOT NOT DEFINED(Q)\nBREAK()\nWEND\nENDIF",
        "SET(T,\"a, b and )\")\n",
    };
    for (const char* text : sound) EXPECT_EQ(problems_of(text), "") << text;
}

TEST(ScriptCheck, FaultsAreReportedWithTheirLineNumbers) {
    struct {
        const char* text;
        // The complete expected report. A block left open is reported at the line that opened it,
        // and one line can have two faults, as "ENDIF now" does.
        const char* problems;
    } cases[] = {
        {"SET(A,1)\nSNED(\"x\")\n", "2: unknown command SNED\n"},
        {"SET A 1\n", "1: \"SET A 1\" is not a command call (NAME(...))\n"},
        {"SET(A,1\n", "1: missing ) after the arguments of SET\n"},
        {"SET(A,\"1)\n", "1: a quote is not closed\n"},
        {"IF EQU(1,1)\nENDIF\n", "1: IF without THEN\n"},
        {"IF NOT THEN\nENDIF\n", "1: IF without a condition\n"},
        {"WHILE\nWEND\n", "1: WHILE without a condition\n"},
        {"ELSE\n", "1: ELSE without IF\n"},
        {"SET(A,1)\nENDIF\n", "2: ENDIF without IF\n"},
        {"WEND\n", "1: WEND without WHILE\n"},
        {"IF EQU(1,1) THEN\nWEND\nENDIF\n", "2: WEND without WHILE\n"},
        {"WHILE EQU(1,1)\nENDIF\nWEND\n", "2: ENDIF without IF\n"},
        {"IF EQU(1,1) THEN\nELSE\nELSE\nENDIF\n", "3: second ELSE for the IF of line 1\n"},
        {"# start\nIF EQU(1,1) THEN\nWHILE EQU(1,1)\n", "2: IF without ENDIF\n3: WHILE without WEND\n"},
        {"ENDIF now\n", "1: text after ENDIF\n1: ENDIF without IF\n"},
        {"if EQU(1,1) THEN\n", "1: \"if EQU(1,1) THEN\" is not a command call (NAME(...))\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(problems_of(c.text), c.problems) << c.text;
}

TEST(ScriptCheck, OverLongLineAndNulAreFaults) {
    // The filler alone is line_size long, so the line is too long whatever that constant is.
    std::string long_line = "SET(A,\"" + std::string(script_run::line_size, 'x') + "\")\n";
    EXPECT_EQ(problems_of("SET(B,1)\n" + long_line), "2: line longer than 1023 characters\n");
    // The length of 10 is given because a plain C string would end at the NUL: 8 characters, the
    // NUL and the line break.
    EXPECT_EQ(problems_of(std::string("SET(A,1)\0\n", 10)), "1: the line holds a NUL character\n");
    // A null list is allowed when only the verdict is wanted.
    EXPECT_TRUE(scr_check("SET(A,1)", nullptr));
    EXPECT_FALSE(scr_check("NOPE()", nullptr));
}

}  // namespace

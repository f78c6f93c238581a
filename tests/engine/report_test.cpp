// The report run and the commands of report scripts: templates written to a
// file in a temporary folder, and mailed to an SMTP responder on 127.0.0.1.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commands_fixture.h"
#include "support/loopback_server.h"

namespace {

const std::string dashes(60, '-');

}  // namespace

class ReportTest : public CommandsTest {
protected:
    std::string out() const { return home_ + "/report.txt"; }

    // Runs a file report of template text and gives the output file's text.
    std::string file_report(const std::string& tpl) {
        std::string tpl_path = home_ + "/template.txt";
        write_file(tpl_path, tpl);
        tst_doreport({tpl_path, out(), REPORT_FILE});
        return read_file(out());
    }
};

TEST_F(ReportTest, BuiltInTemplateGivesOneBlockPerTestInDescriptionOrder) {
    cfg_set("FAILRECORDCNT", "3");
    test_rec* charlie = add_test("", "Charlie");
    test_rec* alpha = add_test("", "Alpha");
    test_rec* bravo = add_test("", "Bravo");
    tst_summary_add(alpha->id, tst_now() - 60, -1);
    // No test has published its statistics yet: the report has them set.
    for (test_rec* t : {charlie, alpha, bravo}) ASSERT_EQ(var_find(t->vars, "GOOD"), nullptr);

    std::string text = file_report(tst_report_template());
    std::string alpha_failed = var_get(alpha->vars, "LAST_1");
    ASSERT_NE(alpha_failed, "No record");

    ASSERT_EQ(text.rfind("Date: ", 0), 0u) << text;
    std::string body = text.substr(text.find('\n') + 1);
    // The figures are the tests' published variables; the report lays them out.
    auto block = [&](test_rec* t, const std::string& failures) {
        auto v = [&](const char* name) { return var_get(t->vars, name); };
        return dashes + "\nDescription: " + v("DESCRIPTION") + "\n\n" +
               "Uptime:      " + v("UPTIME") + "\n" +
               "Good:        " + v("GOOD") + "\n" +
               "Bad:         " + v("BAD") + "\n" +
               "Seq. Fails:  " + v("SEQFAILURE") + "\n" +
               "Delay:       " + v("DELAYAVG") + "/" + v("DELAYMIN") + "/" + v("DELAYMAX") +
               " Seconds (Average/Best/Worst)\n\n\n" +
               "Times of last " + v("FAILCOUNT") + " failures -\n" + failures;
    };
    EXPECT_EQ(var_get(alpha->vars, "BAD"), "1");
    std::string none = "No record\n";
    EXPECT_EQ(body, "\n" + block(alpha, alpha_failed + "\n" + none + none) + block(bravo, none + none + none) +
                        block(charlie, none + none + none) + dashes + "\n");
}

TEST_F(ReportTest, TemplateWithoutMarkersIsCopiedLineByLineAndReplacesTheOldReport) {
    write_file(out(), "the previous report\n");
    std::string text = file_report("First line\nDate: %DATE%\r\n100%% sure\rlast line without an end");
    std::vector<std::string> lines;
    for (size_t start = 0, lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
        lines.push_back(text.substr(start, lf - start));
    ASSERT_EQ(lines.size(), 3u) << text;
    EXPECT_EQ(lines[0], "First line");
    EXPECT_EQ(lines[1].rfind("Date: ", 0), 0u);
    EXPECT_GT(lines[1].size(), 12u);  // the date itself
    EXPECT_EQ(lines[2], "100% sure");
    EXPECT_EQ(text.find("previous"), std::string::npos);
}

TEST_F(ReportTest, TemplateTextGoesToTheReportAsWritten) {
    // Backslashes are report text, quotes do not cut their line, and a line
    // longer than a script line still comes out whole, references expanded.
    const std::string long_line = std::string(1500, 'x') + " %%DATE%% " + std::string(600, 'y');
    std::string tpl = "C:\\reports\\new\\today \\t\\n\\\\\n"
                      "He said \"up\", \"down\" and \"\"\n" +
                      long_line + "\n"
                      "%BEGINTESTS%\n\"%T_DESCRIPTION%\" at C:\\x\n%ENDTESTS%\n";
    add_test("", "Mail \"one\"");
    std::string text = file_report(tpl);
    EXPECT_EQ(text, "C:\\reports\\new\\today \\t\\n\\\\\n"
                    "He said \"up\", \"down\" and \"\"\n" +
                    std::string(1500, 'x') + " %DATE% " + std::string(600, 'y') + "\n"
                    "\"Mail \"one\"\" at C:\\x\n");
}

TEST_F(ReportTest, UnreadableTemplateFileGivesAnEmptyReport) {
    write_file(out(), "old\n");
    // The thread entry owns and frees its request.
    tst_doreport_thread(new report_request{home_ + "/missing.tpl", out(), REPORT_FILE});
    EXPECT_TRUE(std::filesystem::exists(out()));
    EXPECT_EQ(read_file(out()), "");
}

TEST_F(ReportTest, MailedReportGoesThroughTheSmtpServerWithItsLinesDotStuffed) {
    auto transcript = std::make_shared<smtp_transcript>();
    loopback_server server(smtp_responder(transcript));
    cfg_set("SERVER", "127.0.0.1");
    cfg_set("PORT", std::to_string(server.port()).c_str());
    cfg_set("EMAIL", "ops@example.test");
    cfg_set("FROM", "trevalo@example.test");
    test_rec* solo = add_test("", "Solo");
    tst_doreport({"For %EMAIL%\n%BEGINTESTS%\nTest %T_DESCRIPTION%\n%ENDTESTS%\n.\n..x\nEnd\n", "", REPORT_EMAIL});
    server.wait();

    EXPECT_NE(transcript->commands.find("mail from:<trevalo@example.test>\nrcpt to:<ops@example.test>\ndata\nquit\n"),
              std::string::npos)
        << transcript->commands;
    EXPECT_EQ(transcript->messages, 1);
    EXPECT_EQ(transcript->data,
              "To: <ops@example.test>\n"
              "From: <trevalo@example.test>\n"
              "Subject: Trevalo Report\n"
              "\n"
              "For ops@example.test\n"
              "Test Solo\n"
              "..\n"
              "...x\n"
              "End\n"
              "\n");
    // The report's own results touch no test.
    EXPECT_EQ(solo->good_recent + solo->bad_recent, 0);
}

TEST_F(ReportTest, MailedReportToAnUnreachableServerEndsQuietly) {
    int keep;
    int port = loopback_server::refused_port(&keep);
    cfg_set("SERVER", "127.0.0.1");
    cfg_set("PORT", std::to_string(port).c_str());
    test_rec* t = add_test("", "Only");
    tst_doreport({tst_report_template(), "", REPORT_EMAIL});
    close(keep);
    EXPECT_EQ(t->good_recent + t->bad_recent, 0);
    EXPECT_FALSE(t->last_error.has_value());
}

// ---- The commands one by one ---------------------------------------------------------

TEST_F(ReportTest, GettestsStepsThroughTheTestsInDescriptionOrder) {
    direct_run r;
    var_set(r.run.locals, "X", "0");
    EXPECT_EQ(r.call("GETTESTS", {"X"}), 0);  // no tests at all

    test_rec* solo = add_test("", "Solo");
    var_set(solo->vars, "ERROR", "bad\\r\\nline", 1);  // as a server sent it
    var_set(r.run.locals, "X", "0");
    EXPECT_EQ(r.call("GETTESTS", {"X"}), 1);
    EXPECT_EQ(r.local("T_DESCRIPTION"), "Solo");
    EXPECT_EQ(r.local("T_ERROR"), "bad\\r\\nline");
    EXPECT_EQ(r.call("GETTESTS", {"X"}), 0);

    test_rec* zulu = add_test("", "Zulu");
    test_rec* mike = add_test("", "Mike");
    var_set(mike->vars, "ONLY_MIKE", "1");
    var_set(r.run.locals, "X", "0");
    std::vector<std::string> seen;
    ASSERT_EQ(r.call("GETTESTS", {"X"}), 1);
    seen.push_back(r.local("T_DESCRIPTION"));
    tst_delete(solo, false);  // deleted while the iteration goes on: passed over
    while (r.call("GETTESTS", {"X"})) {
        seen.push_back(r.local("T_DESCRIPTION"));
        EXPECT_EQ(r.local("T_ONLY_MIKE"), "");  // the previous test's values are emptied
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"Mike", "Zulu"}));
    EXPECT_EQ(r.local("T_DESCRIPTION"), var_get(zulu->vars, "DESCRIPTION"));
}

TEST_F(ReportTest, GettestsCopiesATestStillInItsNewDialogWithoutHoldingIt) {
    // A new test belongs to its dialog until OK; a Cancel removes it, and no
    // report step may keep it from going. It has no statistics yet.
    test_rec* fresh = tst_new(0);
    ASSERT_NE(fresh, nullptr);
    var_set(fresh->vars, "DESCRIPTION", "Fresh");
    test_edit edit;
    ASSERT_TRUE(tst_edit_open(fresh, &edit));
    direct_run r;
    var_set(r.run.locals, "X", "0");
    ASSERT_EQ(r.call("GETTESTS", {"X"}), 1);
    EXPECT_EQ(r.local("T_DESCRIPTION"), "Fresh");
    EXPECT_EQ(r.local("T_GOOD"), "");
    EXPECT_EQ(var_find(fresh->vars, "GOOD"), nullptr);
    tst_edit_close(fresh, edit, false);
    tst_delete_marked();  // the engine's delete pass
    EXPECT_EQ(tst_count(), 0);
}

// An id of 0 among the remaining ids once read as a fresh start, and the
// report looped for ever; every step now takes one id off the list.
TEST_F(ReportTest, GettestsEndsWhateverTheRemainingIdsAre) {
    test_rec* only = add_test("", "Only");
    direct_run r;
    var_set(r.run.locals, "X", "#0\n-3\n" + std::to_string(only->id) + "\n0");
    int steps = 0;
    while (r.call("GETTESTS", {"X"}) && steps < 10) ++steps;
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(r.local("T_DESCRIPTION"), "Only");
}

TEST_F(ReportTest, GetfailedGivesFailRecordCountTimesNewestFirst) {
    cfg_set("FAILRECORDCNT", "5");
    direct_run r;
    var_set(r.run.locals, "T_LAST_1", "first");
    var_set(r.run.locals, "T_LAST_2", "");
    var_set(r.run.locals, "T_LAST_3", "third");
    var_set(r.run.locals, "XF", "0");
    std::vector<std::string> times;
    while (r.call("GETFAILED", {"XF"}) && times.size() < 10) times.push_back(r.local("T_FAILTIME"));
    EXPECT_EQ(times, (std::vector<std::string>{"first", "No record", "third", "No record", "No record"}));

    cfg_set("FAILRECORDCNT", "0");
    var_set(r.run.locals, "XF", "0");
    EXPECT_EQ(r.call("GETFAILED", {"XF"}), 0);
}

TEST_F(ReportTest, GettpllineTakesOneLineAtATimeWhateverItsLineEnd) {
    direct_run r;
    var_set(r.test.vars, "SRC", "a\r\nb\rc\n\n\"q\" \\n\nlast", 1);
    std::vector<std::string> lines;
    while (r.call("GETTPLLINE", {"SRC", "LINE"})) lines.push_back(r.local("LINE"));
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "", "%qt%q%qt% \\n"}));
    EXPECT_EQ(r.local("LINE"), "last");  // stored, though not meant for output
    EXPECT_EQ(r.call("GETTPLLINE", {"MISSING", "LINE"}), 0);
}

TEST_F(ReportTest, OutputAppendsLinesAndFopenEmptiesTheFile) {
    direct_run r;
    EXPECT_EQ(r.call("OUTPUT", {"no file yet", "FILE"}), 0);  // OUTFILE undefined
    var_set(r.run.locals, "OUTFILE", out(), 1);
    EXPECT_EQ(r.call("OUTPUT", {"one", "FILE"}), 1);
    EXPECT_EQ(r.call("OUTPUT", {"two", "F"}), 1);
    EXPECT_EQ(r.call("OUTPUT", {"ignored", "X"}), 1);
    EXPECT_EQ(read_file(out()), "one\ntwo\n");
    EXPECT_EQ(r.call("FOPEN", {out(), "TPLINES"}), 1);
    EXPECT_EQ(read_file(out()), "");
    EXPECT_EQ(r.call("FOPEN", {home_ + "/no/such/folder/file", ""}), 0);

    EXPECT_EQ(r.call("PUTTPLLINE", {"x"}), 0);  // no SCRIPTOUT
    var_set(r.run.locals, "SCRIPTOUT", "");
    EXPECT_EQ(r.call("PUTTPLLINE", {"SEND(x)"}), 1);
    EXPECT_EQ(r.local("SCRIPTOUT"), "\nSEND(x)");
}

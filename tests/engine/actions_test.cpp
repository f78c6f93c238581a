// The actions: bring to front, sound, execute a command, and the e-mail
// notification sent to an SMTP server on 127.0.0.1.
#include <fstream>
#include <sstream>

#include "channel/channel.h"
#include "support/loopback_server.h"
#include "results_fixture.h"

namespace {

// One list for the players and the beep, which are plain functions with no object to record into.
// Their shared list also shows the order in which they were called.
std::vector<std::string>& calls() {
    static std::vector<std::string> list;
    return list;
}
bool player_ok(const char* file) {
    calls().push_back(std::string("play ") + file);
    return true;
}
// Records the attempt and then reports failure, which should make the sound action fall back to
// the beep.
bool player_fails(const char* file) {
    calls().push_back(std::string("fail ") + file);
    return false;
}
void beep() { calls().push_back("beep"); }

// Records the order of the window calls.
class order_screen : public memory_screen {
public:
    void minimise() override {
        // The base class still does its work, so minimised() gives the true state next to the
        // recorded order.
        memory_screen::minimise();
        order += "min,";
    }
    void bring_to_front() override {
        memory_screen::bring_to_front();
        order += "front,";
    }
    std::string order;
};

// A file that is missing or cannot be opened gives an empty string, so comparing with "" covers
// that case too.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class ActionsTest : public ResultsTest {
protected:
    void SetUp() override {
        ResultsTest::SetUp();
        // The list is static and outlives each test, so entries of the test before would otherwise
        // remain.
        calls().clear();
        tst_set_beep(beep);
    }
};

}  // namespace

TEST_F(ActionsTest, TofrontMinimisesThenBringsTheWindowToTheFront) {
    order_screen scr;
    tst_set_screen(&scr);
    test_rec* t = add_test("web");
    // The second argument picks the kind of action: 0 is this one, 1 the sound, 2 the e-mail and 3
    // the command.
    add_action(t, 0, 1);
    result(t, false, kTen);
    EXPECT_EQ(scr.order, "min,front,");
    EXPECT_FALSE(scr.minimised());
    // scr is a local object, so the fixture's screen must be set again before it goes out of
    // scope.
    tst_set_screen(&screen_);
}

TEST_F(ActionsTest, SoundPlaysTheFileOrBeepsAndStaysSilentWhenSwitchedOff) {
    struct row {
        const char* soundon;
        sound_player player;
        std::vector<std::string> expect;
    };
    // A player that works is enough, one that fails is followed by the beep, and without a player
    // the beep comes alone. SOUNDON 0 silences the beep as well.
    const row rows[] = {
        {"1", player_ok, {"play /snd/alarm.wav"}},
        {"1", player_fails, {"fail /snd/alarm.wav", "beep"}},
        {"1", nullptr, {"beep"}},
        {"0", player_ok, {}},
        {"0", nullptr, {}},
    };
    test_rec* t = add_test("web");
    action_rec* a = add_action(t, 1, 1);
    var_set(a->vars, "FILE", "/snd/alarm.wav");
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "SOUNDON " << r.soundon << " player " << (r.player != nullptr));
        cfg_set("SOUNDON", r.soundon);
        tst_set_sound_player(r.player);
        calls().clear();
        // Called directly, without a test result, so only the setting and the player decide what
        // is recorded.
        tst_action_sound(t, a);
        EXPECT_EQ(calls(), r.expect);
    }
}

TEST_F(ActionsTest, CommandLinePlayerRefusesAFileItCannotRead) {
    EXPECT_FALSE(tst_command_sound_player((home_ + "/none.wav").c_str()));
    EXPECT_FALSE(tst_command_sound_player(""));
}

TEST_F(ActionsTest, ExecRunsCommandWithArgumentsAndWaitsForIt) {
    test_rec* t = add_test("web");
    action_rec* a = add_action(t, 3, 1);
    const std::string out = home_ + "/out.txt";
    // The two parameters are joined into one shell line, "sleep 0.2; echo fired > '...'". The
    // sleep makes the wait visible: if result() returned early, the file would not yet hold the
    // text when it is read just below.
    var_set(a->vars, "COMMAND", "sleep 0.2; echo");
    var_set(a->vars, "ARGUMENTS", "fired > '" + out + "'");
    result(t, false, kTen);
    EXPECT_EQ(slurp(out), "fired\n");

    // A command that cannot run is not reported; the run goes on.
    var_set(a->vars, "COMMAND", "/nonexistent/program");
    // Hides the shell's own complaint about the missing program.
    var_set(a->vars, "ARGUMENTS", "2>/dev/null");
    result(t, true, kTen + 60);
    result(t, false, kTen + 120);
    // The first and the third result were failures. The good one between them does not reset the
    // count, and the command that could not run adds nothing to it.
    EXPECT_EQ(t->bad_recent, 2);
}

class EmailActionTest : public ActionsTest {
protected:
    void SetUp() override {
        ActionsTest::SetUp();
        tst_register_commands();
        test_ = add_test("Web Shop");
        var_set(test_->vars, "HOST", "127.0.0.1");
        // The notification tests give the failing test a channel of its own, which TearDown
        // releases before the base class cleans up.
        tcp_new(&test_->channel);
        action_ = add_action(test_, 2, 1);
        var_set(action_->vars, "HOST", "127.0.0.1");
        var_set(action_->vars, "FROM", "monitor@example.test");
        var_set(action_->vars, "TO", "ops@example.test");
        var_set(action_->vars, "PRIORITY", "1");
    }
    void TearDown() override {
        tcp_free(&test_->channel);
        ActionsTest::TearDown();
    }
    void expect_xt_cleared() {
        int xt = 0;
        for (var_entry* e = action_->vars.head; e; e = e->next) {
            // Searching backwards from position 0 can match only at the start, so this is a test
            // for the prefix.
            if (e->name.rfind("XT_", 0) != 0) continue;
            ++xt;
            EXPECT_EQ(e->value, "") << e->name;
            EXPECT_NE(e->default_flag, 0) << e->name;
        }
        // Without this the check would also pass if no XT_ entry existed at all.
        EXPECT_GT(xt, 0);
    }
    test_rec* test_ = nullptr;
    action_rec* action_ = nullptr;
};

TEST_F(EmailActionTest, DeliversTheNotificationToTheSmtpServer) {
    auto transcript = std::make_shared<smtp_transcript>();
    loopback_server server(smtp_responder(transcript));
    // The port is known only once the server exists, so it cannot be set in SetUp.
    var_set(action_->vars, "PORT", std::to_string(server.port()));

    // In the text this is a backslash followed by the letter n, two characters, and not a line
    // feed.
    result(test_, false, kTen, 0, "Connection refused \\n by peer");
    server.wait();

    // The server's side writes the transcript too, so it is read under its lock.
    std::lock_guard<std::mutex> g(transcript->mu);
    EXPECT_EQ(transcript->messages, 1);
    EXPECT_NE(transcript->commands.find("rcpt to:<ops@example.test>"), std::string::npos) << transcript->commands;
    EXPECT_NE(transcript->data.find("Subject: Trevalo Test Web Shop FAILED\n"), std::string::npos) << transcript->data;
    // The server's text arrives as it was received: no line break made of "\n".
    EXPECT_NE(transcript->data.find("Connection refused \\n by peer\n"), std::string::npos) << transcript->data;
    EXPECT_NE(transcript->data.find("Web Shop - 2024-03-01 10:00:00"), std::string::npos) << transcript->data;

    expect_xt_cleared();
    EXPECT_EQ(var_get(action_->vars, "SUCCESS"), "1");  // the notification's own result
    // Still one failure: the successful notification counts for the action, not for the test that
    // triggered it.
    EXPECT_EQ(test_->bad_recent, 1);
    EXPECT_EQ(test_->actioned, 1);
    // Fails both for a missing log and for an empty one.
    EXPECT_NE(slurp(home_ + "/email.log"), "");
}

TEST_F(EmailActionTest, UnreachableServerLeavesTheFailingTestAsItWas) {
    int keep = -1;
    int port = loopback_server::refused_port(&keep);
    var_set(action_->vars, "PORT", std::to_string(port));

    result(test_, false, kTen, 0, "HTTP 500");
    // The socket is held until the notification has been tried, so that the port refuses the
    // connection.
    close(keep);

    // Had the failed notification been counted on the test, this would be 2, and the error below
    // would be the refused connection instead of "HTTP 500".
    EXPECT_EQ(test_->bad_recent, 1);
    EXPECT_EQ(test_->good_recent, 0);
    EXPECT_EQ(test_->seq_fail_recent, 1);
    EXPECT_EQ(test_->run_count, 1);
    ASSERT_TRUE(test_->last_error.has_value());
    EXPECT_EQ(*test_->last_error, "HTTP 500");
    EXPECT_EQ(var(test_, "ERROR"), "HTTP 500");
    EXPECT_EQ(var(test_, "BAD"), "1");
    EXPECT_EQ(var_get(action_->vars, "SUCCESS"), "0");
    expect_xt_cleared();
}

// A save of the store while a notification waits for a slow mail server
// must still find the action's parameters: the run works on a copy.
TEST_F(EmailActionTest, SaveDuringASlowNotificationKeepsTheActionsParameters) {
    auto transcript = std::make_shared<smtp_transcript>();
    auto inner = smtp_responder(transcript);
    // Atomic because the server's handler polls it while the test body sets it.
    std::atomic<bool> saved{false};
    loopback_server server([&](int fd) {
        // Hold the greeting until the store was saved meanwhile.
        for (int i = 0; i < 500 && !saved; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        inner(fd);
    });
    var_set(action_->vars, "PORT", std::to_string(server.port()));

    // Runs on a second thread because the call does not return until the mail dialogue is over,
    // and the save has to happen during it.
    std::thread failing([&] { result(test_, false, kTen); });
    while (server.accepted() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    bool ok = tst_save();
    // Set even if the save failed, to let the handler go on. The result is asserted only after the
    // join, since leaving the test with a running thread object would end the program.
    saved = true;
    failing.join();
    server.wait();
    ASSERT_TRUE(ok);

    std::string text = slurp(home_ + "/trevalo.dat");
    for (const char* line : {"HOST=127.0.0.1\n", "FROM=monitor@example.test\n", "TO=ops@example.test\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " missing from\n" << text;
    // The parameters must also be intact in memory after the run, not only in the saved file.
    EXPECT_EQ(var_get(action_->vars, "TO"), "ops@example.test");
    expect_xt_cleared();
}

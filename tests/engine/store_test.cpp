// Loading and saving the test store.
#include "store_fixture.h"

#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <set>
#include <thread>

namespace {

// Two tests that the headers under test may depend on.
const char* const PEERS = "%3\tRAW\t-1\t300\n%7\tRAW\t-1\t300\n%4\tRAW\t-1\t300\n";

TEST_F(StoreTest, HeaderFieldsLoadAsTheyShould) {
    struct {
        const char* header;
        bool enabled;
        int interval;
        int hour, minute, wday;
        std::vector<int> depends;
        int gateway, order;
    } cases[] = {
        {"%1\tHTTP\t-1\t300\tNone\t2", true, 300, 0, 0, 0, {}, 0, 2},
        {"%1\tHTTP\t0\t300", false, 300, 0, 0, 0, {}, 0, 0},
        {"%1\tHTTP\t1\t300", true, 300, 0, 0, 0, {}, 0, 0},
        {"%1\tHTTP\t-1\t30\tNone\t0", false, 30, 0, 0, 0, {}, 0, 0},
        {"%1\tHTTP\t-1\t60\tNone\t0", true, 60, 0, 0, 0, {}, 0, 0},
        {"%1\tHTTP\t0\t60\tNone\t0", false, 60, 0, 0, 0, {}, 0, 0},
        {"%1\tHTTP\t-1\t30m", true, -1, 0, 30, 0, {}, 0, 0},
        {"%1\tHTTP\t-1\t9h30m", true, -1, 9, 30, 0, {}, 0, 0},
        {"%1\tHTTP\t-1\t1d9h0m", true, -1, 9, 0, 1, {}, 0, 0},
        {"%1\tHTTP\t-1\t300\tG\t0", true, 300, 0, 0, 0, {}, 1, 0},
        {"%1\tHTTP\t-1\t300\t4,4\t0", true, 300, 0, 0, 0, {4}, 0, 0},
        {"%1\tHTTP\t-1\t300\t7,3,G\t5", true, 300, 0, 0, 0, {7, 3}, 1, 5},
        {"%1\tHTTP\t-1\t300\t7,99\t0", true, 300, 0, 0, 0, {7}, 0, 0},
        {"%1\t\tHTTP\t\t-1\t300\r", true, 300, 0, 0, 0, {}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        ASSERT_TRUE(load_text(std::string(c.header) + "\n" + PEERS));
        test_rec* t = tst_find(1);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->type, 5);
        EXPECT_EQ(t->enabled(), c.enabled);
        EXPECT_EQ(t->interval, c.interval);
        EXPECT_EQ(t->schedule.tm_hour, c.hour);
        EXPECT_EQ(t->schedule.tm_min, c.minute);
        EXPECT_EQ(t->schedule.tm_wday, c.wday);
        EXPECT_EQ(t->depends, c.depends);
        EXPECT_EQ(t->gateway, c.gateway);
        EXPECT_EQ(t->order, c.order);
        EXPECT_EQ(t->status, TST_IDLE);
        EXPECT_EQ(t->log_enabled, 1);
    }
}

TEST_F(StoreTest, HeaderFieldsAreWrittenBackInTheirForm) {
    ASSERT_TRUE(load_text(std::string("%1\tHTTP\t-1\t9h30m\t7,3,G\t5\n%2\tPING\t1\t300\n%5\tDISK\t0\t30\tG\t0\n"
                                      "%6\tRAW\t-1\t60\t3,99\t0\n") + PEERS));
    std::string text = save_text();
    EXPECT_NE(text.find("%1\tHTTP\t-1\t9h30m\t7,3,G\t5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("%2\tPING\t-1\t300\tNone\t0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("%5\tDISK\t0\t30\tG\t0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("%6\tRAW\t-1\t60\t3\t0\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST_F(StoreTest, DependencyOnADeletedTestVanishesAtTheNextSave) {
    ASSERT_TRUE(load_text(std::string("%1\tHTTP\t-1\t300\t7,3\t0\n") + PEERS));
    tst_delete(tst_find(7), false);
    std::string text = save_text();
    EXPECT_NE(text.find("%1\tHTTP\t-1\t300\t3\t0\n"), std::string::npos) << text;
    EXPECT_EQ(tst_find(1)->depends, std::vector<int>{3});
}

TEST_F(StoreTest, DamagedLinesAttachOrVanishAsRecordsDictate) {
    ASSERT_TRUE(load_text(
        "A=orphan\n"
        "@EMAIL\t1\t3\t3\t1\n"
        "%1\tHTTP\t-1\t300\tNone\t0\n"
        "DESCRIPTION=first\n"
        "%2\tHTTP\t-1\n"               // three fields: ignored
        "PORT=8080\n"                  // ... so this belongs to test 1
        "%9\tNOSUCH\t-1\t300\tNone\t0\n"  // unknown type: dropped with its lines
        "DESCRIPTION=lost\n"
        "@EMAIL\t1\t3\t3\t1\n"
        "TO=lost@example\n"
        "%4\tPING\t-1\t300\tNone\t0\n"
        "@SOUND\t1\t2\t2\n"            // four fields: ignored
        "HOST=kept\n"                  // ... so this belongs to test 4
        "   # a comment=1\n"
        "no equals sign\n"
        "  COUNT = 9 \t\r\n"));
    EXPECT_EQ(ids(), (std::vector<int>{4, 1}));
    EXPECT_EQ(tst_count(), 2);
    test_rec* t1 = tst_find(1);
    EXPECT_EQ(stored(t1->vars), "DESCRIPTION=first;PORT=8080;");
    EXPECT_EQ(t1->actions, nullptr);
    test_rec* t4 = tst_find(4);
    EXPECT_EQ(t4->actions, nullptr);
    EXPECT_EQ(stored(t4->vars), "COUNT = 9;HOST=kept;");
    // The dropped record's id is still taken.
    test_rec* fresh = tst_new(7);
    EXPECT_EQ(fresh->id, 10);
}

TEST_F(StoreTest, ActionFieldsLoadAndSaveInTheirForm) {
    struct {
        const char* line;
        int action, enabled, after, repeat_every, repeat, notify;
        const char* written;
    } cases[] = {
        {"@EMAIL\t1\t0\t0\t0", 2, 1, 3, 3, 0, 0, "@EMAIL\t1\t3\t-3\t0\n"},
        {"@EMAIL\t1\t3\t-3\t1", 2, 1, 3, 3, 0, 1, "@EMAIL\t1\t3\t-3\t1\n"},
        {"@SOUND\t0\t5\t4\t-1", 1, 0, 5, 4, 1, 1, "@SOUND\t0\t5\t4\t1\n"},
        {"@EXEC\tyes\t2\t-7\t0", 3, 1, 2, 7, 0, 0, "@EXEC\t1\t2\t-7\t0\n"},
        {"@BEEP\t1\t2\t2\t1", -1, 1, 2, 2, 1, 1, "@UNKNOWN\t1\t2\t2\t1\n"},
        {"@TOFRONT\t1\t1\t-2147483648\t0", 0, 1, 1, 2147483647, 0, 0, "@TOFRONT\t1\t1\t-2147483647\t0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_TRUE(load_text(std::string("%1\tRAW\t-1\t300\tNone\t0\n") + c.line + "\nPRIORITY=2\n"));
        const action_rec* a = tst_find(1)->actions;
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->action, c.action);
        EXPECT_EQ(a->enabled, c.enabled);
        EXPECT_EQ(a->after, c.after);
        EXPECT_EQ(a->repeat_every, c.repeat_every);
        EXPECT_EQ(a->repeat, c.repeat);
        EXPECT_EQ(a->notify_success, c.notify);
        EXPECT_EQ(var_get(a->vars, "PRIORITY"), "2");
        EXPECT_EQ(save_text(), std::string("%1\tRAW\t-1\t300\tNone\t0\n") + c.written + "PRIORITY=2\n");
    }
}

TEST_F(StoreTest, ValueWithControlCharactersSurvivesARoundTrip) {
    test_rec* t = tst_new(0);
    const int id = t->id;
    const std::string value = "a\rb\nc\td\\e\\n";
    var_set(t->vars, "DESCRIPTION", value, 1);
    var_set(t->vars, "LOOKFOR", "x=y", 1);
    std::string text = save_text();
    EXPECT_NE(text.find("DESCRIPTION=a\\rb\\nc\\td\\\\e\\\\n\n"), std::string::npos) << text;
    reload();
    test_rec* back = tst_find(id);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(var_get(back->vars, "DESCRIPTION"), value);
    EXPECT_EQ(var_get(back->vars, "LOOKFOR"), "x=y");
}

TEST_F(StoreTest, LongValuesAreCutTo1023CharactersBeforeEncoding) {
    test_rec* t = tst_new(0);
    const int id = t->id;
    var_set(t->vars, "QUERY", std::string(1022, 'q') + "\r\n", 1);
    reload();
    EXPECT_EQ(var_get(tst_find(id)->vars, "QUERY"), std::string(1022, 'q') + "\r");
}

// The user's script is one escaped line, however many lines and characters
// it has, and comes back exactly; saved again, the file is the same.
TEST_F(StoreTest, CustomScriptIsOneLineAndRoundTripsExactly) {
    test_rec* t = tst_new(TST_CUSTOM_SCRIPT);
    ASSERT_NE(t, nullptr);
    const int id = t->id;
    std::string script = "# mine\r\nIF CONNECT(%HOST%,%PORT%) THEN\n\tSEND(\"PING\\r\\n\")\nENDIF\n";
    while (script.size() < 20000) script += "SET(X,\"a=b \\n %Y% \\\\\")\n";
    var_set(t->vars, "SCRIPT", script, 1);
    var_set(t->vars, "HOST", "::1", 1);
    const std::string first = save_text();
    EXPECT_NE(first.find("%" + std::to_string(id) + "\tSCRIPT\t"), std::string::npos) << "its own type key";
    size_t at = first.find("\nSCRIPT=");
    ASSERT_NE(at, std::string::npos);
    size_t end = first.find('\n', at + 1);
    EXPECT_GT(end - at, script.size()) << "the whole script on one line";
    reload();
    test_rec* back = tst_find(id);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->type, TST_CUSTOM_SCRIPT);
    EXPECT_EQ(back->script_kind, TST_CUSTOM_SCRIPT);
    EXPECT_EQ(var_get(back->vars, "SCRIPT"), script);
    reload();  // a load reverses the order of the lines: two restore it
    EXPECT_EQ(save_text(), first);
}

// Up to 65,535 characters of script are kept; any other value, a SCRIPT
// parameter of another test type or of an action included, keeps 1,023 as
// before.
TEST_F(StoreTest, OnlyTheScriptOfACustomScriptTestMayBeLong) {
    const std::string huge(70000, 's');
    load_text("%1\tSCRIPT\t-1\t300\tNone\t0\nSCRIPT=" + huge + "\nQUERY=" + huge +
              "\n@EXEC\t1\t3\t-3\t0\nSCRIPT=" + huge + "\n%2\tRAW\t-1\t300\tNone\t0\nSCRIPT=" + huge + "\n");
    ASSERT_NE(tst_find(1), nullptr);
    ASSERT_NE(tst_find(2), nullptr);
    EXPECT_EQ(var_get(tst_find(1)->vars, "SCRIPT"), std::string(65535, 's'));
    EXPECT_EQ(var_get(tst_find(1)->vars, "QUERY"), std::string(1023, 's'));
    ASSERT_NE(tst_find(1)->actions, nullptr);
    EXPECT_EQ(var_get(tst_find(1)->actions->vars, "SCRIPT"), std::string(1023, 's'));
    EXPECT_EQ(var_get(tst_find(2)->vars, "SCRIPT"), std::string(1023, 's'));
    const std::string text = save_text();
    EXPECT_NE(text.find("\nSCRIPT=" + std::string(65535, 's') + "\n"), std::string::npos);
    reload();
    reload();
    EXPECT_EQ(save_text(), text);
}

TEST_F(StoreTest, DefaultsAreNeverWrittenAndComeBackAtLoad) {
    test_rec* t = tst_new(8);  // POP
    var_set(t->vars, "DESCRIPTION", "mail");
    var_set(t->vars, "PORT", "110");  // its default: stays a default
    var_set(t->vars, "HOST", "127.0.0.1");
    std::string text = save_text();
    EXPECT_EQ(text, "%1\tPOP\t-1\t300\tNone\t0\nHOST=127.0.0.1\nDESCRIPTION=mail\n");
    store_reset_for_tests();
    ASSERT_TRUE(tst_load());
    test_rec* back = tst_find(1);
    EXPECT_EQ(var_get(back->vars, "PORT"), "110");
    EXPECT_EQ(var_get(back->vars, "CLOSEMSG"), "quit\r\n");
    EXPECT_EQ(var_get(back->vars, "LINECOUNT"), "0");  // inherited from RAW
    EXPECT_TRUE(var_find(back->vars, "PORT")->default_flag);
    // A stored value equal to the default stays a default after loading.
    ASSERT_TRUE(load_text("%1\tPOP\t-1\t300\tNone\t0\nPORT=110\n"));
    EXPECT_EQ(save_text(), "%1\tPOP\t-1\t300\tNone\t0\n");
}

// The list comes back reversed by a load, as it always did; a test's own
// actions and dependencies keep the order the user gave them, however many
// saves and loads come between (they once reversed at every load, and the
// actions then fired in alternating order).
TEST_F(StoreTest, ALoadReversesTheListButKeepsTheOrderOfActionsAndDependencies) {
    for (int i = 0; i < 3; ++i) tst_new(0);
    test_rec* first = tst_find(1);
    for (int kind : {2, 0, 3}) {
        auto* a = new action_rec;
        a->action = kind;
        a->after = 3;
        a->repeat_every = 3;
        action_rec** tail = &first->actions;
        while (*tail) tail = &(*tail)->next;
        *tail = a;
    }
    {
        mutex_guard guard(mutex_tvtests, 1000, __FILE__, __LINE__);
        ASSERT_TRUE(guard);
        first->depends = {3, 2};
    }
    auto action_kinds = [](const test_rec* t) {
        std::vector<int> kinds;
        for (const action_rec* a = t->actions; a; a = a->next) kinds.push_back(a->action);
        return kinds;
    };
    EXPECT_EQ(ids(), (std::vector<int>{3, 2, 1}));
    for (const std::vector<int>& list : {std::vector<int>{1, 2, 3}, std::vector<int>{3, 2, 1}}) {
        reload();
        EXPECT_EQ(ids(), list);
        EXPECT_EQ(action_kinds(tst_find(1)), (std::vector<int>{2, 0, 3}));
        mutex_guard guard(mutex_tvtests, 1000, __FILE__, __LINE__);
        ASSERT_TRUE(guard);
        EXPECT_EQ(tst_find(1)->depends, (std::vector<int>{3, 2}));
    }
}

TEST_F(StoreTest, CrLfStoreLoadsLikeAnLfStore) {
    std::string lf = std::string("%1\tHTTP\t-1\t9h30m\t3\t0\nDESCRIPTION=web\\tserver\n@EMAIL\t1\t3\t3\t1\nTO=a@b\n") + PEERS;
    std::string crlf;
    for (char c : lf) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    ASSERT_TRUE(load_text(lf));
    std::string expected = fingerprint(tst_find(1));
    std::string saved = save_text();
    ASSERT_TRUE(load_text(crlf));
    EXPECT_EQ(fingerprint(tst_find(1)), expected);
    EXPECT_EQ(tst_find(1)->schedule_text, "9h30m");
    EXPECT_EQ(save_text(), saved);
}

TEST_F(StoreTest, NoiseAndOverlongLinesAreSkippedWithoutInventingRecords) {
    std::mt19937 rng(7);
    std::string noise;
    for (int i = 0; i < 3000; ++i) noise += static_cast<char>(rng() & 0xff);
    // A line's rest past its 4095th character must not count as a line,
    // even when it looks like a header.
    std::string overlong = "DESCRIPTION=" + std::string(4095 - 12, 'x') + "%99\tHTTP\t-1\t300\tNone\t0";
    // A line of blanks and CRs in a record says nothing (it once read
    // past the end of the line).
    std::string text = noise + "\n%1\tHTTP\t-1\t300\tNone\t0\n\t\r\r\r\n \r\n" + overlong + "\nHOST=h\n" +
                       std::string(10000, '%') + "\n" + std::string("HOST=a\0b", 8) + "\n" + noise.substr(0, 500) +
                       "\n%2\tRAW\t-1\t300\tNone\t0\nPORT=9\n";
    load_text(text);
    ASSERT_NE(tst_find(1), nullptr);
    ASSERT_NE(tst_find(2), nullptr);
    EXPECT_EQ(tst_find(99), nullptr);
    // Kept as long as a save would write it back.
    EXPECT_EQ(var_get(tst_find(1)->vars, "DESCRIPTION"), std::string(1023, 'x'));
    EXPECT_EQ(var_get(tst_find(2)->vars, "PORT"), "9");
    EXPECT_FALSE(tst_loading());
}

TEST_F(StoreTest, DamagedStoreKeepsEveryRecordThatIsStillWhole) {
    for (int i = 0; i < 12; ++i) {
        test_rec* t = tst_new(i % 2 ? 5 : 7);
        var_set(t->vars, "DESCRIPTION", "test number " + std::to_string(t->id));
        var_set(t->vars, "HOST", "host" + std::to_string(t->id));
        auto* a = new action_rec;
        a->action = 2;
        a->after = 3;
        a->repeat_every = 3;
        var_set(a->vars, "TO", "ops" + std::to_string(t->id) + "@example");
        t->actions = a;
    }
    std::string good = save_text();
    ASSERT_TRUE(load_text(good));
    std::vector<std::string> whole;
    for (test_rec* t = tst_next(nullptr); t; t = tst_next(t)) whole.push_back(fingerprint(t));

    auto record_start = [&good](int id) { return good.find("%" + std::to_string(id) + "\t"); };
    std::string damaged = good;
    // Test 11: its key turned to noise. Test 8: a NUL inside its description.
    // Test 5: a byte of its action's address flipped. Test 1 (the last
    // record): cut off in the middle of its header.
    damaged[record_start(11) + 4] ^= 0x55;
    damaged[damaged.find("test number 8")] = '\0';
    damaged[damaged.find("ops5@") + 1] ^= 0x01;
    damaged.resize(record_start(1) + 4);
    load_text(damaged);

    std::vector<int> expect_ids = {2, 3, 4, 5, 6, 7, 8, 9, 10, 12};
    EXPECT_EQ(ids(), expect_ids);
    for (const std::string& fp : whole) {
        int id = std::stoi(fp);
        if (id == 1 || id == 11 || id == 8 || id == 5) continue;
        EXPECT_EQ(fingerprint(tst_find(id)), fp);
    }
    EXPECT_EQ(var_get(tst_find(8)->vars, "HOST"), "host8");
    EXPECT_EQ(var_get(tst_find(5)->actions->vars, "TO"), "oqs5@example");
}

TEST_F(StoreTest, SaveLeavesTheOldStoreWhenTheTemporaryFileCannotBeWritten) {
    tst_new(0);
    std::string before = save_text();
    tst_new(7);
    std::filesystem::create_directory(home_ + "/trevalo.tmp");
    std::string err;
    EXPECT_FALSE(tst_save(&err));
    EXPECT_EQ(read_file(dat()), before);
    EXPECT_NE(err.find("Could not write trevalo.tmp"), std::string::npos) << err;
    EXPECT_TRUE(screen_.messages().empty());  // the caller decides how to show it
}

TEST_F(StoreTest, SaveOfAnUnchangedStoreLeavesTheFileAlone) {
    tst_new(0);
    ASSERT_TRUE(tst_save(nullptr));
    struct stat first;
    ASSERT_EQ(stat(dat().c_str(), &first), 0);
    // A save rewrites through trevalo.tmp and a rename, which gives the
    // store a new inode; an unchanged store keeps its own.
    ASSERT_TRUE(tst_save(nullptr));
    struct stat again;
    ASSERT_EQ(stat(dat().c_str(), &again), 0);
    EXPECT_EQ(again.st_ino, first.st_ino);
    EXPECT_FALSE(std::filesystem::exists(home_ + "/trevalo.tmp"));

    tst_new(7);
    ASSERT_TRUE(tst_save(nullptr));
    struct stat changed;
    ASSERT_EQ(stat(dat().c_str(), &changed), 0);
    EXPECT_NE(changed.st_ino, first.st_ino);
    EXPECT_NE(read_file(dat()).find("PING"), std::string::npos);
}

// Saves come from several threads (the engine after a dialog's OK, a dialog
// inside the engine's tests, the exit). Overlapping saves all wrote
// trevalo.tmp: one renamed it away under another, which then failed.
TEST_F(StoreTest, SavesFromSeveralThreadsAtOnceAllSucceedAndKeepTheWholeList) {
    tst_new(0);
    std::atomic<int> failures{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> savers;
    for (int i = 0; i < 4; ++i) {
        savers.emplace_back([&] {
            while (!go) std::this_thread::yield();
            for (int n = 0; n < 100; ++n) {
                std::string err;
                if (!tst_save(&err)) ++failures;
            }
        });
    }
    go = true;
    for (int n = 0; n < 50; ++n) {
        tst_new(0);
        std::this_thread::yield();
    }
    for (std::thread& t : savers) t.join();
    EXPECT_EQ(failures.load(), 0);
    // A save after the last change that changes nothing: the file already
    // holds the whole list.
    ASSERT_TRUE(tst_save(nullptr));
    std::string text = read_file(dat());
    EXPECT_NE(text.find("%51\t"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(home_ + "/trevalo.tmp"));
}

TEST_F(StoreTest, FailedRenameReportsASaveErrorAndKeepsTheTemporaryFile) {
    tst_new(0);
    std::filesystem::create_directories(dat() + "/occupied");
    std::string err;
    EXPECT_FALSE(tst_save(&err));
    EXPECT_EQ(err, "Could not rename trevalo.tmp to trevalo.dat");
    EXPECT_EQ(read_file(home_ + "/trevalo.tmp"), "%1\tRAW\t-1\t300\tNone\t0\n");
}

TEST_F(StoreTest, PasswordIsStoredProtectedUnderAPrivateKeyWithTheSettings) {
    test_rec* t = tst_new(2);
    const std::string pass = "s3cr=t\\with\ttab";
    var_set(t->vars, "POPPASS", pass, 1);
    var_set(t->vars, "POPUSER", "bob");
    std::string text = save_text();
    EXPECT_EQ(text.find("s3cr"), std::string::npos) << text;
    EXPECT_NE(text.find("POPPASS={trvl-sb1}"), std::string::npos) << text;
    struct stat st;
    ASSERT_EQ(stat((conf_ + "/trevalo.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(home_ + "/trevalo.key"));

    reload();
    EXPECT_EQ(var_get(tst_find(1)->vars, "POPPASS"), pass);
    EXPECT_EQ(var_get(tst_find(1)->vars, "POPUSER"), "bob");
    // Two saves protect the same value differently (fresh nonce).
    EXPECT_NE(save_text(), text);
}

TEST_F(StoreTest, PlainPasswordIsAcceptedAndProtectedAtTheNextSave) {
    ASSERT_TRUE(load_text("%1\tEMAILLOOP\t-1\t300\tNone\t0\nPOPPASS=pl\\\\ain\n"));
    EXPECT_EQ(var_get(tst_find(1)->vars, "POPPASS"), "pl\\ain");
    std::string text = save_text();
    EXPECT_EQ(text.find("POPPASS=pl"), std::string::npos);
    EXPECT_NE(text.find("POPPASS={trvl-sb1}"), std::string::npos);
    reload();
    EXPECT_EQ(var_get(tst_find(1)->vars, "POPPASS"), "pl\\ain");
}

TEST_F(StoreTest, PasswordUnderALostKeyLoadsEmptyAndKeepsTheTest) {
    test_rec* t = tst_new(2);
    var_set(t->vars, "POPPASS", "secret");
    var_set(t->vars, "POPHOST", "127.0.0.1");
    ASSERT_TRUE(tst_save());
    std::string stored_text = read_file(dat());
    std::filesystem::remove(conf_ + "/trevalo.key");
    store_reset_for_tests();
    ASSERT_TRUE(tst_load());
    ASSERT_NE(tst_find(1), nullptr);
    EXPECT_EQ(var_get(tst_find(1)->vars, "POPPASS"), "");
    EXPECT_EQ(var_get(tst_find(1)->vars, "POPHOST"), "127.0.0.1");
    // A damaged protected text loads empty as well, whatever the key.
    std::string broken = stored_text;
    broken.insert(broken.find("{trvl-sb1}") + 10, "!!");
    ASSERT_TRUE(load_text(broken));
    EXPECT_EQ(var_get(tst_find(1)->vars, "POPPASS"), "");
}

TEST_F(StoreTest, MissingStoreLoadsNothingAndEndsLoading) {
    EXPECT_TRUE(tst_loading());
    EXPECT_FALSE(tst_load());
    EXPECT_FALSE(tst_loading());
    EXPECT_EQ(tst_count(), 0);
}

int published = 0;
int loaded_calls = 0;

TEST_F(StoreTest, LoadAddsUnselectedRowsThenSortsAndCallsItsHooks) {
    published = loaded_calls = 0;
    write_file(dat(), "%1\tRAW\t-1\t300\tNone\t0\nDESCRIPTION=one\nHOST=h\nPORT=7\n%2\tPING\t0\t300\tNone\t0\n");
    tst_set_load_hooks([](test_rec*) { ++published; }, [] { ++loaded_calls; });
    ASSERT_TRUE(tst_load());
    EXPECT_EQ(published, 2);
    EXPECT_EQ(loaded_calls, 1);
    EXPECT_EQ(screen_.update_depth(), 0);
    EXPECT_EQ(screen_.sort_count(), 1);
    auto rows = screen_.rows();
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& r : rows) EXPECT_FALSE(r.selected);
    const memory_screen::row r1 = screen_.row_at(tst_find(1)->row);
    EXPECT_EQ(r1.texts, (row_texts{"one", "Raw TCP/IP", "", "Never", "0", "0", "h:7", ""}));
    EXPECT_TRUE(r1.checked);
    EXPECT_EQ(r1.test_id, 1);
    EXPECT_FALSE(screen_.row_at(tst_find(2)->row).checked);
    EXPECT_EQ(tst_find_row(tst_find(2)->row), tst_find(2));
}

}  // namespace

// Ids name log files and summary records: a repeated, zero or negative id
// must not load as a second test sharing them, and the largest id must not
// make the next new id overflow.
TEST_F(StoreTest, RepeatedOrNonPositiveIdsGetFreshIdsAndNewIdsNeverOverflow) {
    ASSERT_TRUE(load_text(
        "%3\tHTTP\t-1\t300\tNone\t0\nDESCRIPTION=first three\n"
        "%3\tHTTP\t-1\t300\tNone\t0\nDESCRIPTION=second three\n"
        "%0\tHTTP\t-1\t300\tNone\t0\nDESCRIPTION=zero\n"
        "%-2\tHTTP\t-1\t300\tNone\t0\nDESCRIPTION=negative\n"
        "%2147483647\tHTTP\t-1\t300\tNone\t0\nDESCRIPTION=largest\n"));
    EXPECT_EQ(tst_count(), 5);
    std::set<int> seen;
    for (test_rec* t = tst_next(nullptr); t; t = tst_next(t)) {
        EXPECT_GT(t->id, 0) << var_get(t->vars, "DESCRIPTION");
        EXPECT_TRUE(seen.insert(t->id).second) << t->id;
        EXPECT_EQ(tst_find(t->id), t);
    }
    EXPECT_EQ(var_get(tst_find(3)->vars, "DESCRIPTION"), "first three");  // the first keeps its id
    EXPECT_EQ(var_get(tst_find(2147483647)->vars, "DESCRIPTION"), "largest");

    test_rec* fresh = tst_new(7);
    ASSERT_NE(fresh, nullptr);
    EXPECT_GT(fresh->id, 0);
    EXPECT_FALSE(seen.count(fresh->id));
    EXPECT_EQ(tst_find(fresh->id), fresh);
}

// Each of these once changed a test on its way through the file: a schedule
// with a CR before its letter came back as interval 1, and parameters that
// begin like a header or an action line came back as a new test or action
// (an EXEC action the user never configured).
TEST_F(StoreTest, WhatLoadsSavesAndLoadsBackTheSame) {
    const char* stores[] = {
        "%3\tRAW\t-1\t30\rm\tNone\t0\nPORT=21\n",
        "%3\tRAW\t-1\tx9h 30m5D\tNone\t0\n",
        "%4\tHTTP\t-1\t300\tNone\t0\n  %NOTE=look here\n  @EXEC\t1\t1\t1\t1=x\n",
        "%5\tHTTP\t-1\t300\tNone\t0\nQUERY=a\\qb\\\\c\\n\n",
    };
    for (const char* text : stores) {
        SCOPED_TRACE(text);
        // A load reverses the order of the lines: two round trips restore it.
        ASSERT_TRUE(load_text(text));
        std::string first = save_text();
        reload();
        reload();
        EXPECT_EQ(save_text(), first);
        for (test_rec* t = tst_next(nullptr); t; t = tst_next(t)) EXPECT_EQ(t->actions, nullptr);
        EXPECT_EQ(tst_count(), 1);
        store_reset_for_tests();
    }
}

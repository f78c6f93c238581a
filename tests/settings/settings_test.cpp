/*
 * Tests the settings layer through its free functions, which share one table of keys and values
 * for the whole process and one path to the settings file. A typical test writes a file as raw
 * bytes, loads it, reads or changes keys, saves, and compares the text on disk. The fixture points
 * the path at a temporary folder and puts table and path back afterwards, so that no test inherits
 * the state of another. Tests outside the fixture reset the table themselves. Environment
 * variables that decide folders are replaced only for the length of a scope.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they lie on disk, so that a test can look for a stray carriage
// return. A file that cannot be opened reads as empty text.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const std::string& path, const std::string& text) {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the next call reads it.
    std::ofstream(path, std::ios::binary) << text;
}

// The file a fresh table saves, after HOMEDIR was set to home.
std::string default_file(const std::string& home) {
    return "HOMEDIR=" + home + "\n"
           "EMAIL=operator@example.com\nFROM=trevalo@example.net\n"
           "DISABLEALLFROM=0000\nDISABLEALLTO=0000\nSOUNDON=1\nREPORTPERIOD=7\nTIMEOUT=30\n"
           "MAXTESTS=10\nDELAYSTART=1\nDATEFORMAT=%#c\nFAILRECORDCNT=5\nREPORTINTERVAL=1\n"
           "REPORTTIME=0000\nPORT=25\nKEEPSTATS=65\nSORTBY=0\nSORTDIR=-1\nALWAYSONTOP=0\n"
           "HIGHLIGHTPERIOD=24\nREQPASSDEPENDS=0\nTESTLOGCOUNT=5\nREPORTATDAY=0\n"
           "GWDEPENDHOST=127.0.0.1\n";
}

// Sets or clears an environment variable for one test.
class scoped_env {
public:
    // Copies the old value before changing anything, since the pointer from getenv may not outlive
    // the setenv. A null value means that the variable is to be absent during the scope.
    scoped_env(const char* name, const char* value) : name_(name) {
        const char* old = getenv(name);
        if (old) old_ = old;
        // Kept apart from the text because a variable set to an empty value and an absent one both
        // leave old_ empty, yet must be restored differently.
        had_ = old != nullptr;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~scoped_env() {
        if (had_) setenv(name_.c_str(), old_.c_str(), 1);
        else unsetenv(name_.c_str());
    }
private:
    std::string name_, old_;
    bool had_ = false;
};

// Points the settings at mon.ini in a fresh temporary folder, as "-conf=" would.
class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X characters, so this must be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/trevalo-cfg-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        conf_ = dir_ + "/mon.ini";
        cfg_set_conf_path(conf_);
    }
    void TearDown() override {
        // Path and table outlive the fixture object, so both are put back before the folder goes
        // away.
        cfg_set_conf_path("");
        cfg_reset();
        fs::remove_all(dir_);
    }
    std::string dir_, conf_;
};

// The lines mix the forms a reader must accept or pass over: CR LF and LF ends, an unknown key, a
// line with no equals sign, a key given twice and a last line with no line end. The later EMAIL
// wins, and only the first equals sign splits a line, so DATEFORMAT keeps its second one and its
// trailing blank.
TEST_F(Settings, FileLinesSetKeysRegardlessOfCaseWithValuesVerbatim) {
    write_text(conf_,
               "maxtests=4\r\n"
               "TIMEOUT =99\n"
               "SERVER=\n"
               "EMAIL=first@example.com\n"
               "a line without an equals sign\n"
               "NOSUCHKEY=1\n"
               "Email=second@example.com\r\n"
               "DATEFORMAT=%d = %m \n"
               "PORT=2525");
    ASSERT_TRUE(cfg_load("trevalo.ini"));
    EXPECT_EQ(cfg_get("MAXTESTS"), "4");
    EXPECT_EQ(cfg_get_int("maxtests"), 4);
    EXPECT_EQ(cfg_get("TIMEOUT"), "30");  // "TIMEOUT " names no key
    // An empty value in the file still counts as set. That is why the save below writes "SERVER="
    // but leaves out REPORTLAST, which was never given.
    EXPECT_TRUE(cfg_is_set("SERVER"));
    EXPECT_EQ(cfg_get("SERVER"), "");
    EXPECT_EQ(cfg_get("EMAIL"), "second@example.com");
    EXPECT_EQ(cfg_get("DATEFORMAT"), "%d = %m ");
    EXPECT_EQ(cfg_get("PORT"), "2525");
    EXPECT_FALSE(cfg_is_set("REPORTLAST"));

    ASSERT_TRUE(cfg_save());
    std::string text = read_text(conf_);
    // The save follows the order of the table and not that of the file read: FROM comes from the
    // defaults and stands between two keys that the file gave.
    EXPECT_NE(text.find("EMAIL=second@example.com\nFROM=trevalo@example.net\nSERVER=\n"), std::string::npos);
    EXPECT_NE(text.find("\nMAXTESTS=4\n"), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find("REPORTLAST"), std::string::npos);
}

TEST(SettingsTable, DefaultsHoldBeforeAnyFileIsRead) {
    // Both values are changed first so that the reset has something to undo: one key must return
    // to its default, the other to being unset.
    cfg_set("MAXTESTS", "3");
    cfg_set("SERVER", "mail.example.com");
    cfg_reset();
    EXPECT_EQ(cfg_get("MAXTESTS"), "10");
    EXPECT_EQ(cfg_get("DATEFORMAT"), "%#c");
    EXPECT_EQ(cfg_get("GWDEPENDHOST"), "127.0.0.1");
    EXPECT_FALSE(cfg_is_set("SERVER"));
    // The keys of the file come first in their order; the program's own
    // additions follow them, unset by default.
    EXPECT_EQ(cfg_keys().size(), 43u);
    // Positions 0 to 38 are the 39 keys of the file and 39 to 42 the four additions, which makes
    // the 43 above. A key inserted in the middle shifts these positions.
    EXPECT_STREQ(cfg_keys().front(), "HOMEDIR");
    EXPECT_STREQ(cfg_keys()[38], "GWDEPENDHOST");
    EXPECT_STREQ(cfg_keys()[39], "RUNDEADLINE");
    EXPECT_STREQ(cfg_keys().back(), "CAFILE");
    for (const char* key : {"RUNDEADLINE", "METRICSPORT", "METRICSBIND", "CAFILE"}) EXPECT_FALSE(cfg_is_set(key)) << key;
}

TEST_F(Settings, RoundTripThroughTheFileRestoresEveryValue) {
    ASSERT_TRUE(cfg_load("trevalo.ini"));
    // Each value holds its own key, a blank and an equals sign. PORT is saved as "PORT=PORT
    // value=1" and must split at the first equals sign only; a value stored under the wrong key
    // would show at once.
    for (const char* key : cfg_keys()) cfg_set(key, (std::string(key) + " value=1").c_str());
    ASSERT_TRUE(cfg_save());
    // A null value clears the key, so whatever the next load yields can only have come from the
    // file.
    for (const char* key : cfg_keys()) cfg_set(key, nullptr);
    ASSERT_TRUE(cfg_load("trevalo.ini"));
    for (const char* key : cfg_keys()) EXPECT_EQ(cfg_get(key), std::string(key) + " value=1");
}

TEST_F(Settings, StartupWithoutFileWritesDefaultsAndTheUsersDataFolder) {
    // The option is spelled in capitals on purpose: its name is matched regardless of case, while
    // the path after it is taken as it stands.
    std::string option = "-CONF=" + conf_;
    char arg0[] = "trevalo";
    char* argv[] = {arg0, option.data(), nullptr};
    // Drops the path the fixture has set, so that the one found below must come from the command
    // line.
    cfg_set_conf_path("");
    // Keeps the default home inside the temporary folder; otherwise startup would create a folder
    // in the real data folder of whoever runs the tests.
    scoped_env data("XDG_DATA_HOME", (dir_ + "/data").c_str());
    ASSERT_TRUE(cfg_startup(2, argv));
    EXPECT_EQ(cfg_file_path(), conf_);
    std::string home = dir_ + "/data/trevalo";
    EXPECT_TRUE(fs::is_directory(home));  // made on first use
    ASSERT_TRUE(cfg_save());
    EXPECT_EQ(read_text(conf_), default_file(home));
}

// The home folder holds the store: never the program's folder, which an
// installed program cannot write, unless a store already lies there.
TEST_F(Settings, DefaultHomeFolderFollowsTheUserTheServiceAndAStoreBesideTheProgram) {
    // The link /proc/self/exe leads to the running binary, here the test program itself, so its
    // folder plays the part of the program folder.
    std::string program = fs::canonical("/proc/self/exe").parent_path().string();
    EXPECT_EQ(cfg_program_folder(), program);
    {
        scoped_env data("XDG_DATA_HOME", "/srv/data");
        EXPECT_EQ(cfg_default_home(false), "/srv/data/trevalo");
        // With the flag set the answer is the system folder, even though XDG_DATA_HOME is still
        // set in this scope.
        EXPECT_EQ(cfg_default_home(true), "/var/lib/trevalo");
    }
    {
        scoped_env data("XDG_DATA_HOME", nullptr);
        scoped_env home("HOME", (dir_ + "/user").c_str());
        EXPECT_EQ(cfg_default_home(false), dir_ + "/user/.local/share/trevalo");
    }
    std::string beside = program + "/trevalo.dat";
    // A store that already lies beside the test binary is left alone, since the block would
    // overwrite and then delete it. The checks inside are EXPECT and not ASSERT, so that the
    // remove is reached even when one fails.
    if (!fs::exists(beside)) {
        write_text(beside, "");
        EXPECT_EQ(cfg_default_home(false), program);
        EXPECT_EQ(cfg_default_home(true), program);
        fs::remove(beside);
    }

    // A HOMEDIR in the settings file always wins.
    write_text(conf_, "HOMEDIR=/chosen\n");
    char arg0[] = "trevalo";
    // No option is given here, so startup reads the file at the path set by the fixture.
    char* argv[] = {arg0, nullptr};
    ASSERT_TRUE(cfg_startup(1, argv));
    EXPECT_EQ(cfg_get("HOMEDIR"), "/chosen");
}

// The temporary name is the target's with its last character replaced by an underscore. When the
// target already ends in one, another is appended instead, so "mon.in_" is saved through
// "mon.in__" and the two names never coincide.
TEST_F(Settings, SaveGoesThroughTemporaryNameAndFailureKeepsOldFile) {
    for (std::string name : {"mon.ini", "mon.in_"}) {
        SCOPED_TRACE(name);
        std::string path = dir_ + "/" + name;
        std::string temp = name == "mon.ini" ? dir_ + "/mon.in_" : dir_ + "/mon.in__";
        cfg_set_conf_path(path);
        write_text(path, "MAXTESTS=4\n");
        ASSERT_TRUE(cfg_load("trevalo.ini"));
        cfg_set("MAXTESTS", "7");
        // A folder in the way of the temporary file makes the save fail.
        ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
        EXPECT_FALSE(cfg_save());
        // The exact one-line text proves that nothing was written: a completed save would also
        // have added the defaults.
        EXPECT_EQ(read_text(path), "MAXTESTS=4\n");
        // rmdir succeeds only on an empty folder, so this also shows that the failed save put
        // nothing into it.
        ASSERT_EQ(rmdir(temp.c_str()), 0);
        // A stale temporary file from an interrupted save does not stop it.
        write_text(temp, "stale");
        ASSERT_TRUE(cfg_save());
        EXPECT_NE(read_text(path).find("\nMAXTESTS=7\n"), std::string::npos);
        EXPECT_FALSE(fs::exists(temp));
        fs::remove(path);
    }
}

TEST_F(Settings, ValueCannotAddLinesOrOutgrowTheReader) {
    ASSERT_TRUE(cfg_load("trevalo.ini"));
    // Written as it stands, this value would become two lines and the second would change MAXTESTS
    // on the next load. Only the part before the line break survives.
    cfg_set("SERVER", "mail.example.com\nMAXTESTS=999");
    cfg_set("COM", std::string(2000, 'c').c_str());
    ASSERT_TRUE(cfg_save());
    ASSERT_TRUE(cfg_load("trevalo.ini"));
    EXPECT_EQ(cfg_get("SERVER"), "mail.example.com");
    EXPECT_EQ(cfg_get("MAXTESTS"), "10");
    EXPECT_EQ(cfg_get("COM"), std::string(1023 - 4, 'c'));  // "COM=" and 1019 characters

    // The tail of an over-long line is dropped, not read as a line of its own.
    write_text(conf_, "COM=" + std::string(1019, 'x') + "MAXTESTS=3\nPORT=26\n");
    // "COM=" and 1019 characters fill the limit of 1023 exactly, so "MAXTESTS=3" begins just past
    // it. A reader that went on from there with a new line would take it for a setting; instead
    // the default 10 stays, and PORT on the next real line is read.
    ASSERT_TRUE(cfg_load("trevalo.ini"));
    EXPECT_EQ(cfg_get("COM"), std::string(1019, 'x'));
    EXPECT_EQ(cfg_get("MAXTESTS"), "10");
    EXPECT_EQ(cfg_get("PORT"), "26");
}

// What the reader keeps of a line, a save writes back unchanged: a line at
// the limit stays whole, a longer one keeps its first 1023 characters, and a
// second save changes nothing more.
TEST_F(Settings, LineReadWholeIsWrittenWhole) {
    // The lengths lie on both sides of the limit of 1023 and do not count the line end. A CR LF
    // line of 1023 characters takes 1025 bytes in the file and must still be kept whole.
    for (size_t length : {1021, 1022, 1023, 1024, 1025}) {
        for (const char* end : {"\n", "\r\n"}) {
            SCOPED_TRACE(std::to_string(length) + (end[0] == '\r' ? " CR LF" : " LF"));
            std::string line = "SERVER=";
            // The letters run in a cycle, so a value that lost or gained a character in the middle
            // would differ from the expected one, which a run of one letter could hide.
            for (size_t i = line.size(); i < length; ++i) line += static_cast<char>('a' + i % 26);
            const std::string kept = line.substr(0, std::min<size_t>(length, 1023));
            write_text(conf_, "MAXTESTS=4" + std::string(end) + line + end + "PORT=26" + end);
            ASSERT_TRUE(cfg_load("trevalo.ini"));
            // Skips the seven characters of "SERVER=", which count towards the limit: at most 1016
            // characters of the value remain.
            EXPECT_EQ(cfg_get("SERVER"), kept.substr(7));
            EXPECT_EQ(cfg_get("PORT"), "26");
            ASSERT_TRUE(cfg_save());
            const std::string first = read_text(conf_);
            EXPECT_NE(first.find("\n" + kept + "\n"), std::string::npos);
            ASSERT_TRUE(cfg_load("trevalo.ini"));
            EXPECT_EQ(cfg_get("SERVER"), kept.substr(7));
            ASSERT_TRUE(cfg_save());
            EXPECT_EQ(read_text(conf_), first);
        }
    }
}

TEST_F(Settings, KeysAndIntegersOutsideTheTable) {
    ASSERT_TRUE(cfg_load("trevalo.ini"));
    // The lookup returns the table's own spelling, whatever the case of the name asked for. It
    // wants the whole name: a shortened one or one with a leading blank gives null.
    EXPECT_STREQ(cfg_find_key("maxTests"), "MAXTESTS");
    EXPECT_EQ(cfg_find_key("MAXTEST"), nullptr);
    EXPECT_EQ(cfg_find_key(nullptr), nullptr);
    EXPECT_EQ(cfg_find_key(""), nullptr);
    EXPECT_EQ(cfg_find_key(" MAXTESTS"), nullptr);
    // Every key is found whatever the case of its first letter and the rest.
    for (const char* key : cfg_keys()) {
        std::string lower(key);
        // The parameter is an unsigned char because tolower is defined only for such values and
        // EOF, while a plain char may be negative.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_STREQ(cfg_find_key(lower.c_str()), key);
        // Gives a mixed spelling such as "MAxtests" after "maxtests", so that a lookup that goes
        // by the first letter is tried with both cases of it.
        lower[0] = key[0];
        lower[1] = static_cast<char>(std::toupper(static_cast<unsigned char>(lower[1])));
        EXPECT_STREQ(cfg_find_key(lower.c_str()), key);
    }
    // Setting an unknown key is ignored and adds no entry; the reads that follow give empty text
    // and zero.
    cfg_set("NOSUCHKEY", "1");
    EXPECT_EQ(cfg_get("NOSUCHKEY"), "");
    EXPECT_EQ(cfg_get_int("NOSUCHKEY"), 0);
    EXPECT_EQ(cfg_get_int("SERVER"), 0);  // unset
    struct Case {
        const char* text;
        int value;
    };
    // Leading blanks are skipped and reading stops at the first character that is no digit. "0975"
    // is read as decimal and not octal, and numbers too large for an int are held at its ends
    // instead of wrapping.
    for (Case c : {Case{"12abc", 12}, Case{"abc", 0}, Case{" -7", -7}, Case{"0975", 975},
                   Case{"99999999999", INT_MAX}, Case{"-99999999999", INT_MIN}, Case{"", 0}}) {
        SCOPED_TRACE(c.text);
        cfg_set("TIMEOUT", c.text);
        EXPECT_EQ(cfg_get_int("TIMEOUT"), c.value);
    }
}

TEST_F(Settings, TimesOfDayAreDecodedOnLoad) {
    struct Case {
        const char* text;
        int hour, minute;
    };
    // The last two digits are the minutes and the rest the hour, with no upper limit on the hour:
    // "123456" gives 1234 and 56. Minutes past 59 lose 60 without a carry, so "0975" is 9:15 and
    // not 10:15.
    for (Case c : {Case{"2230", 22, 30}, Case{"0975", 9, 15}, Case{"0000", 0, 0}, Case{"", 0, 0},
                   Case{"7", 0, 7}, Case{"123456", 1234, 56}}) {
        SCOPED_TRACE(c.text);
        cfg_clock clock = cfg_decode_hhmm(c.text);
        EXPECT_EQ(clock.hour, c.hour);
        EXPECT_EQ(clock.minute, c.minute);
    }
    struct Report {
        const char* interval;
        int wday, mday;
    };
    // The same REPORTATDAY of 3 is read by interval: 0 uses no day, 1 takes it as the weekday 3,
    // and 2 as a day of the month counted from zero, which gives 4. The field not in use stays
    // zero.
    for (Report r : {Report{"0", 0, 0}, Report{"1", 3, 0}, Report{"2", 0, 4}}) {
        SCOPED_TRACE(r.interval);
        write_text(conf_, std::string("DISABLEALLFROM=2230\nDISABLEALLTO=0975\nREPORTTIME=0815\n") +
                              "REPORTATDAY=3\nREPORTINTERVAL=" + r.interval + "\n");
        ASSERT_TRUE(cfg_load("trevalo.ini"));
        cfg_times t = cfg_decoded_times();
        EXPECT_EQ(t.disable_from.hour, 22);
        EXPECT_EQ(t.disable_from.minute, 30);
        EXPECT_EQ(t.disable_to.hour, 9);
        EXPECT_EQ(t.disable_to.minute, 15);
        EXPECT_EQ(t.report.hour, 8);
        EXPECT_EQ(t.report.minute, 15);
        EXPECT_EQ(t.report.wday, r.wday);
        EXPECT_EQ(t.report.mday, r.mday);
    }
    // Changed values count once they are decoded again.
    cfg_set("DISABLEALLFROM", "0130");
    // The decoded times are a stored copy made by the load, so setting the key alone leaves the
    // hour at 22.
    EXPECT_EQ(cfg_decoded_times().disable_from.hour, 22);
    cfg_decode_times();
    EXPECT_EQ(cfg_decoded_times().disable_from.hour, 1);
    // A monthly day past any month, up to the largest number, stays past it.
    for (const char* day : {"30", "2147483646", "2147483647", "99999999999"}) {
        SCOPED_TRACE(day);
        write_text(conf_, std::string("REPORTINTERVAL=2\nREPORTATDAY=") + day + "\n");
        ASSERT_TRUE(cfg_load("trevalo.ini"));
        // The stored day is one more than the setting: 30 gives 31 and 2147483646 gives INT_MAX.
        // For the two larger texts the addition would overflow, so the result is held at INT_MAX.
        int want = std::string(day) == "30" ? 31 : INT_MAX;
        EXPECT_EQ(cfg_decoded_times().report.mday, want);
    }
}

TEST_F(Settings, DateTextFollowsDateFormat) {
    ASSERT_TRUE(cfg_load("trevalo.ini"));
    // The moment is 15 June, 11:46 UTC. No offset from UTC comes near the two weeks needed to
    // leave the month, so the test need not fix a time zone.
    constexpr time32 kMid2004 = 1087300000;  // June 2004, in every time zone
    cfg_set("DATEFORMAT", "%Y-%m");
    EXPECT_EQ(cfg_date_text(kMid2004), "2004-06");
}

TEST_F(Settings, ReadersKeepValidCopiesWhileValuesAreReplaced) {
    ASSERT_TRUE(cfg_load("trevalo.ini"));
    // The two values differ in length as well as in letter, so a read that caught a replacement
    // halfway would match neither.
    const std::string a(300, 'a'), b(5, 'b');
    std::thread writer([&] {
        for (int i = 0; i < 5000; ++i) cfg_set("SERVER", (i % 2 ? a : b).c_str());
    });
    for (int i = 0; i < 5000; ++i) {
        std::string v = cfg_get("SERVER");
        // Empty is allowed because SERVER has no default and the reader may run before the first
        // cfg_set.
        ASSERT_TRUE(v.empty() || v == a || v == b) << v.size();
    }
    writer.join();
}

TEST(SettingsLocation, SystemFolderIsSystemRootElseTheUsersSettingsFolder) {
    {
        // SystemRoot comes before the other variables, and the file then lies directly in that
        // folder, without the "trevalo" subfolder used under a user's settings folder.
        scoped_env root("SystemRoot", "/srv/sysroot");
        EXPECT_EQ(cfg_path("trevalo.ini"), "/srv/sysroot/trevalo.ini");
    }
    // Stays in force to the end of the test, since the rules below apply only while SystemRoot is
    // absent.
    scoped_env root("SystemRoot", nullptr);
    {
        scoped_env xdg("XDG_CONFIG_HOME", "/cfg/home");
        EXPECT_EQ(cfg_path("trevalo.ini"), "/cfg/home/trevalo/trevalo.ini");
    }
    scoped_env home("HOME", "/home/op");
    // The cast gives both list elements one type; a bare nullptr beside a string literal would
    // leave the loop's type undeducible. A relative XDG_CONFIG_HOME is treated as if it were
    // absent.
    for (const char* xdg_value : {static_cast<const char*>(nullptr), "relative/cfg"}) {
        scoped_env xdg("XDG_CONFIG_HOME", xdg_value);
        EXPECT_EQ(cfg_path("trevalo.ini"), "/home/op/.config/trevalo/trevalo.ini");
    }
}

TEST(SettingsLocation, SavingWithoutOptionsCreatesTheUsersSettingsFolder) {
    char pattern[] = "/tmp/trevalo-xdg-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string base = pattern;
    {
        scoped_env root("SystemRoot", nullptr);
        scoped_env xdg("XDG_CONFIG_HOME", base.c_str());
        cfg_set_conf_path("");
        // Loading succeeds although neither the file nor its folder exists yet; the save below
        // creates both.
        ASSERT_TRUE(cfg_load("trevalo.ini"));
        EXPECT_EQ(cfg_file_path(), base + "/trevalo/trevalo.ini");
        cfg_set("MAXTESTS", "3");
        ASSERT_TRUE(cfg_save());
        EXPECT_EQ(cfg_folder(), base + "/trevalo");
        ASSERT_TRUE(cfg_load("trevalo.ini"));
        EXPECT_EQ(cfg_get("MAXTESTS"), "3");
    }
    // This test has no fixture to clean up after it, so MAXTESTS would otherwise stay at 3 for the
    // tests that follow.
    cfg_reset();
    fs::remove_all(base);
}

}  // namespace

// Root's settings are read and written only where nobody else can change
// them: a loose folder, or a settings file others may write, is refused by
// name and left as it is.
TEST_F(Settings, RootNeitherReadsNorWritesSettingsOthersCouldChange) {
    if (geteuid() != 0) GTEST_SKIP() << "the checks are root's";
    const std::string loose = dir_ + "/loose";
    fs::create_directories(loose);
    // The mode is set by a separate chmod because the one given at creation is cut down by the
    // umask, and the messages below quote the exact mode.
    chmod(loose.c_str(), 0777);
    write_text(dir_ + "/open.ini", "HOMEDIR=/elsewhere\n");
    chmod((dir_ + "/open.ini").c_str(), 0646);
    write_text(loose + "/mon.ini", "HOMEDIR=/elsewhere\n");
    struct {
        // The refusal names whatever is too open: in the first case the folder, although the path
        // given is a file inside it, and in the second the file itself.
        std::string conf, refusal;
    } cases[] = {
        {loose + "/mon.ini", loose + ": not trusted: writable by group or others (mode 0777)"},
        {dir_ + "/open.ini", dir_ + "/open.ini: not trusted: writable by group or others (mode 0646)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conf);
        std::string option = "-conf=" + c.conf, refused;
        char arg0[] = "trevalo";
        char* argv[] = {arg0, option.data(), nullptr};
        EXPECT_FALSE(cfg_startup(2, argv, false, &refused));
        EXPECT_EQ(refused, c.refusal);
        // HOMEDIR is empty, so the refused startup neither took the value from the file nor filled
        // in the default home folder.
        EXPECT_EQ(cfg_get("HOMEDIR"), "");
        EXPECT_FALSE(cfg_load("trevalo.ini"));
        EXPECT_EQ(cfg_get("HOMEDIR"), "");
        std::string err;
        EXPECT_FALSE(cfg_save(&err));
        EXPECT_EQ(err, "The settings could not be saved to " + c.conf + ": " + c.refusal);
        EXPECT_EQ(read_text(c.conf), "HOMEDIR=/elsewhere\n");
        std::string temp = c.conf;
        // Builds the name that a save writes first, such as "open.in_" for "open.ini". Its absence
        // shows that the refusal came before anything was created.
        temp.back() = '_';
        EXPECT_FALSE(fs::exists(temp));
    }
}

/*
 * Checks how date_text, time_text, lib_strftime and local_time turn a time32 into text. The
 * fixture sets TZ to UTC before each test and puts the old value back afterwards, so expected
 * strings can be written as literals. The tests cover the # flag, English names under other
 * locales, the fixed layout of time_text and what happens at the size limits.
 */
#include "lib/lib.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Month, day, hour, minute and second are single digits, so padding and its removal by # show in
// each.
constexpr time32 kFri2004 = 1073012645;  // Friday 2004-01-02 03:04:05 UTC
constexpr time32 kWed1980 = 315626584;   // Wednesday 1980-01-02 02:03:04 UTC

// Pins the process time zone to UTC so that local time is predictable.
class TimeText : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = getenv("TZ");
        had_tz_ = tz != nullptr;
        // Copied before setenv, which may invalidate the pointer from getenv.
        if (had_tz_) old_tz_ = tz;
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void TearDown() override {
        if (had_tz_) setenv("TZ", old_tz_.c_str(), 1);
        else unsetenv("TZ");
        // The C library takes up a changed TZ here; without it local time could stay on UTC.
        tzset();
    }
private:
    bool had_tz_ = false;
    std::string old_tz_;
};

TEST_F(TimeText, FormatsFollowTheWindowsRunTimeLibrary) {
    struct Case {
        const char* format;
        const char* expected;
    };
    // With # numbers lose leading zeros (002 becomes 2), while names stay as they are. A lone % at
    // the end is kept.
    const Case cases[] = {
        {"%#c", "Friday, January 02, 2004 03:04:05"},
        {"%#x", "Friday, January 02, 2004"},
        {"%c", "01/02/04 03:04:05"},
        {"%x %X", "01/02/04 03:04:05"},
        {"%#d.%#m.%#y %#H:%#M:%#S %#j", "2.1.4 3:4:5 2"},
        {"%d.%m.%y %H:%M:%S %j", "02.01.04 03:04:05 002"},
        {"%#a %#A %#b %#B %#p", "Fri Friday Jan January AM"},
        {"%Y-%m-%d 100%%", "2004-01-02 100%"},
        {"trailing %", "trailing %"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(date_text(kFri2004, c.format), c.expected);
    }
}

TEST_F(TimeText, DefaultDateTextIsEnglishWhateverTheLocale) {
    const char* old = setlocale(LC_ALL, nullptr);
    // Copied because later setlocale calls may overwrite the returned string.
    std::string saved = old ? old : "C";
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"}) {
        // Locales not installed on the machine are passed over.
        if (!setlocale(LC_ALL, name)) continue;
        SCOPED_TRACE(name);
        EXPECT_EQ(date_text(kFri2004, "%#c"), "Friday, January 02, 2004 03:04:05");
        char buf[27];
        EXPECT_STREQ(time_text(kFri2004, buf), "Fri Jan 02 03:04:05 2004\n");
    }
    setlocale(LC_ALL, saved.c_str());
}

TEST_F(TimeText, LogTimeTextIsTwentyFiveCharactersWithTwoDigitDay) {
    char buf[27];
    EXPECT_STREQ(time_text(kWed1980, buf), "Wed Jan 02 02:03:04 1980\n");
    for (time32 t : {time32{0}, kFri2004, time32{INT32_MAX}, time32{INT32_MIN}, time32{-1}}) {
        SCOPED_TRACE(t);
        // The fill shows that time_text itself writes the zero bytes at 25 and 26.
        memset(buf, 'x', sizeof buf);
        time_text(t, buf);
        EXPECT_EQ(strlen(buf), 25u);
        EXPECT_EQ(buf[24], '\n');
        EXPECT_EQ(buf[26], '\0');
    }
}

TEST_F(TimeText, DateTextStopsAt254Characters) {
    for (size_t len : {size_t{253}, size_t{254}, size_t{255}}) {
        SCOPED_TRACE(len);
        std::string format(len, 'a');
        // At 255 characters the result is empty, not cut to 254.
        std::string expected = len <= 254 ? format : std::string();
        EXPECT_EQ(date_text(kFri2004, format.c_str()), expected);
    }
}

TEST_F(TimeText, StrftimeReportsAnOutputThatDoesNotFit) {
    struct tm tm;
    ASSERT_NE(local_time(kFri2004, &tm), nullptr);
    char buf[8];
    // The fill proves that a failed call still leaves an empty string.
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(lib_strftime(buf, sizeof buf, "%#c", &tm), 0u);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(lib_strftime(buf, sizeof buf, "%#d/%#m", &tm), 3u);
    EXPECT_STREQ(buf, "2/1");
}

}  // namespace

// What a test must be before it is stored, whoever makes it: the values the
// command line and an import give are written as the test dialog writes its
// boxes, and add, set and import accept and refuse the same parameters.
#include "store_fixture.h"

namespace {

using params = std::vector<std::pair<std::string, std::string>>;

constexpr int kRaw = 0, kFtp = 3, kHttp = 5, kEmailLoop = 2, kHttpSpecific = 16;

// A new test of type with params set as the command line sets them, after
// OK's checks: its values, or the refusal.
std::string checked(int type, const params& given, test_edit* edit) {
    if (!tst_edit_prepare_new(type, edit)) return "no such type";
    for (const auto& [name, value] : given) {
        std::string why = tst_edit_set(*edit, name, value);
        if (!why.empty()) return why;
    }
    return tst_edit_check(*edit);
}

// The same test through an import into the empty list: "" or the refusal.
std::string imported(int type, const params& given) {
    test_definition d;
    d.type = tst_type_find(type)->key;
    d.params = given;
    std::vector<int> ids;
    std::string why = tst_import({d}, false, 1000, &ids);
    return why.empty() ? "" : why.substr(why.find(": ") + 2);
}

}  // namespace

TEST_F(StoreTest, ValuesAreWrittenAsTheTestDialogWritesThem) {
    const struct {
        const char* what;
        int type;
        params given, expected;
    } cases[] = {
        {"the page of HTTP (Web) is /", kHttp, {{"HOST", "127.0.0.1"}},
         {{"HOST", "127.0.0.1"}, {"PORT", "80"}, {"QUERY", "/"}}},
        {"a port in the host is the test's port", kHttp, {{"HOST", "[::1]:45503"}},
         {{"HOST", "[::1]"}, {"PORT", "45503"}, {"QUERY", "/"}}},
        {"it wins over the port given", kFtp, {{"PORT", "21"}, {"HOST", "127.0.0.1:2121"}},
         {{"HOST", "127.0.0.1"}, {"PORT", "2121"}}},
        {"a bare IPv6 address has no port", kFtp, {{"HOST", "::1"}}, {{"HOST", "::1"}, {"PORT", "21"}}},
        {"a specific page starts with /", kHttpSpecific, {{"HOST", "h"}, {"QUERY", "health"}}, {{"QUERY", "/health"}}},
        {"an empty specific page is /", kHttpSpecific, {{"HOST", "h"}}, {{"QUERY", "/"}}},
        {"a port may be a service name", kRaw, {{"HOST", "h"}, {"PORT", "HTTP"}}, {{"PORT", "80"}}},
        {"flags are 1 or 0; the last choice of where to look wins", kRaw,
         {{"HOST", "h"}, {"PORT", "7"}, {"USEREGEXP", "yes"}, {"HEADONLY", "1"}, {"LINECOUNT", "5"}},
         {{"USEREGEXP", "1"}, {"HEADONLY", "0"}, {"LINECOUNT", "5"}, {"ONLYWELCOME", "0"}}},
        {"the welcome line outranks a line count", kFtp, {{"HOST", "h"}, {"LINECOUNT", "5"}},
         {{"ONLYWELCOME", "1"}, {"LINECOUNT", "0"}}},
        {"no welcome means no choice of the welcome line", kRaw,
         {{"HOST", "h"}, {"PORT", "7"}, {"NOWELCOME", "1"}, {"ONLYWELCOME", "1"}},
         {{"NOWELCOME", "1"}, {"ONLYWELCOME", "0"}}},
        {"the e-mail loop's empty ports and its hosts' ports", kEmailLoop,
         {{"TO", "a@b"}, {"SMTPHOST", "mail:2525"}, {"POPHOST", "pop"}},
         {{"SMTPHOST", "mail"}, {"SMTPPORT", "2525"}, {"POPHOST", "pop"}, {"POPPORT", "110"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_edit edit;
        ASSERT_EQ(checked(c.type, c.given, &edit), "");
        for (const auto& [name, value] : c.expected) EXPECT_EQ(var_get(edit.vars, name), value) << name;
        // An import ends with the same values.
        store_reset_for_tests();
        ASSERT_EQ(imported(c.type, c.given), "");
        ASSERT_EQ(tst_count(), 1);
        for (const auto& [name, value] : c.expected) EXPECT_EQ(var_get(tst_next(nullptr)->vars, name), value) << name;
    }
}

TEST_F(StoreTest, AddAndImportAcceptAndRefuseTheSameParameters) {
    const struct {
        int type;
        params given;
        const char* refusal;  // empty: accepted
    } cases[] = {
        // A script of the user's own reads any variable it likes.
        {TST_CUSTOM_SCRIPT, {{"SCRIPT", "SUCCESS()"}, {"QUERY", "/health"}, {"HOST", "h"}}, ""},
        {TST_CUSTOM_SCRIPT, {{"SCRIPT", "SUCCESS()"}, {"#NOTE", "x"}}, "bad parameter name \"#NOTE\""},
        {kFtp, {{"HOST", "h"}, {"COLOUR", "red"}}, "unknown parameter COLOUR for a FTP test"},
        {kRaw, {{"HOST", "h"}, {"PORT", "7"}, {"FORMATHTTPQUERY", "1"}}, ""},
        {kFtp, {{"HOST", "h:99999"}}, "bad HOST h:99999"},
        {kFtp, {{"HOST", ":21"}}, "bad HOST :21"},
        {kRaw, {{"HOST", "h"}, {"PORT", "no-such-service"}}, "bad PORT no-such-service"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.back().first + "=" + c.given.back().second);
        test_edit edit;
        const std::string by_add = checked(c.type, c.given, &edit);
        store_reset_for_tests();
        const std::string by_import = imported(c.type, c.given);
        EXPECT_EQ(by_add.substr(0, strlen(c.refusal)), c.refusal) << by_add;
        EXPECT_EQ(by_import.substr(0, strlen(c.refusal)), c.refusal) << by_import;
        EXPECT_EQ(by_add.empty(), by_import.empty());
        EXPECT_EQ(tst_count(), by_import.empty() ? 1 : 0);
    }
}

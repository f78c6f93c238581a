// The test type table, the New menu, the action kinds and the default scripts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/engine_core.h"

namespace {

// Splits at each LF and drops the LF itself, so the result has one piece more than the text has
// LFs. An empty text gives one empty piece, which means callers can use front() and back() without
// checking. "a\n\n" gives "a", "" and "".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t lf = text.find('\n', start);
        out.push_back(text.substr(start, lf == std::string::npos ? std::string::npos : lf - start));
        if (lf == std::string::npos) break;
        // After a final LF, start equals text.size(). substr accepts that position and returns an
        // empty string, so the last piece is added before the loop ends.
        start = lf + 1;
    }
    return out;
}

TEST(TestTypes, TableKeepsItsOrderKindsAndKeys) {
    std::vector<int> ids, kinds;
    for (const test_type& t : tst_types()) {
        ids.push_back(t.id);
        kinds.push_back(t.script_kind);
    }
    // A row's position is not its id: id 2 stands at position 12. The two lists run in parallel,
    // so id 16 at position 10 has kind 5, the same script kind as id 5.
    EXPECT_EQ(ids, (std::vector<int>{0, 1, 3, 4, 5, 6, 8, 9, 11, 15, 16, 10, 2, 12, 7, 17, 13, 14}));
    EXPECT_EQ(kinds, (std::vector<int>{0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 5, 10, 2, 12, 7, 17, 13, 14}));
}

TEST(TestTypes, LookupByKeyIsExactAndSkipsInternalKinds) {
    struct {
        const char* key;
        int id, kind;
        const char* name;
    } cases[] = {
        {"RAW", 0, 0, "Raw TCP/IP"},     {"HTTP", 5, 5, "HTTP (Web)"},     {"HTTPSPEC", 16, 5, "HTTP (Specific Page)"},
        {"CHKPOP", 10, 10, "E-mail check"}, {"EMAILLOOP", 2, 2, "E-mail loop"}, {"PING", 7, 7, "Ping"},
        {"SCRIPT", 17, 17, "Custom script"},
        {"http", -1, -1, nullptr},       {"HTTP ", -1, -1, nullptr},       {"", -1, -1, nullptr},
    };
    for (const auto& c : cases) {
        // Set afresh for each row, so a hit on an earlier row cannot satisfy a later check.
        int kind = -1;
        const char* name = nullptr;
        const char* defaults = nullptr;
        EXPECT_EQ(tst_type_by_key(c.key, &kind, &defaults, &name), c.id) << c.key;
        EXPECT_EQ(kind, c.kind) << c.key;
        if (c.name) EXPECT_STREQ(name, c.name);
        else EXPECT_EQ(name, nullptr) << c.key;
    }
}

TEST(TestTypes, LookupByIdLeavesOutputsAloneForUnknownIds) {
    // Values that no table row holds, so a write made by a failed lookup would show. 18 lies just
    // above the highest id in the table and -1 below the lowest.
    int kind = 77;
    const char* key = "untouched";
    EXPECT_FALSE(tst_type_by_id(18, &kind, &key, nullptr, nullptr));
    EXPECT_FALSE(tst_type_by_id(-1, &kind, &key, nullptr, nullptr));
    EXPECT_EQ(kind, 77);
    EXPECT_STREQ(key, "untouched");
    const char* defaults = nullptr;
    // Id 13 has an empty key. That is why looking up "" by key must miss instead of returning this
    // row.
    EXPECT_TRUE(tst_type_by_id(13, &kind, &key, nullptr, &defaults));
    EXPECT_EQ(kind, 13);
    EXPECT_STREQ(key, "");
    EXPECT_STREQ(defaults, "PORT=25&HELO=FIX");
}

TEST(TestTypes, DefaultStringsCarryControlCharactersAndBackslashes) {
    const char* telnet = nullptr;
    const char* http = nullptr;
    const char* imap = nullptr;
    tst_type_by_id(11, nullptr, nullptr, nullptr, &telnet);
    tst_type_by_id(5, nullptr, nullptr, nullptr, &http);
    tst_type_by_id(15, nullptr, nullptr, nullptr, &imap);
    // \x04 is one control byte. It ends the literal, since a hex escape would also swallow any hex
    // digits that followed it.
    EXPECT_STREQ(telnet, "PORT=23&NOWELCOME=1&LOOKFOR=ogin&CLOSEMSG=\x04");
    EXPECT_NE(strstr(http, "QUERY=HEAD / HTTP/1.1\r\nHost: :80\r\n\r\n&"), nullptr);
    // Each doubled backslash here is a single one in the data, so the pattern keeps its \d and \s,
    // while the \r\n in the query above are real line ends.
    EXPECT_NE(strstr(http, "LOOKFOR=HTTP/\\d+\\.\\d+\\s200"), nullptr);
    EXPECT_NE(strstr(imap, "CLOSEMSG=a001 logout\r\n&USEREGEXP=1&LOOKFOR=^\\*\\sOK"), nullptr);
}

TEST(TestTypes, PopDefaultsInheritRawDefaults) {
    const char* raw = tst_type_find(0)->defaults;
    const char* pop = tst_type_find(8)->defaults;
    var_list vars;
    // The order matters: the raw defaults go in first and the POP ones are laid over them in the
    // same list.
    var_apply_defaults(vars, raw);
    var_apply_defaults(vars, pop);
    EXPECT_EQ(var_get(vars, "PORT"), "110");
    EXPECT_EQ(var_get(vars, "ONLYWELCOME"), "1");
    EXPECT_EQ(var_get(vars, "CLOSEMSG"), "quit\r\n");
    EXPECT_EQ(var_get(vars, "USEREGEXP"), "1");
    EXPECT_EQ(var_get(vars, "LOOKFOR"), "^\\+OK");
    EXPECT_EQ(var_get(vars, "NOWELCOME"), "0");
    EXPECT_EQ(var_get(vars, "FORMATHTTPQUERY"), "0");
    // Applying a second set of defaults must not make an entry look as if it had been set
    // explicitly.
    for (const var_entry* e = vars.head; e; e = e->next) EXPECT_TRUE(e->default_flag) << e->name;
}

TEST(TestTypes, NewMenuOffersThirteenTypesWithASeparatorBeforeTheLastThree) {
    std::vector<std::string> shown;
    int separators = 0;
    for (const new_menu_item& m : tst_new_menu()) {
        ASSERT_NE(tst_type_find(m.type_id), nullptr) << m.caption;
        // Together with the count of 1 below, this pins the only separator to the item before
        // "Disk Space".
        if (m.separator_before) {
            ++separators;
            EXPECT_STREQ(m.caption, "Disk Space");
        }
        if (m.shown) {
            shown.push_back(m.caption);
        } else {
            // 15 items less the 13 shown leaves two hidden ones, and only types 4 and 11 may be
            // hidden.
            EXPECT_TRUE(m.type_id == 4 || m.type_id == 11) << m.caption;
        }
    }
    EXPECT_EQ(tst_new_menu().size(), 15u);
    EXPECT_EQ(separators, 1);
    EXPECT_EQ(shown, (std::vector<std::string>{"Echo", "E-mail Loop (SMTP - POP)", "FTP", "HTTP (Web)",
                                               "HTTP (Specific Page)", "NNTP", "Ping", "POP", "IMAP", "SMTP",
                                               "Disk Space", "Raw TCP/IP Test", "Custom script"}));
    EXPECT_EQ(tst_new_menu()[1].type_id, 2);
}

// The action id is the index into this array. Ids on either side of the range give "UNKNOWN", but
// that word is no keyword and does not map back to an id.
TEST(TestTypes, ActionKeywordsMapBothWays) {
    const char* keywords[] = {"TOFRONT", "SOUND", "EMAIL", "EXEC"};
    for (int id = 0; id < 4; ++id) {
        EXPECT_STREQ(tst_action_keyword(id), keywords[id]);
        EXPECT_EQ(tst_action_by_keyword(keywords[id]), id);
    }
    EXPECT_STREQ(tst_action_keyword(-1), "UNKNOWN");
    EXPECT_STREQ(tst_action_keyword(4), "UNKNOWN");
    EXPECT_EQ(tst_action_by_keyword("email"), -1);
    EXPECT_EQ(tst_action_by_keyword("UNKNOWN"), -1);
    EXPECT_STREQ(tst_action_kinds()[2].label, "Send e-mail");
}

TEST(DefaultScripts, HaveTheirLineCountsAndLineEnds) {
    struct {
        int kind;
        size_t lines;  // pieces between LFs, the empty ones after a final LF included
        const char* first;
        const char* last;
    } cases[] = {
        {0, 58, "# Trevalo Raw TCP/IP Test Script", "ENDIF"},
        {5, 52, "# Trevalo HTTP Test Script", "WEND"},
        {7, 13, "# Trevalo Ping Test Script", "SUCCESS(\"Ping test passed\")"},
        {12, 11, "# Trevalo Diskspace Test Script", "ENDIF"},
        {2, 138, "# Trevalo E-mail Loop Test Script", ""},
        {13, 73, "# Trevalo E-mail Report Script", "SUCCESS(\"\")"},
        {14, 93, "# Trevalo Report Script", "SUCCESS(\"\")"},
    };
    for (const auto& c : cases) {
        const char* text = tst_default_script(c.kind);
        // Must stop the test here, because building a std::string from a null pointer is
        // undefined.
        ASSERT_NE(text, nullptr) << c.kind;
        std::vector<std::string> lines = lines_of(text);
        EXPECT_EQ(lines.size(), c.lines) << c.kind;
        EXPECT_EQ(lines.front(), c.first) << c.kind;
        EXPECT_EQ(lines.back(), c.last) << c.kind;
        EXPECT_EQ(std::string(text).find('\r'), std::string::npos) << c.kind;
    }
    // The argument is a script kind, not a type id. Kind 10 is in the type table but has no
    // default script, and 1 is only a type id, whose kind is 0.
    EXPECT_EQ(tst_default_script(10), nullptr);
    EXPECT_EQ(tst_default_script(1), nullptr);
    std::string loop = tst_default_script(2);
    // The two LFs at the end account for the last two of the 138 pieces, both empty.
    EXPECT_EQ(loop.substr(loop.size() - 3), ")\n\n");
}

TEST(DefaultScripts, KeepTabsAndLiteralBackslashes) {
    std::vector<std::string> raw = lines_of(tst_default_script(0));
    // Indexes count from 0, so this is the 53rd line. A line added or removed earlier in a script
    // shifts the indexes checked here.
    EXPECT_EQ(raw[52], "ENDIF\t");
    EXPECT_EQ(raw[11], "IF REGEXP(\"%0%\",\"%LOOKFOR%\") THEN");
    std::vector<std::string> loop = lines_of(tst_default_script(2));
    // Four backslashes in this literal are two in the script text, so the script itself holds the
    // escaped form and no real line end.
    EXPECT_EQ(loop[46], "FAILURE(\"Unexpected response from host (%0%) (.\\\\r\\\\n)\")");
    EXPECT_EQ(loop[55], "IF REGEXP(\"%0%\",^\\+) THEN");
    EXPECT_EQ(loop[110], "SET(EMSG,\"Unexpected response from host (%0%) (USER)\")\t\t\t");
    std::vector<std::string> report = lines_of(tst_default_script(14));
    EXPECT_EQ(report[5], "!\t\tACT_FAILURE(\"Could not open connection to %%HOST%%:%%PORT%%\")");
    EXPECT_EQ(lines_of(tst_default_script(13))[60], "ENDIF\t");
}

}  // namespace

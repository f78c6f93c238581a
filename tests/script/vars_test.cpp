/*
 * Pins down the rules of var_list, a linked list of named values. The last argument of var_set
 * decides whether a value is decoded or kept raw, and a default flag tells entries that still hold
 * a default from those set to something else. The later tests build on this with prefixed copies,
 * merges, moves, and lists that share the entries of a base list, which must stay unchanged.
 */
#include "script/script.h"

#include <gtest/gtest.h>

namespace {

TEST(VarList, SettingTheSameValueKeepsTheDefaultFlagAndAnyOtherValueClearsIt) {
    var_list list;
    var_apply_defaults(list, "PORT=7");
    // Setting an equal value is no change: PORT keeps flag 1 with "7" and drops to 0 with "8".
    // Both calls return the same entry, so e can be read again after the second.
    var_entry* e = var_set(list, "PORT", "7");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->default_flag, 1);
    EXPECT_EQ(var_set(list, "PORT", "8"), e);
    EXPECT_EQ(e->default_flag, 0);
    EXPECT_EQ(e->value, "8");
    EXPECT_EQ(e->next, nullptr) << "no second entry for the same name";
}

TEST(VarList, OrdinarySetDecodesEscapesAndRawSetKeepsThem) {
    var_list list;
    // The literal holds six characters; flag 0 decodes them to four (a, CR, LF, b), while flag 1
    // stores all six.
    var_set(list, "A", "a\\r\\nb", 0);
    var_set(list, "B", "a\\r\\nb", 1);
    EXPECT_EQ(var_get(list, "A"), "a\r\nb");
    EXPECT_EQ(var_get(list, "B"), "a\\r\\nb");
}

TEST(VarList, NewEntriesGoToTheFrontAndNamesKeepTheirCase) {
    var_list list;
    var_set(list, "x", "1");
    var_set(list, "X", "2");
    ASSERT_NE(list.head, nullptr);
    EXPECT_EQ(list.head->name, "X");
    EXPECT_EQ(var_get(list, "x"), "1");
    EXPECT_EQ(var_get(list, "missing"), "");
}

TEST(VarList, SpecialNamesShadowStoredEntriesOnlyInLowerCase) {
    var_list list;
    var_set(list, "crlf", "stored");
    var_set(list, "CRLF", "upper");
    EXPECT_EQ(var_get(list, "crlf"), "\r\n");
    EXPECT_EQ(var_get(list, "lf"), "\n");
    EXPECT_EQ(var_get(list, "cr"), "\r");
    EXPECT_EQ(var_get(list, "qt"), "\"");
    EXPECT_EQ(var_get(list, "CRLF"), "upper");
    EXPECT_EQ(var_get(list, "DATE"), "") << "DATE is known to script lookups only";
}

TEST(VarEscapes, DecodeTable) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"\\r\\n\\t\\\\", "\r\n\t\\"},
        {"\\\\n", "\\n"},          // an escaped backslash does not start a second escape
        {"C:\\temp\\x", "C:\temp\\x"},  // \t decodes, \x keeps both characters
        {"end\\", "end\\"},        // a trailing backslash stays
        {"plain", "plain"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        EXPECT_EQ(var_decode_escapes(text), c.out) << c.in;
    }
}

TEST(VarEscapes, EncodingThenDecodingGivesTheValueBack) {
    // A backslash followed by n must come back as those two characters, not as a newline, so
    // encoding has to double the backslash. The 3000 backslashes become 6000 and shrink back.
    const std::string values[] = {"a\r\nb\tc\\d", "\\\\", "\\n", "", "no escapes", std::string(3000, '\\')};
    for (const std::string& v : values) {
        std::string text = v;
        var_encode_escapes(text);
        EXPECT_EQ(text.find_first_of("\r\n\t"), std::string::npos);
        EXPECT_EQ(var_decode_escapes(text), v);
    }
    std::string s = "a\r\nb\tc\\d";
    EXPECT_EQ(var_encode_escapes(s), "a\\r\\nb\\tc\\\\d");
}

TEST(VarList, DefaultStringSetsRawValuesWithTheDefaultFlag) {
    var_list list;
    // The empty part between "&&" is skipped and not counted, a name without "=" gets "1", and
    // PATH is split at its first "=", leaving the second one and the undecoded escape in the
    // value.
    EXPECT_EQ(var_apply_defaults(list, "PORT=7&&NOWELCOME&QUERY=&PATH=a\\nb=c"), 4);
    struct {
        const char* name;
        const char* value;
    } expect[] = {{"PORT", "7"}, {"NOWELCOME", "1"}, {"QUERY", ""}, {"PATH", "a\\nb=c"}};
    for (auto& x : expect) {
        const var_entry* e = var_find(list, x.name);
        ASSERT_NE(e, nullptr) << x.name;
        EXPECT_EQ(e->value, x.value);
        EXPECT_EQ(e->default_flag, 1);
    }
}

TEST(VarList, WordsOfAShorterLineLeaveHigherNumbersAlone) {
    var_list list;
    // "0" receives the line and "1" upward its words. The second line rewrites 0 to 2, so "3"
    // still holds a word of the first; the returned count tells which numbers are current.
    EXPECT_EQ(var_set_words(list, "  one two\t\tthree four five "), 5);
    EXPECT_EQ(var_set_words(list, "a b"), 2);
    EXPECT_EQ(var_get(list, "0"), "a b");
    EXPECT_EQ(var_get(list, "1"), "a");
    EXPECT_EQ(var_get(list, "2"), "b");
    EXPECT_EQ(var_get(list, "3"), "three");
    EXPECT_EQ(var_set_words(list, ""), 0);
    EXPECT_EQ(var_get(list, "0"), "");
}

TEST(VarList, PrefixedCopyMergeAndClearServeTheNotification) {
    var_list test;
    var_set(test, "HOST", "mail");
    var_set(test, "PATH", "C:\\\\new", 0);  // stored as C:\new
    ASSERT_EQ(var_get(test, "PATH"), "C:\\new");

    var_list copy = var_copy_prefixed(test, "XT_", 1);
    ASSERT_NE(copy.head, nullptr);
    EXPECT_EQ(copy.head->name, "XT_HOST") << "the copy is in reverse order";
    EXPECT_EQ(copy.head->default_flag, 1);

    var_list action;
    var_set(action, "XT_HOST", "old");
    var_set(action, "TO", "ops");
    // The merge replaces value and flag together: XT_HOST goes from "old" with flag 0 to "mail"
    // with flag 1.
    var_merge(action, copy);
    EXPECT_EQ(var_get(action, "XT_HOST"), "mail");
    EXPECT_EQ(var_find(action, "XT_HOST")->default_flag, 1);
    // The merged value is the stored one, not decoded a second time.
    EXPECT_EQ(var_get(action, "XT_PATH"), "C:\\new");

    // Clearing empties the values but keeps the entries, so var_find still returns XT_PATH.
    var_clear_prefixed(action, "XT_");
    EXPECT_EQ(var_get(action, "XT_HOST"), "");
    EXPECT_NE(var_find(action, "XT_PATH"), nullptr);
    EXPECT_EQ(var_get(action, "TO"), "ops");

    var_list long_names;
    // Prefix, 1200 letters and a digit make 1204 characters; the cut to 999 keeps the prefix and
    // 996 letters, so the digits that told the names apart are lost.
    var_set(long_names, std::string(1200, 'N') + "1", "a");
    var_set(long_names, std::string(1200, 'N') + "2", "b");
    var_list cut = var_copy_prefixed(long_names, "XT_", 0);
    ASSERT_NE(cut.head, nullptr);
    EXPECT_EQ(cut.head->name.size(), 999u);
    EXPECT_EQ(cut.head->next, nullptr) << "names equal once cut give one entry";
}

TEST(VarList, FreeAllEmptiesAndMoveTransfersOwnership) {
    var_list a;
    var_set(a, "A", "1");
    var_list b = std::move(a);
    EXPECT_EQ(a.head, nullptr);
    EXPECT_EQ(var_get(b, "A"), "1");
    var_list c = var_copy(b);
    var_free_all(b);
    EXPECT_EQ(b.head, nullptr);
    EXPECT_EQ(var_get(c, "A"), "1");
}

}  // namespace

namespace {

// NAME=value|flag for every entry, in list order.
std::string entries_of(const var_list& list) {
    std::string out;
    for (const var_entry* e = list.head; e; e = e->next)
        out += e->name + "=" + e->value + "|" + std::to_string(e->default_flag) + " ";
    return out;
}

}  // namespace

// A list that shares a tail of defaults must behave as a list holding its own
// copy of them: same entries, same order, same flags after every kind of
// change, and the shared defaults never changed through it.
TEST(VarList, ASharedTailBehavesAsAnOwnCopyAndIsNeverChanged) {
    var_list base;
    var_apply_defaults(base, "PORT=21&ONLYWELCOME=1&LOOKFOR=^220&CLOSEMSG=quit");
    const std::string base_before = entries_of(base);

    // The slot case writes straight through the returned pointer, so var_find_own has to give an
    // entry the list itself owns; a shared one would change base.
    struct change {
        const char* what;
        void (*apply)(var_list&);
    } changes[] = {
        {"new name", [](var_list& l) { var_set(l, "HOST", "127.0.0.1", 1); }},
        {"same value", [](var_list& l) { var_set(l, "LOOKFOR", "^220", 1); }},
        {"first default", [](var_list& l) { var_set(l, "CLOSEMSG", "bye", 1); }},
        {"deep default", [](var_list& l) { var_set(l, "PORT", "2121", 1); }},
        {"defaults again", [](var_list& l) { var_apply_defaults(l, "ONLYWELCOME=0&EXTRA=1"); }},
        {"cleared prefix", [](var_list& l) { var_clear_prefixed(l, "ONLY"); }},
        {"slot", [](var_list& l) { var_find_own(l, "LOOKFOR")->value = "x"; }},
        {"merge", [](var_list& l) {
             var_list other = var_copy(l);  // as a dialog edits a copy and gives it back
             var_set(other, "PORT", "1", 1);
             var_merge(l, other);
             var_free_all(other);
         }},
    };
    for (const change& c : changes) {
        // Both lists start with equal entries, one borrowing those of base, the other owning
        // copies, and then get the same changes. base is declared outside the loop because it must
        // outlive the lists that share its entries.
        var_list shared, copied = var_copy(base);
        var_share(shared, base);
        var_set(shared, "DESCRIPTION", "d", 1);
        var_set(copied, "DESCRIPTION", "d", 1);
        c.apply(shared);
        c.apply(copied);
        EXPECT_EQ(entries_of(shared), entries_of(copied)) << c.what;
        EXPECT_EQ(entries_of(base), base_before) << c.what;

        // A copy of a sharing list shares too and frees only its own entries.
        var_list again = var_copy(shared);
        EXPECT_EQ(entries_of(again), entries_of(copied)) << c.what;
        var_set(again, "PORT", "9", 1);
        EXPECT_EQ(entries_of(base), base_before) << c.what;
    }
}

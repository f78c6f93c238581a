// A home folder and a settings folder of their own for each store test, a
// memory screen installed as the engine's screen, and an empty test list.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine_core.h"
#include "support/files.h"
#include "engine/store_internal.h"

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/trevalo_store_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        home_ = root_ + "/home";
        conf_ = root_ + "/conf";
        std::filesystem::create_directories(home_);
        std::filesystem::create_directories(conf_);
        cfg_set_conf_path(conf_ + "/trevalo.ini");
        cfg_set("HOMEDIR", home_.c_str());
        store_reset_for_tests();
        tst_set_screen(&screen_);
    }

    void TearDown() override {
        store_reset_for_tests();
        tst_set_screen(nullptr);
        cfg_set_conf_path("");
        std::filesystem::remove_all(root_);
    }

    std::string dat() const { return home_ + "/trevalo.dat"; }

    // Writes text as the store and loads it into an empty list.
    bool load_text(const std::string& text) {
        write_file(dat(), text);
        store_reset_for_tests();
        return tst_load();
    }
    // Saves the list and returns the store's text.
    std::string save_text() {
        EXPECT_TRUE(tst_save());
        return read_file(dat());
    }
    // Saves, forgets every test and loads the store again.
    void reload() {
        ASSERT_TRUE(tst_save());
        store_reset_for_tests();
        ASSERT_TRUE(tst_load());
    }

    // Ids in list order.
    static std::vector<int> ids() {
        std::vector<int> out;
        for (test_rec* t = tst_next(nullptr); t; t = tst_next(t)) out.push_back(t->id);
        return out;
    }

    // The stored (non-default) parameters, "NAME=value" newest first.
    static std::string stored(const var_list& vars) {
        std::string out;
        for (const var_entry* e = vars.head; e; e = e->next)
            if (!e->default_flag) out += e->name + "=" + e->value + ";";
        return out;
    }

    // Everything the store keeps of a test, as one text.
    static std::string fingerprint(const test_rec* t) {
        std::string out = std::to_string(t->id) + "|" + std::to_string(t->type) + "|" + std::to_string(t->enabled()) +
                          "|" + std::to_string(t->interval) + "|" + t->schedule_text + "|";
        for (int d : t->depends) out += std::to_string(d) + ",";
        out += "|" + std::to_string(t->gateway) + "|" + std::to_string(t->order) + "|" + stored(t->vars);
        for (const action_rec* a = t->actions; a; a = a->next)
            out += "|@" + std::to_string(a->action) + "," + std::to_string(a->enabled) + "," + std::to_string(a->after) +
                   "," + std::to_string(a->repeat_every) + "," + std::to_string(a->repeat) + "," +
                   std::to_string(a->notify_success) + ":" + stored(a->vars);
        return out;
    }

    memory_screen screen_;
    std::string root_, home_, conf_;
};

// A summary file of its own in a temporary folder, with helpers that write
// and read its raw bytes.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "summary/summary.h"

class SummaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tvtsum_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        file_ = summary_new(dir_, nullptr);
    }
    void TearDown() override {
        summary_free(file_);
        std::filesystem::remove_all(dir_);
    }

    std::string dat() const { return dir_ + "/tvtsum.dat"; }

    std::string read_bytes() const {
        std::ifstream in(dat(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void write_bytes(const std::string& bytes) const {
        std::ofstream(dat(), std::ios::binary | std::ios::trunc) << bytes;
    }
    static std::string encode(const std::vector<summary_record>& records) {
        std::string bytes;
        for (const summary_record& r : records) {
            unsigned char b[SUMMARY_RECORD_SIZE];
            summary_encode(r, b);
            bytes.append(reinterpret_cast<char*>(b), sizeof b);
        }
        return bytes;
    }
    void add_all(const std::vector<summary_record>& records) {
        for (const summary_record& r : records) ASSERT_EQ(summary_add(file_, r.id, r.time, r.run_time), 1);
    }

    std::string dir_;
    summary_file* file_ = nullptr;
};

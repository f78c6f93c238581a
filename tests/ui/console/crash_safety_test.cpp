// Crash safety of the real program: killed with SIGKILL again and again while
// tests run, results are appended and the store is saved, it must leave a
// store with the same tests and a summary file of whole records; and a save
// on a full file system must keep the old store and say so.
#include <sys/mount.h>

#include <random>
#include <set>
#include <string>

#include "cli_fixture.h"
#include "support/loopback_server.h"

namespace {

std::string ftp_store(int count, int port) {
    std::string text;
    for (int id = 1; id <= count; ++id)
        text += "%" + std::to_string(id) + "\tFTP\t-1\t60\tNone\t0\nDESCRIPTION=ftp " + std::to_string(id) +
                "\nHOST=127.0.0.1\nPORT=" + std::to_string(port) + "\n";
    return text;
}

// The ids of the tests a store file holds.
std::set<int> store_ids(const std::string& text) {
    std::set<int> ids;
    for (size_t at = 0; (at = text.find('%', at)) != std::string::npos; ++at)
        if (at == 0 || text[at - 1] == '\n') ids.insert(std::atoi(text.c_str() + at + 1));
    return ids;
}

std::function<void(int)> greeting() {
    return [](int fd) {
        loopback_server::send_all(fd, "220 ready\r\n");
        loopback_server::wait_for_client(fd, 5000);
    };
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

TEST_F(CliTest, KilledTwentyTimesWhileRunningAndSavingItKeepsItsTestsAndWholeRecords) {
    loopback_server server(greeting(), -1);
    const int count = 50;
    write_file(home_ + "/trevalo.dat", ftp_store(count, server.port()));
    write_file(ini_, "HOMEDIR=" + home_ + "\r\nDELAYSTART=0\r\nTIMEOUT=5\r\nMAXTESTS=20\r\n");
    std::mt19937 random(20261215);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        started monitor = spawn({"--headless"}, std::to_string(round));
        ASSERT_GT(monitor.pid, 0);
        pause_ms(std::uniform_int_distribution<int>(100, 600)(random));
        // Every other round dies in the middle of its exit: while it waits
        // for its runs or writes the store.
        if (round % 2) {
            kill(monitor.pid, SIGTERM);
            pause_ms(std::uniform_int_distribution<int>(0, 40)(random));
        }
        kill(monitor.pid, SIGKILL);
        waitpid(monitor.pid, nullptr, 0);
    }
    EXPECT_GT(server.accepted(), count);  // results were being recorded

    std::set<int> expected;
    for (int id = 1; id <= count; ++id) expected.insert(id);
    EXPECT_EQ(store_ids(read_file(home_ + "/trevalo.dat")), expected);
    std::string sum = read_file(home_ + "/tvtsum.dat");
    EXPECT_GT(sum.size(), 0u);
    EXPECT_EQ(sum.size() % 12, 0u);
    for (size_t at = 0; at + 12 <= sum.size(); at += 12) {
        int32_t id, run_time;
        memcpy(&id, sum.data() + at, 4);
        memcpy(&run_time, sum.data() + at + 8, 4);
        EXPECT_TRUE(id >= 1 && id <= count && run_time >= -1) << "record " << at / 12;
    }
    // And the program starts from what is left: a clean exit saves it whole.
    started monitor = spawn({"--headless"}, "last");
    pause_ms(500);
    kill(monitor.pid, SIGTERM);
    outcome o = finish(monitor);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(store_ids(read_file(home_ + "/trevalo.dat")), expected);
}

TEST_F(CliTest, SaveOnAFullFileSystemKeepsTheOldStoreAndSaysSo) {
    const std::string small = root_ + "/small";
    std::filesystem::create_directories(small);
    // Root's home folder: a tmpfs is open to all (1777) unless told otherwise.
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << strerror(errno);
    struct unmount {
        std::string at;
        ~unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount_at_end{small};
    loopback_server server(greeting(), -1);
    const std::string store = ftp_store(3, server.port());
    write_file(small + "/trevalo.dat", store);
    write_file(ini_, "HOMEDIR=" + small + "\r\nDELAYSTART=0\r\nTIMEOUT=5\r\n");
    // Fill what is left of it.
    {
        FILE* filler = fopen((small + "/filler").c_str(), "wb");
        ASSERT_NE(filler, nullptr);
        std::string block(4096, 'f');
        while (fwrite(block.data(), 1, block.size(), filler) == block.size() && fflush(filler) == 0) {
        }
        fclose(filler);
    }

    outcome o = run({"--run", "2"});
    EXPECT_EQ(o.status, 0) << o.out << o.err;  // the run itself passed
    EXPECT_NE(o.err.find("Could not write trevalo.tmp (No space left on device); trevalo.dat was kept as it was."),
              std::string::npos)
        << o.err;
    EXPECT_EQ(read_file(small + "/trevalo.dat"), store);
    EXPECT_FALSE(std::filesystem::exists(small + "/trevalo.tmp"));
}

// Installing and removing the services: trvlmon -install and -uninstall,
// and the reasons svc_install and svc_start give.
#include <sys/stat.h>

#include "service_fixture.h"

// Runs the built trvlmon as a process and calls svc_install, svc_start and svc_stop directly, then
// checks exit status, exact text and the records under root_. The fixture gives each test a
// database of its own, but within a test the order counts: later calls meet the records that
// earlier ones left.
TEST_F(ServiceTest, InstallTwiceReportsServiceExistsForBothAndStillSetsTheMonitorOnDemand) {
    run_result first = trvlmon({"-install"});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.out, "Installing Trevalo Monitor Service as " + bin_ + "/trvlmon\nInstalling Trevalo Service as " +
                             bin_ + "/trevalo\n");
    svc_info mon = query("trvlmon"), main = query("trevalo");
    EXPECT_EQ(mon.display, "trvlmon");
    EXPECT_EQ(mon.start_type, SVC_DEMAND_START);
    EXPECT_EQ(mon.path, bin_ + "/trvlmon");
    EXPECT_EQ(main.display, "Trevalo");
    EXPECT_EQ(main.start_type, SVC_AUTO_START);
    EXPECT_EQ(main.path, bin_ + "/trevalo");
    // The closing newline in the search text pins the end of the value, so a longer path that
    // merely begins with conf_ would not match.
    EXPECT_NE(read_file(root_ + "/trevalo.service").find("env=SystemRoot=" + conf_ + "\n"), std::string::npos);

    // Set back to automatic by hand: the second install sets it on demand again.
    std::string record = read_file(root_ + "/trvlmon.service");
    // Both texts are 7 characters long, so the rest of the record keeps its place. If start=3 were
    // missing, find would give npos and replace would throw.
    record.replace(record.find("start=3"), 7, "start=2");
    write_file(root_ + "/trvlmon.service", record);
    // Upper case and a surplus argument must make no difference, and the status stays 0 although
    // both creations fail.
    run_result second = trvlmon({"-INSTALL", "ignored"});
    EXPECT_EQ(second.status, 0);
    const std::string failed = "Creation of service failed \nService exists\n\n";
    EXPECT_EQ(second.out, "Installing Trevalo Monitor Service as " + bin_ + "/trvlmon\n" + failed +
                              "Installing Trevalo Service as " + bin_ + "/trevalo\n" + failed);
    EXPECT_EQ(query("trvlmon").start_type, SVC_DEMAND_START);
}

TEST_F(ServiceTest, UninstallStopsAndDeletesBothSilently) {
    ASSERT_EQ(trvlmon({"-install"}).status, 0);
    std::string text;
    ASSERT_TRUE(svc_start("trvlmon", &text)) << text;
    ASSERT_TRUE(wait_running("trvlmon"));
    // Read before the uninstall, since the record that yields the pid is gone afterwards.
    int pid = query("trvlmon").pid;

    run_result r = trvlmon({"-Uninstall"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    // 0 means a normal exit: a death by signal would give -1, and a process still alive after 5 s
    // -2.
    EXPECT_EQ(reaper_.wait(pid, 5000), 0);
    EXPECT_TRUE(svc_list().empty());
    // Nothing left to remove, and an unknown option: still 0 and silent.
    for (const char* arg : {"-uninstall", "-bogus"}) {
        r = trvlmon({arg});
        EXPECT_EQ(r.status, 0) << arg;
        EXPECT_EQ(r.out + r.err, "") << arg;
    }
    EXPECT_TRUE(svc_list().empty());
}

TEST_F(ServiceTest, InstallAndStartGiveTheReasonsOfTheirFailures) {
    std::string text;
    // A result of 1 does not mean the service was created; only the empty text does.
    EXPECT_EQ(svc_install("bad/name", "/bin/true", "Bad", &text), 1);
    EXPECT_EQ(text, "Creation of service failed \nInvalid name\n");
    EXPECT_EQ(svc_install("one", "/bin/true", "Same", &text), 1);
    EXPECT_EQ(text, "");
    // The service name is new, but the display name differs from "Same" only in case, which counts
    // as a duplicate.
    EXPECT_EQ(svc_install("two", "/bin/true", "same", &text), 1);
    EXPECT_EQ(text, "Creation of service failed \nDup Name\n");
    EXPECT_EQ(svc_install("one", "/bin/true", "Other", &text), 1);
    EXPECT_EQ(text, "Creation of service failed \nService exists\n");

    EXPECT_FALSE(svc_start("nothing", &text));
    EXPECT_EQ(text, "The nothing service does not exist locally, cannot start it\n");
    EXPECT_FALSE(svc_stop("nothing"));
    // A program that never connects as a service: the start fails once it has ended.
    EXPECT_FALSE(svc_start("one", &text));
    // rfind from position 0 can match only at the start, so the rest of the message is left open.
    EXPECT_EQ(text.rfind("StartService one ", 0), 0u) << text;
    EXPECT_FALSE(query("one").running);

    // A database folder that is not a folder.
    std::filesystem::remove_all(root_);
    write_file(root_, "");
    // The result is 0 here, unlike the refusals above, because the database itself could not be
    // opened.
    EXPECT_EQ(svc_install("three", "/bin/true", "Three", &text), 0);
    EXPECT_EQ(text, "Open scmanager failed\n");
    EXPECT_FALSE(svc_start("three", &text));
    EXPECT_EQ(text, "Open scmanager failed, probably not running NT\n");
}

// What root reads, runs and writes, against a hostile local user (nobody,
// through setpriv) who prepares folders, files and links in a folder like
// /tmp: a home folder, the program an install records, the folders of the
// installer's environment and the service folder itself. Root's programs
// must refuse them by name before anything is read or run, and exit
// non-zero.
#include <sys/stat.h>

#include "service_fixture.h"
#include "support/loopback_server.h"

namespace {
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
const std::string kNobodys = ": not trusted: owned by user 65534, neither root nor the caller";
const std::string kNobodysLink = ": not trusted: a symbolic link owned by user 65534, neither root nor the caller";
}  // namespace

class RootTrustTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
        if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv to act as another user";
        chmod(dir_.c_str(), 0755);  // nobody may reach the folders below
        sticky_ = dir_ + "/tmp";
        std::filesystem::create_directories(sticky_);
        chmod(sticky_.c_str(), 01777);
        marker_ = dir_ + "/ran_as_root";  // nobody cannot write here: only root makes it
        // What nobody copies into their folders: a program that leaves the marker.
        write_file(dir_ + "/evil.sh", "#!/bin/sh\ntouch " + marker_ + "\n");
        chmod((dir_ + "/evil.sh").c_str(), 0755);
    }
    // Runs a shell command as nobody, to its end; its status.
    int nobody(const std::string& command) {
        return run("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c", command})
            .status;
    }
    // Runs trevalo --headless as root; it must end by itself.
    run_result console_monitor() {
        pid_t pid = spawn(TREVALO_BIN, {"--headless"});
        run_result r;
        r.status = reaper_.wait(pid, 20000);
        if (r.status == -2) {
            kill(pid, SIGTERM);
            reaper_.wait(pid, 20000);
        }
        r.err = read_file(dir_ + "/err");
        return r;
    }
    std::string sticky_, marker_;
};

TEST_F(RootTrustTest, AHomeFolderOfAnotherUserIsRefusedBeforeAnythingIsReadOrRun) {
    // nobody's home folder: a store whose failing test runs nobody's
    // program, a log name leading to a file only root may write, and an
    // empty lock file.
    const std::string whome = sticky_ + "/whome", victim = dir_ + "/victim";
    write_file(victim, "root only\n");
    chmod(victim.c_str(), 0600);
    write_file(dir_ + "/stage.dat", "%1\tFTP\t-1\t300\tNone\t0\nDESCRIPTION=closed\nHOST=127.0.0.1\nPORT=1\n"
                                    "@EXEC\t1\t1\t-1\t0\nCOMMAND=" + whome + "/evil.sh\n");
    chmod((dir_ + "/stage.dat").c_str(), 0644);
    ASSERT_EQ(nobody("mkdir -m 755 " + whome + " && cp " + dir_ + "/evil.sh " + dir_ + "/stage.dat " + whome +
                     " && mv " + whome + "/stage.dat " + whome + "/trevalo.dat && ln -s " + victim + " " + whome +
                     "/TVT00001_00.log && : > " + whome + "/trevalo.lock"),
              0);
    write_file(conf_ + "/trevalo.ini", "HOMEDIR=" + whome + "\r\nDELAYSTART=0\r\nTIMEOUT=5\r\n");

    // Started by hand, a command on the tests, and the service at boot.
    run_result by_hand = console_monitor();
    EXPECT_EQ(by_hand.status, 1);
    EXPECT_TRUE(contains(by_hand.err, whome + kNobodys)) << by_hand.err;
    run_result list = run(TREVALO_BIN, {"list"});
    EXPECT_EQ(list.status, 1);
    EXPECT_EQ(list.err, "trevalo: " + whome + kNobodys + "\n");
    EXPECT_EQ(list.out, "");
    ASSERT_EQ(trvlmon({"-install"}).status, 0);
    run_result boot = trvlsc({"boot"});
    EXPECT_EQ(boot.status, 1) << boot.err;
    EXPECT_FALSE(wait_for([&] { return std::filesystem::exists(marker_); }, 3000));
    EXPECT_EQ(read_file(victim), "root only\n");
    EXPECT_EQ(read_file(whome + "/trevalo.lock"), "");
    EXPECT_FALSE(std::filesystem::exists(whome + "/tvtsum.dat"));
    EXPECT_EQ(read_file(conf_ + "/trevalo.ini"), "HOMEDIR=" + whome + "\r\nDELAYSTART=0\r\nTIMEOUT=5\r\n");
}

TEST_F(RootTrustTest, LogFilesAreNeverWrittenThroughALinkInTheHomeFolder) {
    loopback_server server([](int fd) { loopback_server::send_all(fd, "220 loopback FTP ready\r\n"); }, -1);
    write_file(home_ + "/trevalo.dat", "%9\tFTP\t-1\t300\tNone\t0\nDESCRIPTION=ftp 9\nHOST=127.0.0.1\nPORT=" +
                                           std::to_string(server.port()) + "\n");
    const std::string victim = dir_ + "/victim";
    write_file(victim, "root only\n");
    std::filesystem::create_symlink(victim, home_ + "/TVT00009_00.log");
    std::filesystem::create_symlink(victim, home_ + "/email.log");
    EXPECT_EQ(run(TREVALO_BIN, {"--run", "9"}).status, 0);
    EXPECT_EQ(read_file(victim), "root only\n");
    EXPECT_EQ(read_file(home_ + "/tvtsum.dat").size(), 12u);  // the run counted
}

TEST_F(RootTrustTest, AProgramInAnotherUsersFolderIsNeitherRecordedNorRun) {
    const std::string nbin = sticky_ + "/nbin";
    ASSERT_EQ(nobody("mkdir -m 755 " + nbin + " && cp " TRVLMON_BIN " " + nbin + "/trvlmon && cp " + dir_ +
                     "/evil.sh " + nbin + "/trevalo"),
              0);
    run_result install = run(nbin + "/trvlmon", {"-install"});
    EXPECT_EQ(install.status, 1);
    EXPECT_TRUE(contains(install.out, "Installing Trevalo Monitor Service as " + nbin +
                                          "/trvlmon\nCreation of service failed \n" + nbin + kNobodys))
        << install.out;
    EXPECT_TRUE(contains(install.out, "Installing Trevalo Service as " + nbin + "/trevalo\nCreation of service failed \n" +
                                          nbin + kNobodys))
        << install.out;
    EXPECT_TRUE(svc_list().empty());

    // A record made before that check names nobody's program: no start runs it.
    ASSERT_EQ(trvlmon({"-install"}).status, 0);
    std::string record = read_file(root_ + "/trevalo.service");
    const std::string ours = "path=" + bin_ + "/trevalo\n";
    ASSERT_TRUE(contains(record, ours));
    record.replace(record.find(ours), ours.size(), "path=" + nbin + "/trevalo\n");
    write_file(root_ + "/trevalo.service", record);
    run_result boot = trvlsc({"boot"});
    EXPECT_EQ(boot.status, 1);
    EXPECT_TRUE(contains(boot.err, "Could not start trevalo service, " + nbin + kNobodys)) << boot.err;
    std::string text;
    EXPECT_FALSE(svc_start("trevalo", &text));
    EXPECT_EQ(text, "Could not start trevalo service, " + nbin + kNobodys + "\n");
    EXPECT_FALSE(std::filesystem::exists(marker_));
}

TEST_F(RootTrustTest, AnotherUsersLinkToSettingsIsLeftOutAtInstallAndRefusedAtStart) {
    // /tmp/nconf -> /tmp/evil/conf, both nobody's, with settings that name
    // nobody's home folder.
    const std::string evil = sticky_ + "/evil/conf", nconf = sticky_ + "/nconf";
    const std::string settings = "HOMEDIR=" + sticky_ + "/evil\n";
    write_file(dir_ + "/stage.ini", settings);
    chmod((dir_ + "/stage.ini").c_str(), 0644);
    ASSERT_EQ(nobody("mkdir -p " + evil + " && mkdir " + evil + "/trevalo && cp " + dir_ + "/stage.ini " + evil +
                     "/trevalo/trevalo.ini && ln -s " + evil + " " + nconf),
              0);
    unsetenv("SystemRoot");
    setenv("XDG_CONFIG_HOME", nconf.c_str(), 1);
    run_result install = trvlmon({"-install"});
    run_result by_hand = console_monitor();
    unsetenv("XDG_CONFIG_HOME");
    setenv("SystemRoot", conf_.c_str(), 1);

    EXPECT_EQ(install.status, 0);
    EXPECT_TRUE(contains(install.out, "Warning: XDG_CONFIG_HOME=" + nconf + " left out: " + nconf +
                                          " is a symbolic link owned by user 65534, neither root nor the caller"))
        << install.out;
    EXPECT_FALSE(contains(read_file(root_ + "/trevalo.service"), nconf));
    EXPECT_EQ(by_hand.status, 1);
    EXPECT_TRUE(contains(by_hand.err, nconf + kNobodysLink)) << by_hand.err;
    EXPECT_EQ(read_file(evil + "/trevalo/trevalo.ini"), settings);
    EXPECT_FALSE(std::filesystem::exists(evil + "/trevalo/trevalo.in_"));
    EXPECT_FALSE(std::filesystem::exists(sticky_ + "/evil/trevalo.lock"));
}

TEST_F(RootTrustTest, AServiceFolderReachedThroughAnotherUsersLinkIsRefusedByEveryCommand) {
    // TREVALO_SVC_ROOT=/tmp/nl/svc, /tmp/nl nobody's link to nobody's
    // folder, which holds a record of nobody's program.
    const std::string target = sticky_ + "/nt", link = sticky_ + "/nl", svc = link + "/svc";
    write_file(dir_ + "/stage.service", "name=trevalo\npath=" + dir_ + "/evil.sh\nstart=2\n");
    chmod((dir_ + "/stage.service").c_str(), 0644);
    ASSERT_EQ(nobody("mkdir -m 755 " + target + " " + target + "/svc && cp " + dir_ + "/stage.service " + target +
                     "/svc/trevalo.service && : > " + target + "/svc/trevalo.lock && chmod 600 " + target +
                     "/svc/* && ln -s " + target + " " + link),
              0);
    setenv("TREVALO_SVC_ROOT", svc.c_str(), 1);
    run_result install = trvlmon({"-install"});
    run_result boot = trvlsc({"boot"}), logoff = trvlsc({"logoff"}), shutdown = trvlsc({"shutdown"});
    std::string text;
    bool started = svc_start("trevalo", &text);
    setenv("TREVALO_SVC_ROOT", root_.c_str(), 1);

    EXPECT_EQ(install.status, 1);
    EXPECT_TRUE(contains(install.out, "Open scmanager failed\n" + link + kNobodysLink)) << install.out;
    for (const run_result& r : {boot, logoff, shutdown}) {
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "trvlsc: " + link + kNobodysLink)) << r.err;
    }
    EXPECT_FALSE(started);
    EXPECT_TRUE(contains(text, link + kNobodysLink)) << text;
    EXPECT_FALSE(std::filesystem::exists(target + "/svc/trvlmon.service"));
    EXPECT_FALSE(wait_for([&] { return std::filesystem::exists(marker_); }, 1000));
}

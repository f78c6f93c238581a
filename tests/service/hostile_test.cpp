// The service layer against a hostile local user (nobody, through setpriv):
// files planted in a loose service folder or beside a service, a status file
// naming another process, folders of the installer's environment that the
// user can write, a start under umask 000, and the programs that cannot
// reach their dispatcher, which must end instead of running unmanaged.
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <future>

#include "service_fixture.h"
#include "support/loopback_server.h"

namespace {
constexpr uid_t NOBODY = 65534;

// lstat judges a link itself rather than its target. A missing path gives -1, which has all bits
// set, so the mask and equality checks made on it fail too.
int mode_of(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The processes whose parent is this test process (its subreaper takes in
// every orphan of what the tests start), zombies left out.
std::vector<int> children_of_test() {
    std::vector<int> found;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The command name stands in parentheses and may itself hold spaces and ")", so parsing
        // starts after the last one: "42 (a) b) S 7" gives state S and parent 7. A process that
        // ended meanwhile yields empty text and is passed over.
        size_t paren = text.rfind(')');
        if (paren == std::string::npos || paren + 2 >= text.size()) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(text.c_str() + paren + 2, "%c %d", &state, &ppid) == 2 && ppid == getpid() && state != 'Z')
            found.push_back(pid);
    }
    if (proc) closedir(proc);
    return found;
}

}  // namespace

// Adds a second user to the service fixture: the test process acts as root, as_nobody runs shell
// commands with the rights of uid 65534, and planted_program with marker_ shows whether a planted
// file was executed. Without root or setpriv the tests are skipped.
class HostileTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
        if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv to act as another user";
        chmod(dir_.c_str(), 0755);  // nobody may reach the folders below
        // The path is merely remembered here; the planted program creates the file, so its absence
        // shows that program did not run.
        marker_ = dir_ + "/ran_as_root";
    }
    // Runs a shell command as nobody, to its end.
    run_result as_nobody(const std::string& command) {
        // The test runs as root, whose supplementary groups would otherwise stay with the process
        // and could grant access that nobody does not have.
        return run("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c", command});
    }
    // A program nobody wrote: whoever runs it leaves a marker.
    std::string planted_program() {
        std::string path = dir_ + "/evil.sh";
        write_file(path, "#!/bin/sh\ntouch " + marker_ + "\n");
        // Executable by all, so a missing marker comes from a refusal and not from a missing
        // permission bit.
        chmod(path.c_str(), 0755);
        return path;
    }
    std::string marker_;
};

TEST_F(HostileTest, PlantedRecordAndLockInALooseFolderAreRefusedAndNothingRuns) {
    // Both modes let nobody create files: the first through the bits for others, where the sticky
    // bit hinders deleting other users' files but not adding new ones, the second through the
    // folder's group.
    struct {
        const char* name;
        int mode;
        gid_t group;
    } folders[] = {{"sticky, writable by all", 01777, 0}, {"writable by nobody's group", 0775, NOBODY}};
    std::string evil = planted_program();
    for (const auto& f : folders) {
        std::filesystem::create_directories(root_);
        ASSERT_EQ(chown(root_.c_str(), 0, f.group), 0);
        ASSERT_EQ(chmod(root_.c_str(), f.mode), 0);
        // The record names the planted program, the lock is open to all, and the status link leads
        // to a file nobody cannot read. The calls below must stop at the folder, before any of
        // these is used.
        run_result plant = as_nobody("cd " + root_ + " && printf 'name=trevalo\\npath=" + evil +
                                     "\\nstart=2\\n' > trevalo.service && : > trevalo.lock && chmod 666 trevalo.lock"
                                     " && ln -s /etc/shadow trevalo.status");
        ASSERT_EQ(plant.status, 0) << f.name << plant.err;

        run_result install = trvlmon({"-install"});
        EXPECT_EQ(install.status, 1) << f.name;
        EXPECT_TRUE(contains(install.out, "Open scmanager failed\n" + root_ + ": not trusted: writable by group or others"))
            << f.name << install.out;
        EXPECT_FALSE(contains(install.out, "Service exists")) << f.name;
        run_result boot = trvlsc({"boot"});
        EXPECT_EQ(boot.status, 1) << f.name;
        EXPECT_TRUE(contains(boot.err, root_ + ": not trusted")) << f.name << boot.err;
        std::string text;
        EXPECT_FALSE(svc_start("trevalo", &text)) << f.name;
        EXPECT_TRUE(contains(text, root_ + ": not trusted")) << f.name << text;
        EXPECT_EQ(svc_signal("trevalo", SIGHUP), SVC_ERR_UNTRUSTED) << f.name;
        EXPECT_FALSE(std::filesystem::exists(marker_)) << f.name;
        std::filesystem::remove_all(root_);
    }
}

TEST_F(HostileTest, FilesOfAServiceThatAreNotTheOwnersAloneAreRefusedByName) {
    std::string evil = planted_program();
    struct {
        const char* file;
        std::function<void(const std::string&)> spoil;
        const char* reason;
        bool start_only = false;  // only a start takes that file
    } cases[] = {
        {".service", [](const std::string& p) { ASSERT_EQ(chown(p.c_str(), NOBODY, NOBODY), 0); },
         "owned by user 65534, neither root nor the caller"},
        {".service",
         [&](const std::string& p) {
             // The link's target belongs to root, has mode 0600 and holds a well-formed record, so
             // the refusal can come from the link alone.
             std::filesystem::remove(p);
             write_file(dir_ + "/elsewhere", "name=svc\npath=" + evil + "\nstart=2\n");
             chmod((dir_ + "/elsewhere").c_str(), 0600);
             std::filesystem::create_symlink(dir_ + "/elsewhere", p);
         },
         "a symbolic link"},
        {".lock", [](const std::string& p) { ASSERT_EQ(chmod(p.c_str(), 0666), 0); },
         "writable by group or others (mode 0666)"},
        {".lock", [](const std::string& p) { ASSERT_EQ(chown(p.c_str(), NOBODY, NOBODY), 0); },
         "owned by user 65534, neither root nor the caller"},
        {".start",
         [&](const std::string& p) { std::filesystem::create_symlink(dir_ + "/victim", p); },
         "a symbolic link", true},
    };
    for (const auto& c : cases) {
        std::string text;
        // The return value is 1 even for the refused install in the dispatcher test below, so the
        // empty text is what shows success.
        ASSERT_EQ(svc_install("svc", evil.c_str(), "Svc", &text), 1);
        ASSERT_EQ(text, "");
        std::string path = root_ + "/svc" + c.file;
        c.spoil(path);
        std::string expected = path + ": not trusted: " + c.reason;
        EXPECT_FALSE(svc_start("svc", &text)) << c.file << c.reason;
        EXPECT_EQ(text, "Could not start svc service, " + expected + "\n") << c.reason;
        if (!c.start_only) {
            EXPECT_FALSE(svc_set_demand("svc")) << c.reason;
            run_result status = trvlsc({"status", "svc"});
            EXPECT_EQ(status.status, 1) << c.reason;
            EXPECT_EQ(status.err, "trvlsc: svc: " + expected + "\n") << c.reason;
        }
        EXPECT_FALSE(std::filesystem::exists(marker_)) << c.reason;
        // The ".start" link points at a file that does not exist; a start that followed it while
        // creating its own file would make "victim" appear.
        EXPECT_FALSE(std::filesystem::exists(dir_ + "/victim")) << c.reason;
        std::filesystem::remove_all(root_);
    }
}

TEST_F(HostileTest, AStatusFileNamingAnotherProcessDoesNotAimTheLogoff) {
    pid_t victim = spawn("/bin/sleep", {"60"});
    ASSERT_EQ(trvlmon({"-install"}).status, 0);
    ASSERT_EQ(trvlsc({"boot"}).status, 0);
    ASSERT_TRUE(wait_running("trvlmon"));
    // Taken before the status file is replaced, because afterwards query reports the victim's pid.
    int trevalo = query("trevalo").pid;
    // Written as the service writes it (atomically, as root): a lie about the pid.
    std::string status = read_file(root_ + "/trevalo.status");
    write_file(root_ + "/lie", "state=4\npid=" + std::to_string(victim) + "\n");
    chmod((root_ + "/lie").c_str(), 0644);
    std::filesystem::rename(root_ + "/lie", root_ + "/trevalo.status");
    // query does believe the file. Without this the logoff below could pass merely because the
    // false pid was never seen.
    ASSERT_EQ(query("trevalo").pid, victim);

    EXPECT_EQ(trvlsc({"logoff"}).status, 0);
    EXPECT_EQ(reaper_.wait(trevalo, 15000), 0);  // the lock's holder got the hang-up
    EXPECT_FALSE(reaper_.ended(victim));
    // Not running any more: nothing to signal, whatever the file says.
    EXPECT_EQ(svc_signal("trevalo", SIGHUP), SVC_ERR_NOT_ACTIVE);
    EXPECT_FALSE(reaper_.ended(victim));
    kill(victim, SIGKILL);
}

TEST_F(HostileTest, AnotherUserSeesTheStateButNeitherTheRecordNorTheControls) {
    ASSERT_EQ(trvlmon({"-install"}).status, 0);
    std::string text;
    ASSERT_TRUE(svc_start("trvlmon", &text)) << text;
    ASSERT_TRUE(wait_running("trvlmon"));
    int pid = query("trvlmon").pid;
    const std::string env = "TREVALO_SVC_ROOT=" + root_ + " ";

    run_result status = as_nobody(env + TRVLSC_BIN " status trvlmon");
    EXPECT_EQ(status.status, 0) << status.err;
    // Nobody cannot read the record and gets no display name between the parentheses, yet state
    // and pid still come through.
    EXPECT_TRUE(contains(status.out, "trvlmon (): running, pid " + std::to_string(pid))) << status.out;
    run_result list = as_nobody(env + TRVLSC_BIN " list");
    EXPECT_TRUE(contains(list.out, "trvlmon")) << list.out;
    EXPECT_TRUE(contains(list.out, "running")) << list.out;
    EXPECT_EQ(as_nobody(env + TRVLSC_BIN " stop trvlmon").status, 1);
    run_result pause = as_nobody(env + TRVLSC_BIN " pause trvlmon");
    EXPECT_EQ(pause.status, 1);
    EXPECT_TRUE(contains(pause.err, "Access denied")) << pause.err;
    run_result logoff = as_nobody(env + TRVLSC_BIN " logoff");
    EXPECT_EQ(logoff.status, 1);
    EXPECT_TRUE(contains(logoff.err, "Access denied")) << logoff.err;
    run_result peek = as_nobody("cat " + root_ + "/trvlmon.service " + root_ + "/trvlmon.lock");
    // cat fails when even one file is refused, so the empty output is what shows that the record
    // gave nothing away.
    EXPECT_NE(peek.status, 0);
    EXPECT_EQ(peek.out, "");
    svc_info after = query("trvlmon");
    EXPECT_TRUE(after.running && after.state == SVC_RUNNING);
    EXPECT_EQ(after.pid, pid);
    EXPECT_TRUE(svc_stop("trvlmon"));
}

TEST_F(HostileTest, RootsInstallLeavesOutFoldersAnotherUserCanChangeAndKeepsNoSecrets) {
    std::string user_bin = dir_ + "/nobody_bin", user_conf = dir_ + "/nobody_conf";
    for (const std::string& d : {user_bin, user_conf}) {
        std::filesystem::create_directories(d);
        ASSERT_EQ(chown(d.c_str(), NOBODY, NOBODY), 0);
    }
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    // Nobody's folder comes first, so the later check for "env=PATH=/usr/bin:" shows that it was
    // taken out while the entry behind it stayed. /tmp goes too: its sticky bit does not keep
    // others from adding programs.
    setenv("PATH", (user_bin + ":/usr/bin:/tmp:" + path).c_str(), 1);
    setenv("XDG_CONFIG_HOME", user_conf.c_str(), 1);
    // This folder does not exist yet, so its existing parent is judged: nobody owns that one and
    // could create the folder later.
    setenv("XDG_DATA_HOME", (user_conf + "/not_yet").c_str(), 1);
    setenv("TREVALO_TOKEN", "secret-value", 1);
    setenv("NOTIFY_SOCKET", "/run/systemd/notify", 1);
    run_result r = trvlmon({"-install"});
    // The environment belongs to the whole test process and is inherited by programs it starts, so
    // it is put back right after the install.
    setenv("PATH", path.c_str(), 1);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "TREVALO_TOKEN", "NOTIFY_SOCKET"}) unsetenv(name);
    EXPECT_EQ(r.status, 0);
    for (const std::string& warning :
         {"Warning: PATH entry \"" + user_bin + "\" left out: " + user_bin + " is owned by user 65534",
          std::string("Warning: PATH entry \"/tmp\" left out: /tmp is writable by group or others (mode 1777)"),
          "Warning: XDG_CONFIG_HOME=" + user_conf + " left out: " + user_conf + " is owned by user 65534",
          "Warning: XDG_DATA_HOME=" + user_conf + "/not_yet left out: " + user_conf + " is owned by user 65534"})
        EXPECT_TRUE(contains(r.out, warning)) << warning << "\n" << r.out;

    std::string record = read_file(root_ + "/trevalo.service");
    EXPECT_TRUE(contains(record, "\nenv=PATH=/usr/bin:")) << record;
    // With its colons, ":/tmp:" matches the entry /tmp itself and not a longer path that begins
    // with it.
    for (const std::string& gone : {user_bin, user_conf, std::string("TREVALO_TOKEN"), std::string("secret-value"),
                                    std::string("NOTIFY_SOCKET"), std::string(":/tmp:")})
        EXPECT_FALSE(contains(record, gone)) << gone;
    EXPECT_TRUE(contains(record, "env=SystemRoot=" + conf_ + "\n"));
    EXPECT_EQ(mode_of(root_), 0755);
    for (const char* file : {"/trevalo.service", "/trevalo.lock", "/trvlmon.service", "/trvlmon.lock"})
        EXPECT_EQ(mode_of(root_ + file), 0600) << file;
}

TEST_F(HostileTest, UnderUmaskZeroTheServiceAndItsFilesStayTheOwnersAlone) {
    loopback_server server([](int fd) { loopback_server::send_all(fd, "220 loopback FTP ready\r\n"); }, -1);
    // The entry needs the port of the running server, so the file is written after the server is
    // up. Its number 9 comes back in the log name TVT00009_00.log.
    write_file(home_ + "/trevalo.dat", "%9\tFTP\t-1\t300\tNone\t0\nDESCRIPTION=ftp 9\nHOST=127.0.0.1\nPORT=" +
                                           std::to_string(server.port()) + "\n");
    ASSERT_EQ(trvlmon({"-install"}).status, 0);
    // Children inherit the umask, so 0 reaches boot and what it starts. It is restored at once to
    // keep it away from files the test process creates later.
    mode_t old = umask(0);
    run_result boot = trvlsc({"boot"});
    umask(old);
    ASSERT_EQ(boot.status, 0) << boot.err;
    int pid = query("trevalo").pid;
    std::string proc_status = read_file("/proc/" + std::to_string(pid) + "/status");
    EXPECT_TRUE(contains(proc_status, "Umask:\t0022")) << proc_status;
    // Waits until tvtsum.dat exists, so that the service has produced files for the scan below
    // before it is stopped.
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(home_ + "/tvtsum.dat"); }, 20000));
    ASSERT_TRUE(wait_running("trvlmon"));
    ASSERT_TRUE(svc_stop("trevalo"));

    // Nothing of the service another user could read or change, but the
    // status files every user may read.
    int files = 0;
    for (const std::string& folder : {root_, home_, conf_}) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::string path = entry.path().string();
            int mode = mode_of(path);
            bool status = path.size() > 7 && path.compare(path.size() - 7, 7, ".status") == 0;
            // The mask holds the forbidden bits: a status file may have up to 0644, any other file
            // up to 0600. For example, 0640 & 0177 leaves 040 and fails. The length test above
            // keeps size() - 7 from wrapping on a short path.
            EXPECT_EQ(mode & (status ? 0133 : 0177), 0) << path << " " << std::oct << mode;
            ++files;
        }
    }
    EXPECT_TRUE(std::filesystem::exists(home_ + "/TVT00009_00.log"));
    EXPECT_GE(files, 9);
    EXPECT_EQ(mode_of(home_ + "/trevalo.dat"), 0600);
    EXPECT_EQ(mode_of(conf_ + "/trevalo.ini"), 0600);
}

TEST_F(HostileTest, ProgramsThatCannotReachTheirDispatcherEndAndLeaveNoProcess) {
    // Started as a service that is not there: it says so and ends.
    run_result lone = run("/usr/bin/env", {"TREVALO_SVC_NAME=ghost", TREVALO_BIN});
    EXPECT_EQ(lone.status, 1);
    EXPECT_TRUE(contains(lone.err, "trevalo: started as a service but cannot connect to the service layer"))
        << lone.err;

    // A folder too long for a control socket: install refuses it; a record
    // made by hand there starts a program that cannot bind, and ends.
    std::string deep = dir_ + "/" + std::string(60, 'd') + "/" + std::string(40, 'e');
    setenv("TREVALO_SVC_ROOT", deep.c_str(), 1);
    std::string text;
    EXPECT_EQ(svc_install("trvlmon", (bin_ + "/trvlmon").c_str(), "Trevalo Monitor", &text), 1);
    EXPECT_TRUE(contains(text, "Creation of service failed \nInvalid Parameter\n" + deep +
                                   ": not trusted: too long a path for the control socket of trvlmon"))
        << text;
    // With the right owner and modes these files pass the ownership checks, so the start gets as
    // far as running the program and the failure comes from its socket.
    write_file(deep + "/trvlmon.service", "name=trvlmon\npath=" + bin_ + "/trvlmon\nstart=3\n");
    write_file(deep + "/trvlmon.lock", "");
    for (const char* file : {"/trvlmon.service", "/trvlmon.lock"}) chmod((deep + file).c_str(), 0600);
    EXPECT_FALSE(svc_start("trvlmon", &text));
    EXPECT_TRUE(contains(text, "StartService trvlmon ")) << text;
    EXPECT_FALSE(query("trvlmon").running);
    setenv("TREVALO_SVC_ROOT", root_.c_str(), 1);

    // A delete while the program is on its way: it finds its service gone.
    std::string wrapper = dir_ + "/slow_trevalo";
    write_file(wrapper, std::string("#!/bin/sh\nsleep 1\nexec ") + TREVALO_BIN + "\n");
    chmod(wrapper.c_str(), 0755);
    ASSERT_EQ(svc_install("slow", wrapper.c_str(), "Slow", &text), 1);
    ASSERT_EQ(text, "");
    // svc_start waits for the program to connect, so it runs in a thread of its own with its own
    // string. The delete comes after 300 ms, inside the wrapper's one-second sleep, and get()
    // waits for the start to give up.
    auto start = std::async(std::launch::async, [] {
        std::string why;
        return svc_start("slow", &why);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(svc_del("slow"));
    EXPECT_FALSE(start.get());
    EXPECT_TRUE(svc_list().empty());
    EXPECT_TRUE(wait_for([] { return children_of_test().empty(); }, 10000));
}

TEST_F(HostileTest, StoppingAServiceMarkedForDeletionSucceedsAndRemovesIt) {
    ASSERT_EQ(trvlmon({"-install"}).status, 0);
    std::string text;
    ASSERT_TRUE(svc_start("trvlmon", &text)) << text;
    ASSERT_TRUE(wait_running("trvlmon"));
    int pid = query("trvlmon").pid;
    // Deleting a running service only marks it; the record goes when the service stops. trevalo,
    // registered by the same install, must remain in the list.
    EXPECT_TRUE(svc_del("trvlmon"));
    EXPECT_TRUE(query("trvlmon").marked_for_delete);
    EXPECT_TRUE(svc_stop("trvlmon"));
    EXPECT_EQ(reaper_.wait(pid, 5000), 0);
    EXPECT_EQ(svc_list(), std::vector<std::string>{"trevalo"});
}

TEST_F(HostileTest, AProgramThatNeverConnectsIsEndedWhenTheStartGivesUp) {
    std::string sleeper = dir_ + "/sleeper";
    // exec turns the started shell into the sleep itself, so ending that one process leaves no
    // orphan sleeping on.
    write_file(sleeper, "#!/bin/sh\nexec sleep 300\n");
    chmod(sleeper.c_str(), 0755);
    std::string text;
    ASSERT_EQ(svc_install("sleeper", sleeper.c_str(), "Sleeper", &text), 1);
    auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(svc_start("sleeper", &text));
    // The lower bound shows that the start gave the program its time instead of failing at once,
    // which makes this test last at least 29 seconds.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::seconds(29));
    EXPECT_EQ(text, "StartService sleeper The service did not answer in time.\n");
    EXPECT_TRUE(wait_for([] { return children_of_test().empty(); }, 5000));
}

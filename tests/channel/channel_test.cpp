#include "channel/channel.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/captured_warnings.h"
#include "support/loopback_server.h"

namespace {

// Compares the whole text, closing line feed included, so any change in a warning's wording or
// numbers makes the tests that expect it fail.
bool warned(const std::string& text) {
    for (const auto& w : g_warnings)
        if (w == text) return true;
    return false;
}

// True when text is head, " after ", a number and " seconds".
bool is_after_seconds(const std::string& text, const std::string& head) {
    std::string lead = head + " after ", tail = " seconds";
    // The length test comes first because the subtraction in the last compare would wrap for a
    // short text. It also demands at least one character for the number: with head "X", "X after
    // seconds" has 16 characters and is refused, while "X after 1 seconds" has 17 and leaves "1".
    if (text.size() <= lead.size() + tail.size() || text.compare(0, lead.size(), lead) != 0 ||
        text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    std::string number = text.substr(lead.size(), text.size() - lead.size() - tail.size());
    // Digits only, so a sign or a decimal point in the number is refused.
    return number.find_first_not_of("0123456789") == std::string::npos;
}

// The string is built while buf still exists, so a test can keep it across later channel calls, as
// timed_out does below. A null channel is allowed and gives a text of its own.
std::string error_text(const tcp_channel* ch) {
    char buf[1500];
    return tcp_error_text(ch, buf, sizeof buf);
}

// A port on 127.0.0.1 that refuses connections while the object lives.
struct refused_port {
    // Must be declared before port: members are initialised in this order, and the call that sets
    // port stores the socket here. The other way round, -1 would overwrite it and the destructor
    // could not close it.
    int sk = -1;
    int port = loopback_server::refused_port(&sk);
    ~refused_port() { close(sk); }
};

class Channel : public ::testing::Test {
protected:
    tcp_channel* ch = nullptr;

    void SetUp() override {
        tcp_init(capture_warning);
        // Cleared after the handler is installed, so that a test sees only warnings it caused
        // itself.
        g_warnings.clear();
        tcp_new(&ch);
        // Milliseconds: the time-out tests expect this value to be reported as "after 1 seconds".
        ch->read_timeout = 1000;  // as CONNECT sets it
    }
    void TearDown() override {
        // Has to come before tcp_free, which sets ch to null.
        tcp_set_exit(ch);
        tcp_free(&ch);
    }
    // The null last argument appears as the empty "bind=()" in the connect warning.
    bool open(int port) { return tcp_open(ch, "127.0.0.1", port, nullptr); }
    // The next line as READLN reads it, or "<none>".
    std::string line() {
        char buf[1024];
        return tcp_readline(ch, buf, sizeof buf) ? std::string(buf) : std::string("<none>");
    }
};

TEST_F(Channel, LinesOfOnePacketComeFromTheBufferWithTheirLineEndsRemoved) {
    loopback_server server([](int fd) {
        loopback_server::send_all(fd, "one\r\ntwo\nlf only\ncr2\r\r\nlone\rcr\n");
        loopback_server::wait_for_client(fd);
    });
    ASSERT_TRUE(open(server.port()));
    EXPECT_EQ(line(), "one");
    // inupto is how far the held bytes have been used and inlen how many there are, so a gap
    // between them means that the first read took in more than its own line.
    EXPECT_GT(ch->inlen, ch->inupto) << "the other lines must already be held";
    EXPECT_EQ(line(), "two");
    EXPECT_EQ(line(), "lf only");
    EXPECT_EQ(line(), "cr2\r");     // only one CR before the LF is removed
    EXPECT_EQ(line(), "lone\rcr");  // a CR alone ends nothing
    // Still the size a new channel starts with: short lines do not make the buffer grow.
    EXPECT_EQ(ch->maxinbf, 2000);
}

TEST_F(Channel, LongLineIsCutToTheBufferAndItsRestDropped) {
    loopback_server server([](int fd) {
        // The line fits the channel's 2000-byte buffer but not the caller's 1024 bytes. 1023
        // characters are returned and the other 477 must go, or they would turn up as the next
        // line.
        loopback_server::send_all(fd, std::string(1500, 'a') + "\nnext\n");
        loopback_server::wait_for_client(fd);
    });
    ASSERT_TRUE(open(server.port()));
    EXPECT_EQ(line(), std::string(1023, 'a'));
    EXPECT_EQ(line(), "next");
}

TEST_F(Channel, NulIsDroppedAndTheLineEndsAtItsLineFeed) {
    loopback_server server([](int fd) {
        // The length is given because a plain C string would end at the first NUL. The 14 bytes
        // are 5 for the first line, 2 for the second and 7 for "second" with its line feed.
        loopback_server::send_all(fd, std::string("a\0b\r\n\0\nsecond\n", 14));
        loopback_server::wait_for_client(fd);
    });
    ASSERT_TRUE(open(server.port()));
    EXPECT_EQ(line(), "ab");
    EXPECT_EQ(line(), "");  // a line of one NUL is an empty line
    EXPECT_EQ(line(), "second");
}

// A hostile FTP server: "500 xxx...220 fake" over more than the buffer must
// not let its tail pass as a "220" greeting.
TEST_F(Channel, OverLongLineIsOneLineAndItsTailIsNeverALineOfItsOwn) {
    // The lengths step over the 1998 bytes held in the warning checked at the end. 1996 characters
    // and CR LF just fit, 1997 leave the LF outside, 1998 leave both outside, and 4100 and 9000
    // need the buffer filled more than once.
    struct {
        int length;         // characters before the CR LF
        bool tail_later;    // the rest of the line arrives in a later packet
    } cases[] = {{1996, false}, {1997, false}, {1998, false}, {1999, false}, {2008, false},
                 {2008, true}, {4100, false}, {9000, true}};
    for (const auto& c : cases) {
        // "500 " and "220 fake" take 12 characters, so the filler is the length less 12, for
        // example 1984 for 1996.
        std::string text = "500 " + std::string(static_cast<size_t>(c.length - 12), 'x') + "220 fake";
        ASSERT_EQ(static_cast<int>(text.size()), c.length);
        // The handler uses text and c by reference. The server is declared after them and so is
        // destroyed before they go at the end of each round.
        loopback_server server([&](int fd) {
            if (c.tail_later) {
                // The first part has no line end, and the pause makes the tail come in a packet of
                // its own. The second pause keeps "221 next" apart from the tail. Both are well
                // below the read time-out, so line() does not give up in between.
                loopback_server::send_all(fd, text.substr(0, 1500));
                usleep(200000);
                loopback_server::send_all(fd, text.substr(1500) + "\r\n");
                usleep(200000);
                loopback_server::send_all(fd, "221 next\r\n");
            } else {
                loopback_server::send_all(fd, text + "\r\n221 next\r\n");
            }
            loopback_server::wait_for_client(fd);
        });
        ASSERT_TRUE(open(server.port())) << c.length;
        EXPECT_EQ(line(), text.substr(0, 1023)) << c.length;
        // If the dropped tail were taken for a line, "220 fake" or a piece of the filler would be
        // read here.
        EXPECT_EQ(line(), "221 next") << c.length << (c.tail_later ? " tail later" : "");
        tcp_socket_close(ch);
        server.wait(true);
    }
    // Checked once after the loop, since the warnings pile up over all the cases and one match is
    // enough.
    EXPECT_TRUE(warned("No end of line in input buffer inupto=0 inlen=1998 maxinbf=2000 max=1124\n"));
}

TEST_F(Channel, OverLongLineReadIntoALargerDestinationIsCutToTheBuffer) {
    loopback_server server([](int fd) {
        loopback_server::send_all(fd, std::string(7000, 'y') + "tail\nnext\n");
        loopback_server::wait_for_client(fd);
    });
    ASSERT_TRUE(open(server.port()));
    // Larger than the 2000 bytes a new channel can hold, so one result has to be put together from
    // more than one buffer's worth. 2999 characters are returned and the other 4005, "tail" among
    // them, are dropped.
    std::vector<char> buf(3000);
    ASSERT_EQ(tcp_readline(ch, buf.data(), 3000), 1);
    EXPECT_EQ(std::string(buf.data()), std::string(2999, 'y'));
    EXPECT_EQ(line(), "next");
}

// A greeting that trickles in for longer than the channel's read time-out:
// each call gives up after about the time-out with the state of a silent peer
// (open, would block, the real seconds), keeps what arrived, and the next
// call, as READLN makes it within the test's TIMEOUT, completes the line.
TEST_F(Channel, LineTricklingInLongerThanTheReadTimeOutWaitsLikeASilentPeer) {
    const std::string greeting = "220 slow server ready";
    loopback_server server([&](int fd) {
        for (char c : greeting) {
            loopback_server::send_all(fd, std::string(1, c));
            usleep(150000);  // about 3.2 s for the whole greeting
        }
        loopback_server::send_all(fd, "\r\n");
        loopback_server::wait_for_client(fd);
    });
    ASSERT_TRUE(open(server.port()));
    // After one second about seven characters have arrived, and the call must keep them for the
    // next one instead of returning them as a line.
    EXPECT_EQ(line(), "<none>");
    EXPECT_TRUE(tcp_is_open(ch));
    EXPECT_TRUE(tcp_would_block(ch)) << "READLN must go on with its attempts";
    EXPECT_STREQ(ch->fail_detail, "after 1 seconds");
    EXPECT_EQ(error_text(ch), std::string(strerror(EAGAIN)) + " after 1 seconds");

    // READLN's loop with TIMEOUT 10: at most 11 attempts while would-block.
    std::string got = "<none>";
    // The call above was the first attempt, so counting from 1 to 10 makes 11 in all. At about a
    // second each they outlast the 3.2 s greeting. A lost piece from any attempt would leave got
    // shorter than the greeting.
    for (int attempt = 1; attempt < 11 && got == "<none>" && tcp_would_block(ch); ++attempt) got = line();
    EXPECT_EQ(got, greeting);
}

TEST_F(Channel, PartialLastLineIsNotReturnedAndPeerCloseClosesTheChannel) {
    // The handler returns at once, so the connection ends with "last" still lacking its line feed.
    loopback_server server([](int fd) { loopback_server::send_all(fd, "first\nlast"); });
    ASSERT_TRUE(open(server.port()));
    EXPECT_EQ(line(), "first");
    EXPECT_EQ(line(), "<none>");
    EXPECT_FALSE(tcp_is_open(ch));
    // This is what tells a closed peer from a silent one: a READLN loop stops here instead of
    // trying again.
    EXPECT_FALSE(tcp_would_block(ch));
    // Later reads fail at once.
    EXPECT_EQ(line(), "<none>");
    EXPECT_STREQ(ch->fail_detail, "socket invalid");
}

TEST_F(Channel, SilentPeerTimesOutOpenAndWouldBlockAndTheDetailOutlivesLaterFailures) {
    loopback_server server([](int fd) { loopback_server::wait_for_client(fd); });
    ASSERT_TRUE(open(server.port()));
    EXPECT_EQ(line(), "<none>");
    EXPECT_TRUE(tcp_is_open(ch));
    EXPECT_TRUE(tcp_would_block(ch));
    std::string timed_out = error_text(ch);
    EXPECT_TRUE(is_after_seconds(timed_out, strerror(EAGAIN))) << timed_out;

    // A refused connection records its own error; the detail stays.
    refused_port refused;
    // The time-out left the channel open, so it is closed before the next connection is tried.
    tcp_socket_close(ch);
    EXPECT_FALSE(open(refused.port));
    // The reason is now the refusal, but the seconds still come from the earlier time-out.
    EXPECT_TRUE(is_after_seconds(error_text(ch), strerror(ECONNREFUSED))) << error_text(ch);
}

TEST_F(Channel, SetExitEndsASlicedReadAfterOneSlice) {
    loopback_server server([](int fd) { loopback_server::wait_for_client(fd); });
    ASSERT_TRUE(open(server.port()));
    // A read that ignored the exit mark would sit here for a minute.
    ch->read_timeout = 60000;
    tcp_set_exit(ch);
    EXPECT_EQ(line(), "<none>");
    EXPECT_TRUE(warned("Fake channel close for tcp_set_exit\n"));
    // The close is only pretended: the read ends early but the socket stays open.
    EXPECT_TRUE(tcp_is_open(ch));
}

TEST_F(Channel, PrintfSendsAtMost3999CharactersAndNothingForAnEmptyText) {
    // Declared outside the block so that it outlives the server, whose handler writes to it. It is
    // read only after the server is gone.
    std::string received;
    {
        loopback_server server([&](int fd) { received = loopback_server::read_all(fd); });
        ASSERT_TRUE(open(server.port()));
        EXPECT_TRUE(tcp_printf(ch, "%s", ""));
        // The text is cut without an error: the call still reports success.
        EXPECT_TRUE(tcp_printf(ch, "%s", std::string(5000, 'z').c_str()));
        EXPECT_TRUE(tcp_printf(ch, "%d%s", 42, "\r\n"));
        // The handler reads until the client closes, so this has to precede the wait or both sides
        // would wait for each other.
        tcp_socket_close(ch);
        server.wait();  // until the server has read to the end, not stopped early
    }
    EXPECT_EQ(received, std::string(3999, 'z') + "42\r\n");
}

TEST_F(Channel, WritingToAPeerThatClosedFailsAndClosesWithoutKillingTheProgram) {
    loopback_server server([](int) {});
    ASSERT_TRUE(open(server.port()));
    std::string block(1000, 'w');
    bool ok = true;
    // The first writes can succeed, because the system accepts bytes before it learns that the
    // peer has gone. The loop therefore repeats for up to about half a second. An unguarded write
    // to such a socket raises SIGPIPE, which would end the test program.
    for (int i = 0; i < 50 && ok; ++i) {
        ok = tcp_printf(ch, "%s", block.c_str());
        if (ok) usleep(10000);
    }
    EXPECT_FALSE(ok);
    EXPECT_FALSE(tcp_is_open(ch));
    EXPECT_FALSE(tcp_printf(ch, "%s", "more"));
}

TEST_F(Channel, RefusedConnectionLeavesNoSocketAndTheSystemsText) {
    refused_port refused;
    EXPECT_FALSE(open(refused.port));
    EXPECT_EQ(ch->sk, -1);
    EXPECT_FALSE(tcp_is_open(ch));
    // No read timed out on this channel before, so no seconds follow the system's text.
    EXPECT_EQ(error_text(ch), strerror(ECONNREFUSED));
    EXPECT_TRUE(warned("Connect failed (127.0.0.1:" + std::to_string(refused.port) + ") bind=() " +
                       strerror(ECONNREFUSED) + "\n"));
}

TEST_F(Channel, HostTextMayCarryThePortAndCapitalLetters) {
    // The last pattern has no %d; snprintf ignores the surplus argument.
    const char* hosts[] = {"127.0.0.1:%d", "LOCALHOST:%d", "LocalHost"};
    loopback_server server([](int fd) { loopback_server::send_all(fd, "220 ready\n"); }, 3);
    for (const char* pattern : hosts) {
        char host[64];
        snprintf(host, sizeof host, pattern, server.port());
        int port = strchr(pattern, ':') ? 25 : server.port();  // the suffix wins over the argument
        ASSERT_TRUE(tcp_open(ch, host, port, nullptr)) << host;
        EXPECT_EQ(line(), "220 ready") << host;
        EXPECT_TRUE(fcntl(ch->sk, F_GETFD) & FD_CLOEXEC) << "socket must not be inherited";
        tcp_socket_close(ch);
    }
}

TEST_F(Channel, PortOutsideTheSixteenBitRangeNeverWrapsOntoAnotherPort) {
    loopback_server server([](int fd) { loopback_server::send_all(fd, "220 other service\n"); }, -1);
    const int p = server.port();
    // Cut to 16 bits, the first three would all become p again: with p = 40000 they are 105536,
    // -25536 and 171072. In the same way -1 would become 65535 and 65536 would become 0.
    const int wrapping[] = {p + 65536, p - 65536, p + 131072, -1, 65536};
    for (int port : wrapping) {
        EXPECT_FALSE(tcp_open(ch, "127.0.0.1", port, nullptr)) << port;
        EXPECT_FALSE(tcp_is_open(ch)) << port;
        std::string host = "127.0.0.1:" + std::to_string(port);
        // The argument is a good port here, so success would mean that the bad suffix was ignored.
        EXPECT_FALSE(tcp_open(ch, host.c_str(), p, nullptr)) << host;
    }
    // Must be checked before the valid connection below, which is accepted.
    EXPECT_EQ(server.accepted(), 0);
    EXPECT_TRUE(tcp_open(ch, "127.0.0.1", p, nullptr)) << "the port itself still connects";
}

// Uses up every descriptor the process may open while it lives (the soft
// limit is lowered first, so few are needed), then gives them back.
class descriptors_exhausted {
public:
    descriptors_exhausted() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        // Only the soft limit changes. A lowered hard limit could not be raised again without
        // privilege.
        low.rlim_cur = 64;
        setrlimit(RLIMIT_NOFILE, &low);
        // Duplicates descriptor 0, which must be open, into the lowest free number until the limit
        // makes the call fail.
        for (int fd; (fd = fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0;) held_.push_back(fd);
    }
    ~descriptors_exhausted() {
        for (int fd : held_) close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    rlimit saved_{};
    std::vector<int> held_;
};

TEST_F(Channel, ConnectWithoutAFreeDescriptorSaysTooManyOpenFiles) {
    loopback_server server([](int) {}, -1);
    // The server's thread is under way before the descriptors run out: the
    // undefined-behaviour sanitizer checks its start through a pipe of its
    // own, and reports a false "invalid vptr" when it cannot open one.
    ASSERT_TRUE(tcp_open(ch, "127.0.0.1", server.port(), nullptr));
    // Waits up to 10 s for the accept.
    for (int i = 0; i < 1000 && server.accepted() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.accepted(), 1);
    tcp_socket_close(ch);
    for (const char* host : {"127.0.0.1", "localhost"}) {
        // Carried out of the inner block so that the checks run with the descriptors given back.
        bool opened;
        {
            descriptors_exhausted full;
            opened = tcp_open(ch, host, server.port(), nullptr);
        }
        EXPECT_FALSE(opened) << host;
        EXPECT_EQ(ch->last_error, EMFILE) << host;
        EXPECT_EQ(error_text(ch), strerror(EMFILE)) << host;
    }
    EXPECT_TRUE(warned("Can't dupsocket connect to {127.0.0.1} \n"));
    EXPECT_TRUE(tcp_open(ch, "127.0.0.1", server.port(), nullptr)) << "connects again once descriptors are free";
}

TEST_F(Channel, UnreadBytesOfTheFirstConnectionAreReadFirstAfterReopening) {
    loopback_server first([](int fd) {
        loopback_server::send_all(fd, "a\nb\n");
        loopback_server::wait_for_client(fd);
    });
    loopback_server second([](int fd) {
        loopback_server::send_all(fd, "c\n");
        loopback_server::wait_for_client(fd);
    });
    ASSERT_TRUE(open(first.port()));
    // Both lines were sent together, so "b" is already in the channel's buffer when the first
    // connection is closed. Closing drops the socket but not these bytes.
    EXPECT_EQ(line(), "a");
    tcp_socket_close(ch);
    ASSERT_TRUE(open(second.port()));
    EXPECT_EQ(line(), "b");
    EXPECT_EQ(line(), "c");
}

TEST_F(Channel, FailedNameLookUpGivesTheResolversText) {
    // A DNS label may have at most 63 characters.
    std::string name = std::string(70, 'x') + ".invalid";  // label too long: refused before any query
    EXPECT_FALSE(tcp_open(ch, name.c_str(), 80, nullptr));
    // Resolver codes are negative here while errno values are positive, so the sign shows which
    // kind of text belongs to last_error.
    EXPECT_LT(ch->last_error, 0);
    EXPECT_EQ(error_text(ch), gai_strerror(ch->last_error));
    EXPECT_FALSE(tcp_open(ch, "", 80, nullptr));
}

// Does not use the fixture, because it checks the results of tcp_new and tcp_free themselves.
TEST(ChannelLifecycle, ChannelWithoutConnectionFailsQuietlyAndIsReleasedOnce) {
    tcp_init(capture_warning);
    g_warnings.clear();
    EXPECT_EQ(error_text(nullptr), "Channel structure is NULL");
    tcp_channel* ch = nullptr;
    ASSERT_EQ(tcp_new(&ch), 1);
    EXPECT_EQ(ch->sk, -1);
    EXPECT_EQ(ch->maxinbf, 2000);
    EXPECT_FALSE(tcp_is_open(ch));
    EXPECT_EQ(tcp_socket_close(ch), 1);
    // Closing again is allowed and reports success again.
    EXPECT_EQ(tcp_socket_close(ch), 1);
    ch->read_timeout = 1000;
    char buf[16];
    EXPECT_EQ(tcp_readline(ch, buf, sizeof buf), 0);
    EXPECT_STREQ(ch->fail_detail, "socket invalid");
    EXPECT_FALSE(tcp_printf(ch, "x"));
    EXPECT_FALSE(tcp_set_blocking(ch, 1));

    // A copy of a pointer already in use. tcp_new warns but still stores a new channel in other,
    // so ch keeps the first one and each is released by its own tcp_free.
    tcp_channel* other = ch;
    tcp_new(&other);
    EXPECT_TRUE(warned("tcp_new, not passed null pointer\n"));
    EXPECT_EQ(tcp_free(&other), 1);

    EXPECT_EQ(tcp_free(&ch), 1);
    EXPECT_EQ(ch, nullptr);
    // The first release set ch to null, so a second one finds nothing to free and returns 0.
    EXPECT_EQ(tcp_free(&ch), 0);
}

}  // namespace

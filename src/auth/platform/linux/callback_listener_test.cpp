#include "auth/callback_listener.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vx::auth {
namespace {

using namespace std::chrono_literals;

// A raw TCP client on 127.0.0.1, so the test controls every byte and every close.
class Client {
public:
    explicit Client(std::uint16_t port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client() { ::close(m_fd); }

    bool connected() const { return m_connected; }
    int fd() const { return m_fd; }
    void send(std::string_view bytes) {
        ASSERT_EQ(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size());
    }
    void shut_write() { ::shutdown(m_fd, SHUT_WR); }

    struct Answer {
        std::string bytes;
        bool reset = false;
    };
    // Everything until the server closes (or 10 s pass, which fails the caller's comparison).
    Answer read_all() {
        Answer answer;
        char buffer[4096];
        while (true) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 10'000) <= 0) break;
            ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n < 0) answer.reset = true;
            if (n <= 0) break;
            answer.bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return answer;
    }

private:
    int m_fd;
    bool m_connected = false;
};

CallbackListener bind_any() {
    const std::uint16_t any[] = {0};
    auto listener = bind_callback_listener(any);
    EXPECT_TRUE(listener) << listener.error();
    return std::move(*listener);
}

auto serve_async(const CallbackListener& listener, std::chrono::milliseconds wait = 20s, ServeOptions options = {}) {
    return std::async(std::launch::async, [&listener, wait, options] {
        return serve_oauth_callback(listener, net::Clock::now() + wait, options);
    });
}

const std::string kRequestTail = "\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\nAccept: */*\r\n\r\n";

TEST(CallbackListener, AnswersTheRedirectWithThePageAndGivesTheRawQuery) {
    EXPECT_EQ(kCallbackPage.size(), 190u);
    EXPECT_EQ(kGoodAnswer.size(), 289u);
    EXPECT_EQ(kNotFoundAnswer.size(), 64u);

    auto listener = bind_any();
    auto served = serve_async(listener);
    Client browser(listener.port);
    ASSERT_TRUE(browser.connected());
    // Headers and a body after the line: the graceful close must still let the browser read the page.
    browser.send("GET /callback?code=a%2Bb&state=s+1&iss=http%3A%2F%2Fx HTTP/1.1" + kRequestTail +
                 std::string(3000, 'b'));
    auto answer = browser.read_all();
    EXPECT_FALSE(answer.reset);
    EXPECT_EQ(answer.bytes, kGoodAnswer);
    auto query = served.get();
    ASSERT_TRUE(query) << query.error().message;
    EXPECT_EQ(*query, "code=a%2Bb&state=s+1&iss=http%3A%2F%2Fx");

    // The listener closed first, so its side of that connection waits in TIME_WAIT; the next
    // sign-in must still be able to bind the same port.
    const std::uint16_t port = listener.port;
    listener = CallbackListener{};
    const std::uint16_t same[] = {port};
    auto again = bind_callback_listener(same);
    EXPECT_TRUE(again) << again.error();
}

TEST(CallbackListener, APeerThatResetsBeforeTheAnswerCostsOnlyItsConnection) {
    auto listener = bind_any();
    auto served = serve_async(listener);
    {
        // Closing with unread data and a zero linger sends a reset; our answer then meets a dead
        // socket, which must not raise SIGPIPE or end the wait.
        Client gone(listener.port);
        linger hard{1, 0};
        ASSERT_EQ(::setsockopt(gone.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
        gone.send("GET /favicon.ico HTTP/1.1\r\n");
    }
    {
        Client gone(listener.port);
        linger hard{1, 0};
        ::setsockopt(gone.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    Client browser(listener.port);
    browser.send("GET /callback?code=c HTTP/1.1\r\n");
    EXPECT_EQ(browser.read_all().bytes, kGoodAnswer);
    EXPECT_EQ(served.get().value(), "code=c");
}

TEST(CallbackListener, OtherRequestsGet404AndTheWaitGoesOn) {
    auto listener = bind_any();
    auto served = serve_async(listener);
    const std::string refused[] = {
        "GET /favicon.ico HTTP/1.1",
        "GET /callback HTTP/1.1",
        "GET /callback? HTTP/1.1",
        "GET /callback/?code=c HTTP/1.1",
        "GET /Callback?code=c HTTP/1.1",
        "GET /x/callback?code=c HTTP/1.1",
        "GET",
        "",
        "GET\n/other?x=1 HTTP/1.1",
    };
    for (const auto& line : refused) {
        SCOPED_TRACE(line);
        Client browser(listener.port);
        browser.send(line + kRequestTail);
        auto answer = browser.read_all();
        EXPECT_FALSE(answer.reset);
        EXPECT_EQ(answer.bytes, kNotFoundAnswer);
    }
    // Any method word, Unicode white space between words, and a lone LF that is not a line end.
    Client browser(listener.port);
    browser.send("BREW\xC2\xA0\n/callback?x=1\r\n");
    EXPECT_EQ(browser.read_all().bytes, kGoodAnswer);
    auto query = served.get();
    ASSERT_TRUE(query) << query.error().message;
    EXPECT_EQ(*query, "x=1");
}

TEST(CallbackListener, AssemblesALineFromPiecesOrUpToThePeersClose) {
    auto listener = bind_any();
    {
        auto served = serve_async(listener);
        Client browser(listener.port);
        for (std::string_view piece : {"GET /cal", "lback?co", "de=c&state=s HTTP/1.1\r", "\nHost: x\r\n\r\n"}) {
            browser.send(piece);
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(browser.read_all().bytes, kGoodAnswer);
        EXPECT_EQ(served.get().value(), "code=c&state=s");
    }
    {
        auto served = serve_async(listener);
        Client browser(listener.port);
        browser.send("GET /callback?code=c");
        browser.shut_write();
        EXPECT_EQ(browser.read_all().bytes, kGoodAnswer);
        EXPECT_EQ(served.get().value(), "code=c");
    }
}

TEST(CallbackListener, AnIdlePreconnectionDoesNotHoldUpTheRedirect) {
    auto listener = bind_any();
    ServeOptions options;
    options.head_deadline = 60s;  // far beyond the test: the redirect must not wait for it
    auto served = serve_async(listener, 120s, options);
    Client idle(listener.port);
    Client idle_with_half_a_line(listener.port);
    idle_with_half_a_line.send("GET /callback?co");
    Client browser(listener.port);
    browser.send("GET /callback?code=c&state=s HTTP/1.1" + kRequestTail);
    EXPECT_EQ(browser.read_all().bytes, kGoodAnswer);
    EXPECT_EQ(served.get().value(), "code=c&state=s");
}

TEST(CallbackListener, IdleAndTricklingConnectionsAreClosedUnanswered) {
    auto listener = bind_any();
    ServeOptions options;
    // The browser's connection below is held to the same allowance between its connect and its
    // send; a generous one keeps a test thread that is descheduled there from being dropped.
    options.head_deadline = 1s;
    auto served = serve_async(listener, 60s, options);
    Client idle(listener.port);
    EXPECT_EQ(idle.read_all().bytes, "");

    // A byte every 100 ms does not buy more time: the deadline counts from the accept.
    Client trickling(listener.port);
    const auto started = net::Clock::now();
    bool closed = false;
    for (int i = 0; i < 100 && !closed; ++i) {
        ::send(trickling.fd(), "G", 1, MSG_NOSIGNAL);
        pollfd p{trickling.fd(), POLLIN, 0};
        char byte = 0;
        closed = ::poll(&p, 1, 100) > 0 && ::recv(trickling.fd(), &byte, 1, 0) <= 0;
    }
    EXPECT_TRUE(closed) << "still open after 10 s of trickling";
    std::cout << "trickling connection closed after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(net::Clock::now() - started).count()
              << " ms (deadline 1000 ms)\n";

    Client browser(listener.port);
    browser.send("GET /callback?code=c HTTP/1.1\r\n");
    EXPECT_EQ(browser.read_all().bytes, kGoodAnswer);
    EXPECT_TRUE(served.get());
}

// A slow pass of the listener must not count a connection idle while its request sits unread:
// with no idle allowance at all, a request that is already waiting is still answered.
TEST(CallbackListener, AWaitingRequestIsReadBeforeItsConnectionCountsAsIdle) {
    auto listener = bind_any();
    Client browser(listener.port);
    browser.send("GET /callback?code=c&state=s HTTP/1.1" + kRequestTail);
    ServeOptions options;
    options.head_deadline = 0ms;
    auto query = serve_oauth_callback(listener, net::Clock::now() + 5s, options);
    ASSERT_TRUE(query) << query.error().message;
    EXPECT_EQ(*query, "code=c&state=s");
    EXPECT_EQ(browser.read_all().bytes, kGoodAnswer);
}

// Local programs can hold connections open: clients that send a byte every 5 s, or nothing at
// all, however many there are, must not keep the browser's redirect from being read. Their
// deadline is set far beyond the test here, so only making room for new connections can let the
// redirect through.
TEST(CallbackListener, SlowAndIdleClientsCannotStarveTheRedirect) {
    struct Case {
        const char* name;
        int clients;
        bool trickle;
    };
    const Case cases[] = {{"16 trickling clients", 16, true}, {"64 idle clients", 64, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto listener = bind_any();
        ServeOptions options;
        options.head_deadline = 120s;
        auto served = serve_async(listener, 120s, options);

        std::vector<std::unique_ptr<Client>> crowd;
        for (int i = 0; i < c.clients; ++i) {
            crowd.push_back(std::make_unique<Client>(listener.port));
            ASSERT_TRUE(crowd.back()->connected());
            if (c.trickle) crowd.back()->send("G");
        }
        std::mutex mutex;
        std::condition_variable stop_trickling;
        bool done = false;
        std::thread trickler;
        if (c.trickle) {
            trickler = std::thread([&] {
                std::unique_lock<std::mutex> lock(mutex);
                while (!stop_trickling.wait_for(lock, 5s, [&] { return done; }))
                    for (auto& client : crowd) ::send(client->fd(), "E", 1, MSG_NOSIGNAL);
            });
        }

        const auto started = net::Clock::now();
        Client browser(listener.port);
        ASSERT_TRUE(browser.connected());
        browser.send("GET /callback?code=c&state=s HTTP/1.1" + kRequestTail);
        auto answer = browser.read_all();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(net::Clock::now() - started);
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        stop_trickling.notify_all();
        if (trickler.joinable()) trickler.join();

        EXPECT_EQ(answer.bytes, kGoodAnswer);
        auto query = served.get();
        ASSERT_TRUE(query) << query.error().message;
        EXPECT_EQ(*query, "code=c&state=s");
        std::cout << c.name << ": the redirect was answered " << took.count() << " ms after its connect\n";
    }
}

TEST(CallbackListener, AnOverlongRequestLineEndsTheWait) {
    auto listener = bind_any();
    auto served = serve_async(listener);
    Client browser(listener.port);
    browser.send("GET /callback?" + std::string(kRequestLineLimit, 'a'));
    auto query = served.get();
    ASSERT_FALSE(query);
    EXPECT_EQ(query.error().kind, ServeFailureKind::Failed);
    EXPECT_EQ(query.error().message, "callback request line too long");
    EXPECT_EQ(browser.read_all().bytes, "");  // closed unanswered
}

TEST(CallbackListener, TheDeadlineEndsTheWait) {
    auto listener = bind_any();
    Client idle(listener.port);
    auto query = serve_oauth_callback(listener, net::Clock::now() + 50ms);
    ASSERT_FALSE(query);
    EXPECT_EQ(query.error().kind, ServeFailureKind::TimedOut);
}

TEST(CallbackListener, BindsTheFirstFreePortOfTheList) {
    EXPECT_EQ(std::vector<std::uint16_t>(kCallbackPorts.begin(), kCallbackPorts.end()),
              (std::vector<std::uint16_t>{8765, 8766, 8767, 8768, 8769}));
    // Five ports held by the test stand for five ports taken by other programs.
    std::vector<CallbackListener> held;
    std::vector<std::uint16_t> ports;
    for (int i = 0; i < 5; ++i) {
        held.push_back(bind_any());
        ports.push_back(held.back().port);
    }
    auto refused = bind_callback_listener(ports);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "could not bind any loopback callback port ([" + std::to_string(ports[0]) + ", " +
                                   std::to_string(ports[1]) + ", " + std::to_string(ports[2]) + ", " +
                                   std::to_string(ports[3]) + ", " + std::to_string(ports[4]) + "] all in use)");

    const std::uint16_t free_port = ports[4];
    held.pop_back();  // releases the last one
    const std::uint16_t first_busy[] = {ports[0], free_port};
    auto bound = bind_callback_listener(first_busy);
    ASSERT_TRUE(bound) << bound.error();
    EXPECT_EQ(bound->port, free_port);
}

TEST(CallbackQuery, ParseCallbackTable) {
    struct Case {
        const char* query;
        std::string outcome;  // "code|state" or the error text
    };
    const Case cases[] = {
        {"code=abc&state=xyz", "abc|xyz"},
        {"code=abc&state=xyz&iss=http%3A%2F%2F127.0.0.1", "abc|xyz"},
        {"state=a&code=c&state=b", "c|b"},
        {"code=a%2Bb+c&state=%zz", "a+b c|%zz"},
        {"&&code=c&&state=s&", "c|s"},
        {"error=access_denied&state=s", "token exchange failed: authorize error: access_denied"},
        {"error=&state=s", "token exchange failed: authorize error:"},
        {"error", "token exchange failed: authorize error:"},
        {"error=e&error_description=User+denied&code=c&state=s",
         "token exchange failed: authorize error: e User denied"},
        {"state=s", "invalid oauth configuration: callback missing code"},
        {"code=&state=s", "invalid oauth configuration: callback missing code"},
        {"code=c", "invalid oauth configuration: callback missing state"},
        {"code=c&state=", "invalid oauth configuration: callback missing state"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto params = parse_callback(c.query);
        EXPECT_EQ(params ? params->code + "|" + params->state : params.error().text(), c.outcome);
    }
}

TEST(CallbackQuery, RequestTarget) {
    EXPECT_EQ(request_target("GET /a?b HTTP/1.1"), "/a?b");
    EXPECT_EQ(request_target("  GET\t\t/a  "), "/a");
    EXPECT_EQ(request_target("GET\xE3\x80\x80/a"), "/a");  // ideographic space
    EXPECT_EQ(request_target("GET"), "");
    EXPECT_EQ(request_target(""), "");
}

}  // namespace
}  // namespace vx::auth

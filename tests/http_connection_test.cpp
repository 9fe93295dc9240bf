// A connection kept open for several POSTs (HTTP/1.1 keep-alive) against a scripted server on
// loopback: each answer is read exactly to the end its framing gives, so that the next one is
// read whole, and a connection is kept only where nothing says that it ends.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "base/run_end.hpp"
#include "transport/http_exchange.hpp"

namespace zybra::routes {

using namespace transport;  // the HTTP and TLS transport the routes rest on
using linux_platform::Bounds;
namespace {

// A server that takes one connection for each list of answers, and gives each request of it the
// next answer of the list, whole; then it closes that connection.
class ScriptedServer {
  public:
    explicit ScriptedServer(std::vector<std::vector<std::string>> connections) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(listen(listener_, 4), 0);
        EXPECT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, connections = std::move(connections)] {
            for (const std::vector<std::string>& answers : connections) {
                Serve(answers);
            }
        });
    }
    ~ScriptedServer() {
        thread_.join();
        close(listener_);
    }
    int Port() const { return port_; }

  private:
    void Serve(const std::vector<std::string>& answers) const {
        const int fd = accept(listener_, nullptr, nullptr);
        std::string arrived;
        for (const std::string& answer : answers) {
            // The request: its head, then its body of Content-Length octets.
            std::size_t end;
            while ((end = arrived.find("\r\n\r\n")) == std::string::npos && More(fd, arrived)) {
            }
            const std::size_t field = arrived.find("Content-Length: ");
            const std::size_t body =
                field == std::string::npos ? 0 : std::stoul(arrived.substr(field + 16));
            while (end != std::string::npos && arrived.size() < end + 4 + body &&
                   More(fd, arrived)) {
            }
            arrived.erase(0, std::min(arrived.size(), end + 4 + body));
            EXPECT_EQ(send(fd, answer.data(), answer.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(answer.size()));
        }
        close(fd);
    }
    static bool More(int fd, std::string& arrived) {
        char buffer[4096];
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        arrived.append(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
        return got > 0;
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

const std::string kOk = "HTTP/1.1 200 OK\r\n";

TEST(HttpConnection, EachAnswerIsReadToItsEndAndTheConnectionKeptOnlyWhereItGoesOn) {
    struct Step {
        const char* what;
        std::string answer;
        std::string body;
        bool reusable;
    };
    // One connection for each group, its answers in order.
    const std::vector<std::vector<Step>> groups = {
        {
            {"a length", kOk + "Content-Length: 3\r\n\r\nabc", "abc", true},
            {"chunks, a trailer",
             kOk + "Transfer-Encoding: chunked\r\n\r\n3\r\ndef\r\n0\r\nX: y\r\n\r\n", "def", true},
            {"then an empty body", kOk + "Content-Length: 0\r\n\r\n", "", true},
            {"Connection: close",
             kOk + "Connection: keep-alive, Close\r\nContent-Length: 1\r\n\r\nx", "x", false},
        },
        {{"a body up to the close", kOk + "\r\nuntil the end", "until the end", false}},
        {{"octets past the body", kOk + "Content-Length: 1\r\n\r\nxJUNK", "x", false}},
    };
    std::vector<std::vector<std::string>> script;
    for (const std::vector<Step>& group : groups) {
        script.emplace_back();
        for (const Step& step : group) {
            script.back().push_back(step.answer);
        }
    }
    const ScriptedServer server(script);
    const Bounds bounds = Bounds{.span = std::chrono::seconds(5)}.Renewed();
    for (const std::vector<Step>& group : groups) {
        HttpConnection connection({"127.0.0.1", server.Port()}, false, bounds);
        for (const Step& step : group) {
            connection.Post("/ipp/print", 4, "", bounds);
            connection.Send("ping", bounds);
            const HttpAnswer answer = connection.Answer(bounds);
            EXPECT_EQ(answer.head.status, 200) << step.what;
            EXPECT_EQ(answer.body, step.body) << step.what;
            EXPECT_EQ(connection.Reusable(), step.reusable) << step.what;
            EXPECT_TRUE(connection.Answered()) << step.what;
        }
    }
}

}  // namespace
}  // namespace zybra::routes

// The monitor's link to runnoch-web.
#include "monitor/web_link.h"

#include <gtest/gtest.h>

#include "net/blocking_socket.h"

namespace rn {
namespace {

TEST(WebLink, MachinePagesEncodeTheName) {
    EXPECT_EQ(MachineDiagramUrl("http://127.0.0.1:8080/", "BeltControl"),
              "http://127.0.0.1:8080/#machine=BeltControl");
    // The space, '<', '>', '/', '&' and '#' all leave the unreserved set, so each becomes %XX in
    // upper-case hex.
    EXPECT_EQ(MachineDiagramUrl("http://h/", "<b>x</b> &#"), "http://h/#machine=%3Cb%3Ex%3C%2Fb%3E%20%26%23");
    // A single byte above 0x7F is encoded as one %XX.
    EXPECT_EQ(MachineDiagramUrl("http://h/", "T\xe4nk"), "http://h/#machine=T%E4nk");
}

TEST(WebLink, AnswersOnlyWhereSomethingListens) {
    CBlockingSocket server;
    server.Create();
    // Port 0 lets the system pick a free port, which GetSockName then reports.
    server.Bind(CSocketAddress(0x7f000001, 0));
    server.Listen();
    CSocketAddress bound;
    server.GetSockName(bound);
    const std::string base = "http://127.0.0.1:" + std::to_string(bound.Port()) + "/";
    EXPECT_TRUE(WebMonitorAnswers(base));
    server.Close();
    // Once the listener is closed, the connection is refused and the probe reports false.
    EXPECT_FALSE(WebMonitorAnswers(base));
    // Port 0 is refused while parsing, before any connection attempt.
    EXPECT_FALSE(WebMonitorAnswers("http://127.0.0.1:0/"));
    EXPECT_FALSE(WebMonitorAnswers("http://:8080/"));
}

}  // namespace
}  // namespace rn

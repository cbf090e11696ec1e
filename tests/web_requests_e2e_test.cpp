// runnoch-web's write requests from outside the page: malformed and hostile
// bodies and headers sent straight to a real runnoch-web in front of a real
// Runnoch. Each case names the status it must get, and afterwards the
// run-time's objects still hold what they held: a refused request changes
// nothing.
#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/logged_process.h"
#include "tests/support/rtdb_test_client.h"
#include "tests/support/runnoch_process.h"
#include "tests/support/temp_dir.h"

namespace rn {
namespace {

using test::CRtdbTestClient;
using test::CRunnochProcess;
using testing::CLoggedProcess;

// Attribute codes passed to CRtdbTestClient's Get and Set: kVal for Lamp and Motor, kDat for D1
// and Note.
constexpr int32_t kVal = 1, kDat = 17;

// Run-time configuration that every test here starts from. It defines Lamp, Motor, D1 (int format)
// and Note (string format), the four objects ReadPlant reads. The test cases treat Lamp as an
// input.
const char* const kConfiguration =
    "H TARVENHOLT\n"
    "DI x y Lamp\n"
    "DO x y Motor\n"
    "DAT 1 = D1\n  Format = int\n  Unit = -\n"
    "DAT 1 = Note\n  Format = string\n  Unit = -\n"
    "END\n";

// RUNNOCH_WEB wins when it is set and not empty. Otherwise the path fixed at build time in
// RUNNOCH_WEB_BIN_DEFAULT is used.
std::string WebBinary() {
    if (const char* v = std::getenv("RUNNOCH_WEB"); v && *v) return v;
    return RUNNOCH_WEB_BIN_DEFAULT;
}

// What the run-time holds: the objects a write could reach.
struct CPlantValues {
    // Each value is kept as the text Get returns, so any change to any of the four shows as
    // inequality.
    std::string m_D1, m_Note, m_Lamp, m_Motor;
    // Comparing all four lets one EXPECT_EQ after a refused request check that nothing at all
    // changed.
    bool operator==(const CPlantValues& o) const {
        return m_D1 == o.m_D1 && m_Note == o.m_Note && m_Lamp == o.m_Lamp && m_Motor == o.m_Motor;
    }
};

// Lets gtest print both sides of a failed comparison. Note is quoted so an empty value or trailing
// spaces stay visible.
std::ostream& operator<<(std::ostream& out, const CPlantValues& v) {
    return out << "D1=" << v.m_D1 << " Note=\"" << v.m_Note << "\" Lamp=" << v.m_Lamp << " Motor=" << v.m_Motor;
}

// One Get per object, read through the run-time directly rather than through runnoch-web. A
// failing Get is recorded with EXPECT_EQ, so the caller still gets a value to compare.
CPlantValues ReadPlant(CRtdbTestClient& client) {
    CPlantValues v;
    EXPECT_EQ(client.Get("D1", kDat, v.m_D1), 0);
    EXPECT_EQ(client.Get("Note", kDat, v.m_Note), 0);
    EXPECT_EQ(client.Get("Lamp", kVal, v.m_Lamp), 0);
    EXPECT_EQ(client.Get("Motor", kVal, v.m_Motor), 0);
    return v;
}

// One Runnoch, one runnoch-web that lets D1.Dat, Note.Dat and Lamp.Val be
// written, and a client of the run-time that reads what they hold.
class WebRequests : public ::testing::Test {
protected:
    // Runs once for the whole suite: the run-time, then runnoch-web on a free port pointed at the
    // run-time's port, a wait until it reports itself connected, and the write token. The
    // processes are shared by every test, so SetUp resets the writable values before each one.
    static void SetUpTestSuite() {
        s_Runnoch = new CRunnochProcess(kConfiguration);
        ASSERT_TRUE(s_Runnoch->Start()) << s_Runnoch->Error();
        s_WebPort = test::FindFreePort();
        s_Web = new CLoggedProcess(WebBinary(), false, 10);
        // Only these three pairs are writable. D1.Val and Motor.Val stay read-only, which the 403
        // cases rely on.
        ASSERT_TRUE(s_Web->Start({"--port", std::to_string(s_Runnoch->Port()), "--listen",
                                  "127.0.0.1:" + std::to_string(s_WebPort), "--writable", "D1.Dat",
                                  "--writable", "Note.Dat", "--writable", "Lamp.Val"}));
        // "serving" shows only that the listener is up. The connection to the run-time can come
        // later, hence the poll below.
        ASSERT_TRUE(s_Web->WaitForLog("serving")) << s_Web->Log();
        // Connected once the objects are listed.
        httplib::Client http("127.0.0.1", s_WebPort);
        // Polls /api/objects every 50 ms for up to 10 s. ASSERT_LT ends SetUpTestSuite once the
        // deadline has passed and prints runnoch-web's log.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const auto objects = http.Get("/api/objects");
            if (objects && objects->body.find("\"connected\":true") != std::string::npos) break;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << s_Web->Log();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Every write must carry this token in X-Runnoch-Write. at() throws if the reply has no
        // writeToken, which fails the suite's setup.
        const auto session = http.Get("/api/session");
        ASSERT_TRUE(session);
        s_WriteToken = nlohmann::json::parse(session->body).at("writeToken").get<std::string>();
    }
    // Stops runnoch-web before the run-time it talks to. Each pointer is checked because a failed
    // ASSERT in SetUpTestSuite can leave either one null.
    static void TearDownTestSuite() {
        if (s_Web) EXPECT_EQ(s_Web->Terminate(), 0);
        delete s_Web;
        s_Web = nullptr;
        if (s_Runnoch) EXPECT_TRUE(s_Runnoch->Stop());
        delete s_Runnoch;
        s_Runnoch = nullptr;
    }

    // Each test connects its own client and starts from D1 = 5 and Note = "start", whatever an
    // earlier test wrote.
    void SetUp() override {
        ASSERT_TRUE(s_Runnoch && s_Web);
        ASSERT_TRUE(m_Client.Connect(s_Runnoch->Port()));
        ASSERT_EQ(m_Client.Set("D1", kDat, "5"), 0);
        ASSERT_EQ(m_Client.Set("Note", kDat, "start"), 0);
    }

    // The headers the page sends with a write.
    static httplib::Headers PageHeaders() {
        // The write token plus an Origin that matches the address runnoch-web listens on. The
        // refusal cases start from these headers and change one of them.
        return {{"X-Runnoch-Write", s_WriteToken},
                {"Origin", "http://127.0.0.1:" + std::to_string(s_WebPort)}};
    }

    static CRunnochProcess* s_Runnoch;
    static CLoggedProcess* s_Web;
    static int s_WebPort;
    // Filled by SetUpTestSuite; stays empty if setup failed before the session request.
    static std::string s_WriteToken;
    CRtdbTestClient m_Client;
};

CRunnochProcess* WebRequests::s_Runnoch = nullptr;
CLoggedProcess* WebRequests::s_Web = nullptr;
int WebRequests::s_WebPort = 0;
std::string WebRequests::s_WriteToken;

// The write goes through runnoch-web, and the check reads D1 back from the run-time itself.
TEST_F(WebRequests, AWellFormedWriteReachesTheRunTime) {
    httplib::Client http("127.0.0.1", s_WebPort);
    const auto reply = http.Post("/api/write", PageHeaders(), R"({"name":"D1","attr":"Dat","value":"7"})",
                                 "application/json");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << reply->body;
    EXPECT_EQ(ReadPlant(m_Client).m_D1, "7");
}

TEST_F(WebRequests, MalformedAndHostileWritesAreRefusedAndChangeNothing) {
    // How a case's headers differ from the page's own.
    enum class CHeaders { Page, NoWriteToken, WrongWriteToken, ForeignOrigin, ForeignHost };
    struct Case {
        const char* m_What;
        std::string m_Body;
        CHeaders m_Headers;
        const char* m_ContentType;
        // The HTTP status the request must get.
        int m_Status;
    };
    // Built from a pointer and a length so the string holds one real NUL byte; std::string("\0")
    // would be empty.
    const std::string nul("\0", 1);
    // Expected statuses by kind: 400 when the body is not an object of three strings, 413 too
    // large, 403 not allowed to write, 409 refused by the run-time, 421 wrong Host, 415 wrong
    // content type.
    const Case cases[] = {
        {"bad JSON", R"({"name":"D1","attr":"Dat","value":)", CHeaders::Page, "application/json", 400},
        {"an empty body", "", CHeaders::Page, "application/json", 400},
        {"an array, not an object", R"(["D1","Dat","7"])", CHeaders::Page, "application/json", 400},
        {"a number for the value", R"({"name":"D1","attr":"Dat","value":7})", CHeaders::Page,
         "application/json", 400},
        {"null for the name", R"({"name":null,"attr":"Dat","value":"7"})", CHeaders::Page, "application/json",
         400},
        {"an object for the attribute", R"({"name":"D1","attr":{"x":1},"value":"7"})", CHeaders::Page,
         "application/json", 400},
        {"no value", R"({"name":"D1","attr":"Dat"})", CHeaders::Page, "application/json", 400},
        {"a raw NUL byte in the body", "{\"name\":\"D1" + nul + "\",\"attr\":\"Dat\",\"value\":\"7\"}",
         CHeaders::Page, "application/json", 400},
        {"a body larger than the server takes", R"({"name":"D1","attr":"Dat","value":")" +
                                                    std::string(200 * 1024, '7') + "\"}",
         CHeaders::Page, "application/json", 413},
        {"an unknown object", R"({"name":"NoSuch","attr":"Dat","value":"7"})", CHeaders::Page,
         "application/json", 403},
        {"an unknown attribute", R"({"name":"D1","attr":"Nope","value":"7"})", CHeaders::Page,
         "application/json", 403},
        {"an attribute not made writable", R"({"name":"D1","attr":"Val","value":"7"})", CHeaders::Page,
         "application/json", 403},
        {"an object not made writable", R"({"name":"Motor","attr":"Val","value":"1"})", CHeaders::Page,
         "application/json", 403},
        {"an overlong name", R"({"name":")" + std::string(20000, 'D') + R"(","attr":"Dat","value":"7"})",
         CHeaders::Page, "application/json", 403},
        {"an escaped NUL that would cut the name to a writable one",
         R"({"name":"D1\u0000Motor","attr":"Dat","value":"7"})", CHeaders::Page, "application/json", 403},
        {"an input the run-time does not let be written", R"({"name":"Lamp","attr":"Val","value":"1"})",
         CHeaders::Page, "application/json", 409},
        // The client refuses it before anything is sent ("wrong attribute").
        {"an escaped NUL that would cut the value", R"({"name":"Note","attr":"Dat","value":"ok\u0000more"})",
         CHeaders::Page, "application/json", 409},
        {"no write token", R"({"name":"D1","attr":"Dat","value":"7"})", CHeaders::NoWriteToken,
         "application/json", 403},
        {"a wrong write token", R"({"name":"D1","attr":"Dat","value":"7"})", CHeaders::WrongWriteToken,
         "application/json", 403},
        {"another site's page", R"({"name":"D1","attr":"Dat","value":"7"})", CHeaders::ForeignOrigin,
         "application/json", 403},
        {"a host name that is not this machine's", R"({"name":"D1","attr":"Dat","value":"7"})",
         CHeaders::ForeignHost, "application/json", 421},
        {"a form, not JSON", "name=D1&attr=Dat&value=7", CHeaders::Page, "application/x-www-form-urlencoded",
         415},
        {"plain text", R"({"name":"D1","attr":"Dat","value":"7"})", CHeaders::Page, "text/plain", 415},
    };
    // Taken after SetUp's reset. The assert confirms that reset, so every case is compared against
    // the starting state.
    const CPlantValues before = ReadPlant(m_Client);
    ASSERT_EQ(before.m_D1, "5");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_What);
        httplib::Headers headers = PageHeaders();
        switch (c.m_Headers) {
            case CHeaders::Page:
                break;
            case CHeaders::NoWriteToken:
                headers.erase("X-Runnoch-Write");
                break;
            case CHeaders::WrongWriteToken:
                headers.erase("X-Runnoch-Write");
                // Same length as the real token, so only its content differs.
                headers.emplace("X-Runnoch-Write", std::string(s_WriteToken.size(), '0'));
                break;
            case CHeaders::ForeignOrigin:
                headers.erase("Origin");
                headers.emplace("Origin", "http://attacker.example");
                break;
            case CHeaders::ForeignHost:
                // Origin is dropped so that only the Host header sets this request apart from the
                // page's.
                headers.erase("Origin");
                headers.emplace("Host", "attacker.example");
                break;
        }
        // A new client for each case, so a connection closed after one refusal cannot affect the
        // next.
        httplib::Client http("127.0.0.1", s_WebPort);
        // The body is passed with its size so the raw NUL in one case is sent rather than ending
        // the string.
        const auto reply = http.Post("/api/write", headers, c.m_Body.data(), c.m_Body.size(), c.m_ContentType);
        ASSERT_TRUE(reply) << httplib::to_string(reply.error());
        EXPECT_EQ(reply->status, c.m_Status) << reply->body;
        // Checked after every case, so a write that got through is reported under the case named
        // by SCOPED_TRACE.
        EXPECT_EQ(ReadPlant(m_Client), before);
    }
    // runnoch-web is still there and still writes.
    httplib::Client http("127.0.0.1", s_WebPort);
    // One last valid write shows that runnoch-web survived all the cases and still writes.
    const auto reply = http.Post("/api/write", PageHeaders(), R"({"name":"Note","attr":"Dat","value":"after"})",
                                 "application/json");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << reply->body;
    EXPECT_EQ(ReadPlant(m_Client).m_Note, "after");
}

// Listening beyond this machine, runnoch-web asks for its access token
// before anything else: a write without it is refused, whatever its body.
TEST(WebRequestsWithAccessToken, AWriteWithoutTheAccessTokenIsRefused) {
    CRunnochProcess runnoch(kConfiguration);
    ASSERT_TRUE(runnoch.Start()) << runnoch.Error();
    CRtdbTestClient client;
    ASSERT_TRUE(client.Connect(runnoch.Port()));
    ASSERT_EQ(client.Set("D1", kDat, "5"), 0);
    rn::testing::TempDir dir;
    // 32 characters; the wrong token below has the same length, so only its content differs.
    const std::string token(32, 'a');
    dir.Write("token", token + "\n");
    ::chmod(dir.Path("token").c_str(), 0600);
    const int port = test::FindFreePort();
    CLoggedProcess web(WebBinary(), false, 10);
    ASSERT_TRUE(web.Start({"--port", std::to_string(runnoch.Port()), "--listen", "0.0.0.0:" + std::to_string(port),
                           "--writable", "D1.Dat", "--token-file", dir.Path("token")}));
    ASSERT_TRUE(web.WaitForLog("serving")) << web.Log();
    struct Case {
        const char* m_What;
        httplib::Headers m_Headers;
        int m_Status;
    };
    // The first three cases lack a valid access token and get 401. The last has it but no write
    // token and gets 403, which shows the access token is checked first.
    const Case cases[] = {
        {"no token", {}, 401},
        {"a wrong token", {{"X-Runnoch-Token", std::string(32, 'b')}}, 401},
        {"the token in a cookie of another name", {{"Cookie", "token=" + token}}, 401},
        {"the right token but no write token", {{"X-Runnoch-Token", token}}, 403},
    };
    const std::string body = R"({"name":"D1","attr":"Dat","value":"7"})";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_What);
        httplib::Client http("127.0.0.1", port);
        // None of these requests carry an Origin or a write token, only the headers of the case.
        const auto reply = http.Post("/api/write", c.m_Headers, body, "application/json");
        ASSERT_TRUE(reply) << httplib::to_string(reply.error());
        EXPECT_EQ(reply->status, c.m_Status) << reply->body;
        std::string value;
        // D1 must still hold the 5 set above after every refused request.
        EXPECT_EQ(client.Get("D1", kDat, value), 0);
        EXPECT_EQ(value, "5");
    }
    EXPECT_EQ(web.Terminate(), 0) << web.Log();
}

}  // namespace
}  // namespace rn

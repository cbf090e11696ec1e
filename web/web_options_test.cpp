// runnoch-web's command line and its access rules.
#include "web/web_options.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace rn::web {
namespace {

// argv[0] is skipped by the parser, so a program name is put in front; the vector is a copy, so
// the caller's list is unchanged.
ParseOutcome Parse(std::vector<const char*> args, CWebOptions& options, std::string& error) {
    args.insert(args.begin(), "runnoch-web");
    return ParseWebOptions(static_cast<int>(args.size()), args.data(), options, error);
}

TEST(WebOptions, DefaultsAndEveryOption) {
    CWebOptions o;
    std::string error;
    // An empty command line must give the defaults.
    ASSERT_EQ(Parse({}, o, error), ParseOutcome::Run);
    EXPECT_EQ(o.m_ListenAddress, "127.0.0.1");
    EXPECT_EQ(o.m_ListenPort, 8080);
    EXPECT_EQ(o.m_Port, 59091);
    EXPECT_EQ(o.m_HistoryMinutes, 10);
    // The bracketed "[::]:9000" must come back as the bare address "::" with port 9000.
    ASSERT_EQ(Parse({"--host", "plc", "--port", "5000", "--listen", "[::]:9000", "--types", "t/",
                     "--writable", "Level.Dat", "--writable", "A.b.Val", "--history", "30",
                     "--token-file", "tok"},
                    o, error),
              ParseOutcome::Run)
        << error;
    EXPECT_EQ(o.m_ListenAddress, "::");
    EXPECT_EQ(o.m_ListenPort, 9000);
    ASSERT_EQ(o.m_Writable.size(), 2u);
    // "A.b.Val" is split at its last dot, so the object name keeps its inner dot.
    EXPECT_EQ(o.m_Writable[1].m_Object, "A.b");
    EXPECT_EQ(o.m_HistoryMinutes, 30);
}

TEST(WebOptions, UsageErrorsSayWhatIsWrong) {
    // Each case pairs the arguments with a text that the error message must contain.
    const std::vector<std::pair<std::vector<const char*>, const char*>> cases = {
        {{"--port", "0"}, "--port needs"},
        {{"--listen", "host:x"}, "--listen needs"},
        {{"--writable", "Level"}, "--writable needs"},
        {{"--writable", "Level.Xyz"}, "--writable needs"},
        {{"--history", "0"}, "--history needs"},
        {{"--history", "5x"}, "--history needs"},
        {{"--bogus", "1"}, "unknown option"},
        {{"--types"}, "missing value"},
        {{"stray"}, "unknown argument"},
    };
    for (const auto& [args, expected] : cases) {
        SCOPED_TRACE(expected);
        CWebOptions o;
        std::string error;
        EXPECT_EQ(Parse(args, o, error), ParseOutcome::Error);
        EXPECT_NE(error.find(expected), std::string::npos) << error;
    }
}

TEST(WebOptions, TokensFromFilesAndTheSystem) {
    rn::testing::TempDir dir;
    std::string token, error;
    // Blanks around the token are removed and only the first line is read, so "rest" is ignored.
    EXPECT_TRUE(ReadTokenFile(dir.Write("t", "  0123456789abcdef0123 \nrest\n"), token, error));
    EXPECT_EQ(token, "0123456789abcdef0123");
    EXPECT_FALSE(ReadTokenFile(dir.Write("short", "abc\n"), token, error));
    EXPECT_NE(error.find("at least 16"), std::string::npos);
    EXPECT_FALSE(ReadTokenFile(dir.Path("missing"), token, error));
    // Two calls must give different 32-character tokens.
    const std::string a = GenerateToken(), b = GenerateToken();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
}

TEST(WebOptions, AccessRules) {
    const std::string token = "0123456789abcdef", write = "fedcba9876543210";
    struct Case {
        const char* m_What;
        CRequestFacts m_Facts;
        bool m_Loopback;
        CVerdict m_Expected;
    };
    // Facts are given in field order: method, Host, Origin, access token, write token, content
    // type. The "remote token prefix" case checks that a shorter given token fails even when it
    // matches the start of the real one.
    const Case cases[] = {
        {"loopback read", {"GET", "127.0.0.1:8080", "", "", "", ""}, true, CVerdict::Allow},
        {"localhost read", {"GET", "localhost:8080", "", "", "", ""}, true, CVerdict::Allow},
        {"rebound name on loopback", {"GET", "evil.example:8080", "", "", "", ""}, true, CVerdict::BadHost},
        {"no host header", {"GET", "", "", "", "", ""}, true, CVerdict::BadHost},
        {"remote without token", {"GET", "10.0.0.5:8080", "", "", "", ""}, false, CVerdict::NeedToken},
        {"remote wrong token", {"GET", "10.0.0.5:8080", "", "0123456789abcdeX", "", ""}, false, CVerdict::NeedToken},
        {"remote token prefix", {"GET", "10.0.0.5:8080", "", "0123", "", ""}, false, CVerdict::NeedToken},
        {"remote with token", {"GET", "10.0.0.5:8080", "", token, "", ""}, false, CVerdict::Allow},
        {"write", {"POST", "127.0.0.1:8080", "http://127.0.0.1:8080", "", write, "application/json"}, true, CVerdict::Allow},
        {"write without origin header", {"POST", "127.0.0.1:8080", "", "", write, "application/json"}, true, CVerdict::Allow},
        {"write from another origin", {"POST", "127.0.0.1:8080", "http://evil.example", "", write, "application/json"}, true, CVerdict::BadOrigin},
        {"write as a form", {"POST", "127.0.0.1:8080", "http://127.0.0.1:8080", "", write, "text/plain"}, true, CVerdict::BadContentType},
        {"write without write token", {"POST", "127.0.0.1:8080", "http://127.0.0.1:8080", "", "", "application/json"}, true, CVerdict::BadWriteToken},
        {"remote write without token", {"POST", "10.0.0.5:8080", "http://10.0.0.5:8080", "", write, "application/json"}, false, CVerdict::NeedToken},
        {"remote write", {"POST", "10.0.0.5:8080", "http://10.0.0.5:8080", token, write, "application/json"}, false, CVerdict::Allow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_What);
        // Loopback cases pass an empty access token, so they show that Judge needs no token there;
        // every case shares the same write token.
        EXPECT_EQ(Judge(c.m_Facts, c.m_Loopback, c.m_Loopback ? "" : token, write), c.m_Expected);
    }
    EXPECT_TRUE(IsLoopbackAddress("127.0.0.1"));
    EXPECT_TRUE(IsLoopbackAddress("::1"));
    EXPECT_FALSE(IsLoopbackAddress("0.0.0.0"));
    EXPECT_FALSE(IsLoopbackAddress("192.168.1.2"));
    EXPECT_EQ(HostName("[::1]:8080"), "::1");
    EXPECT_EQ(HostName("localhost"), "localhost");
}

}  // namespace
}  // namespace rn::web

/*
 * Unit tests for the real-time database, its pseudo-objects, subscriptions made from several
 * threads, teardown order, the clock lists, and building the whole system from configuration
 * files. RtdbTest registers behaviourless TypedItem objects of chosen type codes into a fresh
 * CRtdb for each test. SystemTest builds a CVfsmSystem on files written to a temporary directory,
 * then reads back the start-up log left there. A test that installs a sink in the process-wide
 * Services() table must clear it again before the sink is closed or goes out of scope.
 */
#include "core/model/rtdb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "core/files/startup_log.h"
#include "core/model/server.h"
#include "core/model/services.h"
#include "core/model/time_base.h"
#include "core/system/vfsm_system.h"
#include "tests/support/temp_dir.h"

namespace rn {
namespace {

using testing::TempDir;

// An object of any type code, without behaviour of its own.
class TypedItem : public CItem {
public:
    // Setting m_Type directly lets a test register any type code without loading the class of that
    // type.
    TypedItem(const std::string& name, int type) : CItem(name) { m_Type = type; }
};

class RtdbTest : public ::testing::Test {
protected:
    void Add(const std::string& name, int type) {
        // Register takes the pointer by reference and hands it back on failure, as the duplicate
        // test checks.
        std::unique_ptr<CItem> item = std::make_unique<TypedItem>(name, type);
        // A fatal assertion in a helper returns only from Add; the calling test goes on.
        ASSERT_TRUE(m_Rtdb.Register(name, item));
    }
    CRtdb m_Rtdb;
};

TEST_F(RtdbTest, QualifiedNamesTakeTheShortestExistingPrefix) {
    Add("A.B", kTypeDI);
    std::string attribute;
    EXPECT_EQ(m_Rtdb.FindQualified("A.B.Val", attribute), m_Rtdb.Find("A.B"));
    EXPECT_EQ(attribute, "Val");
    Add("A", kTypeDI);
    // Once "A" exists as well, the shorter prefix wins, so "A.B.Val" splits into object "A" and
    // attribute "B.Val".
    EXPECT_EQ(m_Rtdb.FindQualified("A.B.Val", attribute), m_Rtdb.Find("A"));
    EXPECT_EQ(attribute, "B.Val");
    EXPECT_EQ(m_Rtdb.FindQualified("A", attribute), m_Rtdb.Find("A"));
    EXPECT_EQ(attribute, "");
    // A dot in the first position is not a separator.
    Add(".X", kTypeDO);
    EXPECT_EQ(m_Rtdb.FindQualified(".X.Val", attribute), m_Rtdb.Find(".X"));
    EXPECT_EQ(attribute, "Val");
    EXPECT_EQ(m_Rtdb.FindQualified("Nothing.Val", attribute), nullptr);
}

TEST_F(RtdbTest, PseudoObjectsAnswerWhenNoObjectHasTheName) {
    Add("Lamp2", kTypeDI);
    Add("Lamp1", kTypeDI);
    Add("Motor", kTypeDO);
    Add("Belt", kTypeVFSM);
    struct Case {
        const char* name;
        int code;
        int result;
        const char* text;
    } cases[] = {
        {"IL", kAttrVer, kRtdbOk, "7.2.1"},
        {"IL", kAttrCnR, kRtdbOk, "4"},
        {"IL", kAttrVal, kRtdbNoAttribute, ""},
        {"VFSM", kAttrCnR, kRtdbOk, "1"},
        {"VFSM", kAttrVal, kRtdbNoAttribute, ""},
        {"VFSM", kAttrNSt, kRtdbOk, "preliminary (NextStep)"},
        {"VFSM", kAttrInA, kRtdbOk, "preliminary (InputAction)"},
        {"DI", kAttrLst, kRtdbOk, "Lamp1\nLamp2\n"},
        {"DI", kAttrCnR, kRtdbOk, "2"},
        {"DI", kAttrVal, kRtdbNoObject, ""},
        {"TAB", kAttrCnR, kRtdbOk, "0"},
        {"Nobody", kAttrVal, kRtdbNoObject, ""},
        {"Lamp1", kAttrVal, kRtdbNoAttribute, ""},  // a plain object has no attributes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " code " + std::to_string(c.code));
        // Starting from "stale" shows the output is emptied on every path, including every
        // failure.
        std::string text = "stale";
        EXPECT_EQ(m_Rtdb.GetAttribute(c.name, c.code, text), c.result);
        EXPECT_EQ(text, c.text);
    }
    std::string text;
    // "Ver" has no code by name: it reads as code 0, the database's name.
    EXPECT_TRUE(m_Rtdb.GetAttributeText("IL.Ver", text));
    EXPECT_EQ(text, m_Rtdb.GetName());
    EXPECT_TRUE(m_Rtdb.GetAttributeText("IL.CnR", text));
    EXPECT_EQ(text, "4");
    EXPECT_TRUE(m_Rtdb.GetAttributeText("DI.Lst", text));
    EXPECT_FALSE(m_Rtdb.GetAttributeText("DI.Val", text));
    // A type keyword refuses a write as a missing object, while "IL" refuses an unknown code as a
    // missing attribute.
    EXPECT_EQ(m_Rtdb.SetAttribute("DI", kAttrVal, "1"), kRtdbNoObject);
    EXPECT_EQ(m_Rtdb.SetAttribute("IL", kAttrVal, "1"), kRtdbNoAttribute);
    EXPECT_EQ(m_Rtdb.SetAttribute("Nobody", kAttrVal, "1"), kRtdbNoObject);
}

TEST_F(RtdbTest, ResettingAllTracesThroughIL) {
    Add("A", kTypeDI);
    Add("B", kTypeDO);
    m_Rtdb.Find("A")->SetTrace(true);
    EXPECT_TRUE(m_Rtdb.AnyTraceEnabled());
    std::string state;
    EXPECT_EQ(m_Rtdb.GetAttribute("IL", kAttrTrc, state), kRtdbOk);
    // No trace channel is installed in this test, so the file counts as closed (1 + 1 = 2).
    EXPECT_EQ(state, "2");  // no trace file open, one trace enabled
    EXPECT_EQ(m_Rtdb.SetAttribute("IL", kAttrTrc, "3"), kRtdbOk);
    EXPECT_FALSE(m_Rtdb.AnyTraceEnabled());
    EXPECT_EQ(m_Rtdb.GetAttribute("IL", kAttrTrc, state), kRtdbOk);
    // After "3" no object traces any more, so 2 more is added and the state reads "4".
    EXPECT_EQ(state, "4");
    EXPECT_EQ(m_Rtdb.SetAttribute("IL", kAttrTrc, "anything"), kRtdbOk);
}

TEST_F(RtdbTest, DuplicateNameIsRefusedWithError26) {
    TempDir dir;
    CStartupLog log;
    ASSERT_TRUE(log.Open(dir.Path("SULOG.TXT"), "x"));
    // The log sink is process-wide; it is cleared again before it closes so nothing writes to a
    // closed log.
    Services().Log = &log;
    Add("Lamp1", kTypeDI);
    std::unique_ptr<CItem> second = std::make_unique<TypedItem>("Lamp1", kTypeDO);
    EXPECT_FALSE(m_Rtdb.Register("Lamp1", second));
    ASSERT_NE(second, nullptr);  // handed back to the caller
    Services().Log = nullptr;
    log.Close();
    // The refused second object leaves the first one, with type DI, in place.
    EXPECT_EQ(m_Rtdb.Find("Lamp1")->GetType(), kTypeDI);
    EXPECT_EQ(m_Rtdb.CountOfType(kTypeDO), 0);
    std::string line = "E1   26  Duplicate item name found: ";
    // The message text is padded with spaces to 69 columns before the name is appended.
    line.resize(69, ' ');
    EXPECT_NE(dir.Read("SULOG.TXT").find(line + "Lamp1\n"), std::string::npos);
}

TEST_F(RtdbTest, IterationByTypeRunsInNameOrder) {
    Add("b", kTypeUNIT);
    Add("a", kTypeUNIT);
    Add("c", kTypeDI);
    CRtdb::Iterator it = m_Rtdb.Begin();
    std::string names;
    while (CItem* item = m_Rtdb.NextOfType(kTypeUNIT, it)) names += item->GetName();
    EXPECT_EQ(names, "ab");
}

class CountingClient : public CClockClient {
public:
    void OnClockTick() override { ++ticks; }
    int ticks = 0;
};

// A session that counts the changes it hears of.
class CountingServer : public CServer {
public:
    // Sessions can be notified from several threads, so the counter is atomic.
    void Notify(CItem*, int) override { ++m_Heard; }
    std::atomic<int> m_Heard{0};
};

TEST_F(RtdbTest, FirstSubscriptionsFromManyThreadsAtOnceAllCount) {
    // The subscriber table is made by the first subscription: sessions that
    // subscribe to a fresh object at the same moment must all end up in it.
    for (int round = 0; round < 20; ++round) {
        TypedItem item("Fresh", kTypeDI);
        constexpr int kSessions = 4;
        std::vector<CountingServer> sessions(kSessions);
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < kSessions; ++i)
            threads.emplace_back([&, i] {
                while (!go.load()) std::this_thread::yield();
                item.Subscribe(&sessions[static_cast<size_t>(i)], kAttrVal);
            });
        go = true;
        for (std::thread& t : threads) t.join();
        item.NotifyAttributeChanged(kAttrVal);
        item.NotifyAttributeChanged(kAttrStN);  // nobody asked for it
        for (int i = 0; i < kSessions; ++i) {
            // Exactly one notification each: the value change reaches every session once, and the
            // StN change reaches none of them.
            EXPECT_EQ(sessions[static_cast<size_t>(i)].m_Heard.load(), 1) << "round " << round;
            // A count of 1 shows that no subscription was lost or entered twice in the race.
            EXPECT_EQ(item.Subscribers().CountOf(&sessions[static_cast<size_t>(i)], kAttrVal), 1);
        }
        // Dropped ones hear nothing more; the table takes them again later.
        item.DropSubscribers();
        item.NotifyAttributeChanged(kAttrVal);
        EXPECT_EQ(sessions[0].m_Heard.load(), 1);
        item.Subscribe(&sessions[0], kAttrVal);
        item.NotifyAttributeChanged(kAttrVal);
        // Only session 0 subscribed again, so only its count rises, from 1 to 2.
        EXPECT_EQ(sessions[0].m_Heard.load(), 2);
    }
}

// An object whose deletion looks up the others by name, as an object may
// while the database is taken down.
class LookingItem : public CItem {
public:
    LookingItem(const std::string& name, CRtdb& rtdb, std::vector<std::string>& seen)
        : CItem(name), m_Rtdb(rtdb), m_Seen(seen) {
        m_Type = kTypeDAT;
    }
    // Runs while the database is being taken down; it writes into a vector that outlives the
    // database.
    ~LookingItem() override {
        for (const char* other : {"A", "M", "Z"})
            if (m_Rtdb.Find(other)) m_Seen.push_back(GetName() + " sees " + other);
    }

private:
    CRtdb& m_Rtdb;
    std::vector<std::string>& m_Seen;
};

TEST(RtdbDestroyTest, AnObjectBeingDeletedFindsOnlyTheObjectsStillThere) {
    std::vector<std::string> seen;
    {
        CRtdb rtdb;
        for (const char* name : {"Z", "A", "M"}) {
            std::unique_ptr<CItem> item = std::make_unique<LookingItem>(name, rtdb, seen);
            // Registered as Z, A, M, so name order differs from insertion order.
            ASSERT_TRUE(rtdb.Register(name, item));
        }
        // Three LookingItem objects, so three destructors append to seen when rtdb leaves this
        // scope.
        EXPECT_EQ(rtdb.ObjectCount(), 3);
    }
    // Deleted in name order: each finds the ones after it, never itself.
    EXPECT_EQ(seen, (std::vector<std::string>{"A sees M", "A sees Z", "M sees Z"}));
}

TEST(TimeBaseTest, SixHundredTicksMakeOneMinute) {
    CTimeBase timeBase;
    CountingClient fast, sec, min, none;
    EXPECT_TRUE(timeBase.AddToTimeBase(&fast, "100ms"));
    EXPECT_TRUE(timeBase.AddToTimeBase(&sec, "sec"));
    EXPECT_TRUE(timeBase.AddToTimeBase(&min, "min"));
    EXPECT_TRUE(timeBase.AddToTimeBase(&none, "none"));
    // Keywords are matched case-sensitively, so "Sec" is refused and adds nothing.
    EXPECT_FALSE(timeBase.AddToTimeBase(&none, "Sec"));
    // 600 ticks of 100 ms: the sec list runs on every 10th tick and the min list on the 600th,
    // while the "none" list never runs.
    for (int i = 0; i < 600; ++i) timeBase.Tick();
    EXPECT_EQ(fast.ticks, 600);
    EXPECT_EQ(sec.ticks, 60);
    EXPECT_EQ(min.ticks, 1);
    EXPECT_EQ(none.ticks, 0);
    timeBase.RemoveFromTimeBase(&sec);
    for (int i = 0; i < 10; ++i) timeBase.Tick();
    // These ten ticks make one more second, but sec is no longer in any list.
    EXPECT_EQ(sec.ticks, 60);
}

// Creating the whole system on configuration files.
class SystemTest : public ::testing::Test {
protected:
    // Create is given the temporary directory as both paths, and the start-up log shows up there.
    std::string Sulog() const { return m_Dir.Read("SULOG.TXT"); }
    TempDir m_Dir;
};

TEST_F(SystemTest, HeaderOnlyConfigurationCreatesAnEmptyApplication) {
    // The header value must match; the CreateFailures cases show other headers being refused.
    const std::string config = m_Dir.Write("app.tqd", "H TARVENHOLT\n");
    {
        CVfsmSystem system;
        ASSERT_TRUE(system.Create(m_Dir.Dir(), m_Dir.Dir(), config, false));
        EXPECT_EQ(system.ObjectCount(), 0);
        // The database takes the configuration file's path as its name.
        EXPECT_EQ(system.Rtdb().GetName(), config);
        system.Close();
    }
    const std::string log = Sulog();
    // rfind with position 0 can only match at the start, so this checks that the log begins with
    // its title block.
    EXPECT_EQ(log.rfind("VFSM System Startup Log\n-----------------------\n\nConfig File:  " +
                            config + "\nStartup Time: ",
                        0),
              0u);
    EXPECT_NE(log.find("\n\n\nOk, there is no comment\n\n\n"), std::string::npos);
    // 27 is the length of the newline, the 23-character message and the three closing newlines.
    EXPECT_EQ(log.substr(log.size() - 27), "\nOk, there is no comment\n\n\n");
}

TEST_F(SystemTest, TheImageKeepsEveryAcceptedRecordAsWritten) {
    // A reload compares these records with the file's new ones, so they must
    // come back exactly: keyword, every attribute line with its spacing, an
    // object without lines, a line longer than a one-byte length, and none
    // of a refused object.
    const std::string longUnit = "   Unit = \"" + std::string(300, 'm') + "\"";
    const std::string config = m_Dir.Write("app.tqd",
                                           "H TARVENHOLT\n"
                                           "DI 0 0 Zeta\n\tInvert = 1\n"
                                           "DAT 0 0 Alpha\n  Format = float\n" + longUnit + "\n"
                                           "DO 0 0 Bare\n"
                                           "DI 0 0 Zeta\n  Invert = 0\n"
                                           "END\n");
    CVfsmSystem system;
    ASSERT_TRUE(system.Create(m_Dir.Dir(), m_Dir.Dir(), config, false));
    const std::map<std::string, CConfigRecord> records = system.Image().RecordMap();
    EXPECT_EQ(system.Image().RecordCount(), 3);
    ASSERT_EQ(records.size(), 3u);
    auto it = records.begin();
    EXPECT_EQ(it->first, "Alpha");
    EXPECT_EQ(it->second.Keyword, "DAT");
    EXPECT_EQ(it->second.Lines, (std::vector<std::string>{"  Format = float", longUnit}));
    ++it;
    EXPECT_EQ(it->first, "Bare");
    EXPECT_EQ(it->second.Keyword, "DO");
    EXPECT_TRUE(it->second.Lines.empty());
    ++it;
    EXPECT_EQ(it->first, "Zeta");
    // The second "Zeta" record is refused as a duplicate, so its "Invert = 0" is not kept.
    EXPECT_EQ(it->second.Lines, (std::vector<std::string>{"\tInvert = 1"}));  // the first one, accepted
    system.Close();
}

TEST_F(SystemTest, CreateFailures) {
    struct Case {
        const char* name;
        bool emptyTypeDir;
        const char* config;  // null: no file
        const char* line;
    } cases[] = {
        {"missing file", false, nullptr,
         "I1   30  Application terminated (wrong configuration file name?)\n"},
        {"wrong header", false, "H OTHER\n",
         "I1   30  Application terminated (wrong configuration file name?)\n"},
        {"header without value", false, "H\n",
         "I1   30  Application terminated (wrong configuration file name?)\n"},
        {"empty type directory", true, "H TARVENHOLT\n",
         "I1   36  Application terminated (missing paths or configuration file name?)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string config =
            c.config ? m_Dir.Write("app.tqd", c.config) : m_Dir.Path("missing.tqd");
        CVfsmSystem system;
        // An empty type directory gives a different message (36) from a bad or missing
        // configuration file (30).
        EXPECT_FALSE(system.Create(c.emptyTypeDir ? "" : m_Dir.Dir(), m_Dir.Dir(), config, false));
        system.Close();
        const std::string log = Sulog();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_NE(log.find("There are:\n   1   Information(s)\n\n\n"), std::string::npos) << log;
    }
}

TEST_F(SystemTest, WrongHeaderLaterStopsTheLoadAfterEarlierObjects) {
    const std::string config =
        m_Dir.Write("app.tqd", "DI x y First\nDO x y Second\nH OTHER\nDI x y Third\n");
    CVfsmSystem system;
    EXPECT_FALSE(system.Create(m_Dir.Dir(), m_Dir.Dir(), config, false));
    EXPECT_NE(system.Rtdb().Find("First"), nullptr);
    EXPECT_NE(system.Rtdb().Find("Second"), nullptr);
    EXPECT_EQ(system.Rtdb().Find("Third"), nullptr);
    system.Close();
}

TEST_F(SystemTest, NoHeaderAndObjectsWithoutAttributesLoad) {
    // The unknown keyword XYZ is skipped together with its attribute line, and END stops reading,
    // so Late is never loaded.
    const std::string config = m_Dir.Write("app.tqd", "DI x y Lamp1\nXYZ a b Ignored\n  Q = 1\nEND\nDO x y Late\n");
    CVfsmSystem system;
    ASSERT_TRUE(system.Create(m_Dir.Dir(), m_Dir.Dir(), config, false));
    EXPECT_NE(system.Rtdb().Find("Lamp1"), nullptr);
    EXPECT_EQ(system.Rtdb().Find("Ignored"), nullptr);
    EXPECT_EQ(system.Rtdb().Find("Late"), nullptr);
    system.Close();
}

TEST_F(SystemTest, ServerPortComesFromTheApplicationOrTheDefault) {
    struct Case {
        const char* name;
        const char* config;
        int port;
    } cases[] = {
        {"no port object", "H TARVENHOLT\n", 59091},
        {"port parameter",
         "H TARVENHOLT\nPAR x y _TCPIPPortNumber\n  Cat = PP\n  Unit = -\n  InitValue = 60123\n"
         "  Format = long\n  LimitLow = 0\n  LimitHigh = 65535\n",
         60123},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVfsmSystem system;
        ASSERT_TRUE(system.Create(m_Dir.Dir(), m_Dir.Dir(), m_Dir.Write("app.tqd", c.config), false));
        EXPECT_EQ(GetServerPort(system.Rtdb()), c.port);
        system.Close();
    }
}

// Whatever the file holds, building the system ends: it loads what it can
// read and reports the rest, without a crash or a hang.
TEST_F(SystemTest, GarbageConfigurationsNeverCrashTheLoader) {
    // A fixed seed makes the random bytes and words the same on every run.
    std::mt19937 rng(11);
    std::string noise(300000, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    std::string lines;  // random words on indented and head lines
    for (int i = 0; i < 20000; ++i) {
        static const char* const kWords[] = {"DI", "DO", "VFSM", "TI", "=", "\"", "Invert", "Type",
                                             "x", "  ", "\t", "END", "H", "//", "Clock", "1"};
        // rng() % 16 picks one of the 16 words; one separator in four is a newline.
        lines += kWords[rng() % 16];
        lines += (rng() % 4 == 0) ? "\n" : " ";
    }
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"random bytes", noise},
        {"random words", lines},
        {"1 MB line", "H TARVENHOLT\nDI x y A\n  Invert = " + std::string(1 << 20, '7') + "\n"},
        {"ends inside a record", "H TARVENHOLT\nVFSM x y M\n  Type = "},
        {"head line without name", "DI\n  Invert = 1\nVFSM\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string config = m_Dir.Write("bad.tqd", c.content);
        CVfsmSystem system;
        // The result of Create is ignored; the test only needs the build to finish and leave its
        // log title.
        system.Create(m_Dir.Dir(), m_Dir.Dir(), config, false);
        system.Close();
        EXPECT_NE(Sulog().find("VFSM System Startup Log"), std::string::npos);
    }
}

}  // namespace
}  // namespace rn

/*
 * Tests CMonitorFsm on small machines built from text. The fixture generates a .iod with inputs
 * In1..In30, outputs Op1..Op26 and states One, Two and Three. It installs an operation table that
 * records each call and returns m_Results[n]. The file tests load the shipped glimmerk files and
 * check their names against monitor_codes.h.
 */
#include "monitor/monitor_fsm.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "monitor/monitor_codes.h"

namespace rn {
namespace {

// A machine of three inputs in group-sized names and a recording operation
// table: operation n returns m_Results[n].
class MonitorFsmEngine : public ::testing::Test {
protected:
    void Load(const std::string& str) {
        std::string iod = "Inputs\n";
        // Names come from position, so these numbers match the names only because the lines are
        // written in order.
        for (int i = 1; i <= 30; ++i) iod += "  " + std::to_string(i) + " I_In" + std::to_string(i) + " 0\n";
        iod += "Outputs\n";
        for (int i = 1; i <= 26; ++i) iod += "  " + std::to_string(i) + " O_Op" + std::to_string(i) + " 0\n";
        iod += "States\n  1 S_One 0\n  2 S_Two 0\n  3 S_Three 0\n";
        ASSERT_TRUE(m_Fsm.LoadFromText(iod, str));
        m_Fsm.SetOperations([this](int n) {
            m_Called.push_back(n);
            return m_Results[static_cast<size_t>(n)];
        });
    }
    CMonitorFsm m_Fsm{"./"};
    std::vector<int> m_Called;
    // 27 entries so every operation number 0..26 can be indexed; 0 means the operation gives
    // nothing back.
    std::vector<int> m_Results = std::vector<int>(27, 0);
};

TEST_F(MonitorFsmEngine, LoadsNamesAndStartsInStateOneWithOnlyInputOne) {
    Load("S1N2V3\nS2\n");
    EXPECT_EQ(m_Fsm.InputCount(), 30);
    EXPECT_EQ(m_Fsm.StateText(), "One (1)");
    EXPECT_EQ(m_Fsm.InputText(), "{ In1 (1) }");
    EXPECT_EQ(m_Fsm.FindState("Three"), 3);
}

TEST_F(MonitorFsmEngine, LaterValueOfAGroupReplacesTheEarlier) {
    Load("S1\n");
    // 4 and 5 both lie in the group 3..8, so setting 5 clears 4; bit 1, in no group, stays.
    m_Fsm.Input(4);
    m_Fsm.Input(5);
    EXPECT_EQ(m_Fsm.InputText(), "{ In1 (1), In5 (5) }");
    // Values outside the inputs are ignored; 0 is nothing.
    EXPECT_FALSE(m_Fsm.ApplyInput(31));
    EXPECT_FALSE(m_Fsm.ApplyInput(0));
}

TEST_F(MonitorFsmEngine, NegativeResultClearsItsGroupAndSetsInputOne) {
    Load("S1E3N2V1\nS2A7v14\nS3\n");
    // ApplyInput does not run the machine; only the following Input does.
    m_Fsm.ApplyInput(14);
    // The group of 13 is {13, 14, 15}, so this result clears the 14 set above and sets 1.
    m_Results[7] = -13;
    m_Fsm.Input(2);  // state 1 -> 2 ... the input action of state 2 fires on 14
    m_Fsm.Input(2);
    EXPECT_FALSE(m_Fsm.IsSet(13));
    EXPECT_FALSE(m_Fsm.IsSet(14));
    EXPECT_FALSE(m_Fsm.IsSet(15));
    EXPECT_TRUE(m_Fsm.IsSet(1));
}

TEST_F(MonitorFsmEngine, TransitionsBackAndForthStopAfterTenInAPass) {
    Load("S1X4N2V1\nS2X5N1V1\n");
    // Bit 1 is already set, but ApplyInput still succeeds, so a pass runs.
    m_Fsm.Input(1);
    // Ten transitions: five exits of each state, and the pass ended.
    EXPECT_EQ(std::count(m_Called.begin(), m_Called.end(), 4), 5);
    EXPECT_EQ(std::count(m_Called.begin(), m_Called.end(), 5), 5);
    // After the even number of ten moves it is back in state 1, and operations returning 0 leave
    // the input unchanged, so no second pass runs.
    EXPECT_EQ(m_Fsm.State(), 1);
}

TEST_F(MonitorFsmEngine, EntryResultThatEnablesATransitionGivesAnotherPass) {
    Load("S1N2V3\nS2E6BN3V13\nS3\n");
    // The 13 returned here changes the input, so a second pass sees it; the first pass's snapshot
    // still lacks it.
    m_Results[6] = 13;
    m_Fsm.Input(3);
    EXPECT_EQ(m_Fsm.State(), 3);
}

TEST_F(MonitorFsmEngine, EntryActionsRunInAscendingOrderAndFailedResultsApplyNothing) {
    Load("S1N2V1\nS2E9E3E26\n");
    m_Results[3] = 1;    // below 2: fails
    m_Results[26] = 40;  // above the input count: fails
    m_Fsm.Input(1);
    // The expected order is ascending although the text names 9 before 3.
    EXPECT_EQ(m_Called, (std::vector<int>{3, 9, 26}));
    EXPECT_EQ(m_Fsm.InputText(), "{ In1 (1) }");
}

TEST_F(MonitorFsmEngine, OperationsThatNeverSettleStopTheMachineInsteadOfHanging) {
    Load("S1A6A7v1\n");
    int flip = 0;
    // Operation 6 alternates between 13 and 14, which share a group, so every pass ends with a
    // different input and only kPassLimit ends the loop.
    m_Fsm.SetOperations([&](int n) { return n == 6 ? ((++flip % 2) ? 13 : 14) : 0; });
    m_Fsm.Input(1);
    EXPECT_GE(flip, CMonitorFsm::kPassLimit);
}

TEST(MonitorFsmFiles, MissingFilesFailAndTheShippedFilesLoad) {
    CMonitorFsm missing("/nonexistent/");
    EXPECT_FALSE(missing.Load());
    CMonitorFsm shipped(std::string(RUNNOCH_SOURCE_DIR_DEFAULT) + "/monitor/Spec/Conf/");
    ASSERT_TRUE(shipped.Load());
    EXPECT_EQ(shipped.InputCount(), 30);
    EXPECT_EQ(shipped.FindState("Idle"), 2);
    EXPECT_EQ(shipped.FindState("Ready"), 5);
}

// The shipped type files name every input and output as the code does; a
// renumbered or renamed entry is found when the files are loaded.
TEST(MonitorFsmFiles, NamesOfTheShippedFilesMatchTheCodeAndADifferenceIsFound) {
    std::ifstream in(std::string(RUNNOCH_SOURCE_DIR_DEFAULT) + "/monitor/Spec/Conf/glimmerk.iod");
    const std::string iod((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CMonitorFsm fsm("./");
    // A one-line .str is enough, since only the names are checked.
    ASSERT_TRUE(fsm.LoadFromText(iod, "S1\n"));
    std::string error;
    EXPECT_TRUE(CheckMonitorNames(fsm, error)) << error;
    EXPECT_STREQ(NameOf(MonitorInput::kDone), "Done");
    EXPECT_STREQ(NameOf(MonitorOperation::kRunG), "RunG");

    struct Case {
        const char* from;
        const char* to;
        const char* error;
    } const cases[] = {
        {"  13  I_Done 0\n  14  I_Failed 0\n", "  13  I_Failed 0\n  14  I_Done 0\n",
         "input 13 is \"Failed\", the program knows it as \"Done\""},
        {"   5  O_RunG 0\n", "   5  O_RunGet 0\n", "output 5 is \"RunGet\""},
        {"  30  I_NextCmdFile 0\n", "", "input: 29 entries"},
    };
    // Each case edits a fresh copy of the shipped text and reloads the same machine, which
    // replaces its names. The third case deletes input 30, so the count check fires before any
    // name is compared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        std::string changed = iod;
        const size_t at = changed.find(c.from);
        ASSERT_NE(at, std::string::npos);
        changed.replace(at, std::string(c.from).size(), c.to);
        ASSERT_TRUE(fsm.LoadFromText(changed, "S1\n"));
        EXPECT_FALSE(CheckMonitorNames(fsm, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST(MonitorFsmFiles, OverlongLineIsRefused) {
    CMonitorFsm fsm("./");
    std::string error;
    // "S1" plus 4000 characters is 4002, above kMaxLine (3999).
    EXPECT_FALSE(fsm.LoadFromText("States\n  1 S_A 0\n", "S1" + std::string(4000, 'E') + "\n", &error));
    EXPECT_NE(error.find("too long"), std::string::npos);
}

}  // namespace
}  // namespace rn

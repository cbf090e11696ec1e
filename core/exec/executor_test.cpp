#include "core/exec/executor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "core/exec/vfsm_test_fixture.h"

namespace rn::vfsm_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using ExecutorTest = VfsmFixture;

// ---------------------------------------------------------------- queue

TEST_F(ExecutorTest, QueueHoldsEachMachineOnceAndWraps) {
    C_VFSM a("A"), b("B"), c("C");
    m_Executor.SetSize(2);
    EXPECT_EQ(m_Executor.Slots(), 3);
    CDatabaseGuard guard;
    C_VFSM* out = nullptr;
    EXPECT_TRUE(m_Executor.IsEmpty());
    EXPECT_FALSE(m_Executor.Dequeue(out));
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(m_Executor.Enqueue(&a));
        EXPECT_TRUE(m_Executor.Enqueue(&b));
        EXPECT_TRUE(m_Executor.Enqueue(&a));  // already waiting: not added again
        EXPECT_EQ(m_Executor.QueuedCount(), 2);
        ASSERT_TRUE(m_Executor.Dequeue(out));
        EXPECT_EQ(out, &a);
        ASSERT_TRUE(m_Executor.Dequeue(out));
        EXPECT_EQ(out, &b);
        EXPECT_TRUE(m_Executor.IsEmpty());
    }
    EXPECT_EQ(m_Executor.HighestQueuedCount(), 2);
    // Sized for one machine too few: the third does not fit.
    m_Executor.SetSize(1);
    EXPECT_TRUE(m_Executor.Enqueue(&a));
    EXPECT_TRUE(m_Executor.Enqueue(&b));
    EXPECT_FALSE(m_Executor.Enqueue(&c));
    m_Executor.SetSize(3);  // a new ring forgets the old queue
    EXPECT_TRUE(m_Executor.IsEmpty());
    EXPECT_TRUE(m_Executor.Enqueue(&a));
    EXPECT_EQ(m_Executor.QueuedCount(), 1);
}

TEST_F(ExecutorTest, FullQueueIsLogged) {
    WriteType("relay", kRelayIod, kRelayStr);
    AddIo("In", kTypeDI);
    AddIo("Out");
    ASSERT_NE(AddMachine("M", "relay", {"In", "Out"}), nullptr);
    m_Rtdb.LinkAll();
    m_Rtdb.StartAll();  // never sized: no room at all
    EXPECT_THAT(LogText(), HasSubstr("37  VFSM Executor queue full"));
}

// ---------------------------------------------------------------- one run

TEST_F(ExecutorTest, OneTransition) {
    WriteType("relay", kRelayIod, kRelayStr);
    CFakeIo* in = AddIo("In", kTypeDI);
    CFakeIo* out = AddIo("Out");
    C_VFSM* machine = AddMachine("M", "relay", {"In", "Out"});
    ASSERT_NE(machine, nullptr);
    LinkAndStart();
    EXPECT_EQ(machine->State(), 1);
    in->SetValue(1);
    EXPECT_EQ(machine->State(), 2);
    EXPECT_EQ(out->GetValue(), 1);
    EXPECT_EQ(out->Writes(), 1);
    EXPECT_TRUE(m_Executor.IsEmpty());
    EXPECT_FALSE(m_Executor.IsRunning());
}

// Input actions, then exit actions, the state change and entry actions;
// every list in ascending output number, whatever the order in the program.
TEST_F(ExecutorTest, ActionsInOrder) {
    WriteType("order",
              "B\n1 In 5\n2 OutA 6\n3 OutB 6\n"
              "I\n1 In_HIGH 1 1 0\n"
              "O\n1 A_ON 2 1\n2 A_OFF 2 0\n3 B_ON 3 1\n4 B_OFF 3 0\n5 B_TWO 3 2\n"
              "S\n1 S_One\n2 S_Two\n",
              {"S1A4v1X2X1N2V1", "S2E5E3"});
    CFakeIo* in = AddIo("In", kTypeDI);
    CFakeIo* a = AddIo("OutA");
    CFakeIo* b = AddIo("OutB");
    C_VFSM* machine = AddMachine("M", "order", {"In", "OutA", "OutB"});
    ASSERT_NE(machine, nullptr);
    a->Watch(machine);
    b->Watch(machine);
    LinkAndStart();
    in->SetValue(1);
    EXPECT_THAT(m_Journal, ElementsAre("In=1", "OutB=0@1", "OutA=1@1", "OutA=0@1", "OutB=1@2",
                                       "OutB=2@2"));
}

// ---------------------------------------------------------------- chains

const char* const kLoopIod =
    "B\n1 In 5\nI\n1 In_ON 1 1 0\nS\n1 S_Ping\n2 S_Pong\n";

TEST_F(ExecutorTest, ChainLimitReportsEndlessLoopWithTraceOff) {
    WriteType("loop", kLoopIod, {"S1N2V1", "S2N1V1"});
    CFakeIo* in = AddIo("In", kTypeDI);
    C_VFSM* machine = AddMachine("M", "loop", {"In"});
    ASSERT_NE(machine, nullptr);
    LinkAndStart();
    CRecordingServer server;
    machine->Subscribe(&server, kAttrPeV);
    ASSERT_FALSE(machine->GetTrace());

    in->SetValue(1);
    EXPECT_EQ(server.Count(kAttrPeV), CExecutor::kChainLimit);
    EXPECT_EQ(machine->State(), 1);  // ten transitions from Ping end in Ping
    EXPECT_EQ(Attr(machine, kAttrNSt), "Pong");
    EXPECT_EQ(m_Executor.LoopReports(), 1);
    EXPECT_FALSE(machine->GetTrace());

    in->SetValue(1);  // the next event runs the next ten
    EXPECT_EQ(server.Count(kAttrPeV), 2 * CExecutor::kChainLimit);
    EXPECT_EQ(m_Executor.LoopReports(), 2);
    machine->UnsubscribeAll(&server);
}

// A machine that is one of its own items: each state change sets off its
// next run. Chain stops keep every run to one transition, so only the bound
// on runs per external change ends it.
TEST_F(ExecutorTest, MachineThatSetsItselfOffStopsAtTheRunLimit) {
    WriteType("self", "B\n1 Self 1\nI\n1 In_One 1 1 0\n2 In_Two 1 2 0\nS\n1 S_One\n2 S_Two\n",
              {"S1B1N2V1", "S2B1N1V2"});
    C_VFSM* machine = AddMachine("M", "self", {"M"});
    ASSERT_NE(machine, nullptr);
    WriteType("relay", kRelayIod, kRelayStr);
    CFakeIo* other = AddIo("Other", kTypeDI);
    AddIo("Out");
    C_VFSM* bystander = AddMachine("N", "relay", {"Other", "Out"});
    ASSERT_NE(bystander, nullptr);
    CRecordingServer server;
    machine->Subscribe(&server, kAttrPeV);

    auto start = std::async(std::launch::async, [this] { LinkAndStart(); });
    if (start.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the machine ran without end";
        std::_Exit(1);
    }
    EXPECT_EQ(server.Count(kAttrPeV), CExecutor::kRunLimit);
    EXPECT_EQ(m_Executor.LoopReports(), 1);
    EXPECT_TRUE(m_Executor.IsEmpty());
    EXPECT_FALSE(m_Executor.IsRunning());
    // Other machines still run on later changes.
    other->SetValue(1);
    EXPECT_EQ(bystander->State(), 2);
    machine->UnsubscribeAll(&server);
}

TEST_F(ExecutorTest, ChainStopState) {
    WriteType("brake", kLoopIod, {"S1N2V1", "S2B1N1V1"});
    CFakeIo* in = AddIo("In", kTypeDI);
    C_VFSM* machine = AddMachine("M", "brake", {"In"});
    ASSERT_NE(machine, nullptr);
    LinkAndStart();
    CRecordingServer server;
    machine->Subscribe(&server, kAttrPeV);

    in->SetValue(1);  // Ping -> Pong, which stops the chain though Ping is due again
    EXPECT_EQ(machine->State(), 2);
    EXPECT_EQ(server.Count(kAttrPeV), 1);
    EXPECT_EQ(Attr(machine, kAttrNSt), "none");
    EXPECT_EQ(m_Executor.LoopReports(), 0);

    in->SetValue(1);  // from Pong: Ping, then Pong again, stop
    EXPECT_EQ(machine->State(), 2);
    EXPECT_EQ(server.Count(kAttrPeV), 3);
    machine->UnsubscribeAll(&server);
}

// ---------------------------------------------------------------- step mode

TEST_F(ExecutorTest, StepClearsInputsAndShowsNextStep) {
    WriteType("stepper",
              "B\n1 In 5\n2 Go 5\n3 Out 6\n"
              "I\n1 In_ON 1 1 0\n2 Go_ON 2 1 0\n"
              "O\n1 Out_ON 3 1\n2 Out_OFF 3 0\n"
              "S\n1 S_A\n2 S_B\n3 S_C\n",
              {"S1X2N2V1", "S2C1E1N1V1N3V2", "S3A2v2"});
    CFakeIo* in = AddIo("In", kTypeDI);
    CFakeIo* go = AddIo("Go", kTypeDI);
    CFakeIo* out = AddIo("Out");
    C_VFSM* machine = AddMachine("M", "stepper", {"In", "Go", "Out"});
    ASSERT_NE(machine, nullptr);
    out->Watch(machine);
    LinkAndStart();

    ASSERT_TRUE(machine->SetAttribute(kAttrRMo, "1"));
    in->SetValue(1);
    EXPECT_EQ(machine->State(), 1);
    EXPECT_EQ(Attr(machine, kAttrNSt), "B");
    EXPECT_EQ(Attr(machine, kAttrVI), "{1}");

    // One step: exit of A, B, "C1" clears In_ON, entry of B. Without the
    // clearing, B -> A would be the next step.
    m_Journal.clear();
    ASSERT_TRUE(machine->SetAttribute(kAttrRMo, "2"));
    EXPECT_EQ(machine->State(), 2);
    EXPECT_THAT(m_Journal, ElementsAre("Out=0@1", "Out=1@2"));
    EXPECT_EQ(Attr(machine, kAttrVI), "{}");
    EXPECT_EQ(Attr(machine, kAttrRMo), "1");
    EXPECT_EQ(Attr(machine, kAttrNSt), "none");

    go->SetValue(1);
    EXPECT_EQ(Attr(machine, kAttrNSt), "C");
    ASSERT_TRUE(machine->SetAttribute(kAttrRMo, "2"));
    EXPECT_EQ(machine->State(), 3);
    EXPECT_EQ(Attr(machine, kAttrRMo), "1");
    EXPECT_EQ(Attr(machine, kAttrNSt), "none");
    // In C an input action is due; Hold shows it without performing it.
    EXPECT_EQ(Attr(machine, kAttrInA), "A/");

    // A step with only an input action performs it and falls back to Hold.
    m_Journal.clear();
    ASSERT_TRUE(machine->SetAttribute(kAttrRMo, "2"));
    EXPECT_THAT(m_Journal, ElementsAre("Out=0@3"));
    EXPECT_EQ(machine->State(), 3);
    EXPECT_EQ(Attr(machine, kAttrRMo), "1");

    // Step with nothing due stays in Step until something is. (Clearing an
    // input does not run the machine.)
    go->SetValue(0);
    ASSERT_TRUE(machine->SetAttribute(kAttrRMo, "2"));
    EXPECT_EQ(Attr(machine, kAttrRMo), "2");
    m_Journal.clear();
    go->SetValue(1);
    EXPECT_THAT(m_Journal, ElementsAre("Go=1", "Out=0@3"));
    EXPECT_EQ(Attr(machine, kAttrRMo), "1");
}

// ---------------------------------------------------------------- the queue at work

const char* const kAnd2Iod =
    "B\n1 InA 6\n2 InB 6\n3 Out 6\n"
    "I\n1 A_ON 1 1 0\n2 B_ON 2 1 0\n"
    "O\n1 Out_ON 3 1\n"
    "S\n1 S_Wait\n2 S_Done\n";

// One external change is worked off breadth first; a machine asked for
// twice while it waits runs once, on the inputs as they are when it runs.
TEST_F(ExecutorTest, BreadthFirstAndQueuedOnce) {
    WriteType("relay", kRelayIod, kRelayStr);
    WriteType("and2", kAnd2Iod, {"S1N2V1&2", "S2E1"});
    CFakeIo* in = AddIo("In", kTypeDI);
    for (const char* name : {"X", "Y", "Z", "W"}) AddIo(name);
    ASSERT_NE(AddMachine("A", "relay", {"In", "X"}), nullptr);
    ASSERT_NE(AddMachine("B", "relay", {"X", "Y"}), nullptr);
    C_VFSM* c = AddMachine("C", "and2", {"X", "Y", "Z"});
    ASSERT_NE(c, nullptr);
    ASSERT_NE(AddMachine("D", "relay", {"Y", "W"}), nullptr);
    LinkAndStart();
    CRecordingServer server;
    c->Subscribe(&server, kAttrPeV);

    in->SetValue(1);
    EXPECT_THAT(m_Journal, ElementsAre("In=1", "X=1", "Y=1", "Z=1", "W=1"));
    EXPECT_EQ(server.Count(kAttrPeV), 1);
    EXPECT_EQ(m_Executor.HighestQueuedCount(), 2);
    EXPECT_TRUE(m_Executor.IsEmpty());
    c->UnsubscribeAll(&server);
}

TEST_F(ExecutorTest, MachineTriggeringItselfRunsAfterTheOthers) {
    WriteType("relay", kRelayIod, kRelayStr);
    WriteType("self",
              "B\n1 In 6\n2 Loop 6\n3 Out 6\n"
              "I\n1 In_ON 1 1 0\n2 Loop_ON 2 1 0\n"
              "O\n1 Loop_SET 2 1\n2 Out_SET 3 1\n"
              "S\n1 S_A\n2 S_B\n3 S_C\n",
              {"S1N2V1", "S2E1N3V2", "S3E2"});
    CFakeIo* in = AddIo("In", kTypeDI);
    for (const char* name : {"X", "L", "M", "G"}) AddIo(name);
    ASSERT_NE(AddMachine("A", "relay", {"In", "X"}), nullptr);
    C_VFSM* e = AddMachine("E", "self", {"X", "L", "M"});
    ASSERT_NE(e, nullptr);
    ASSERT_NE(AddMachine("F", "relay", {"X", "G"}), nullptr);
    LinkAndStart();

    in->SetValue(1);
    EXPECT_THAT(m_Journal, ElementsAre("In=1", "X=1", "L=1", "G=1", "M=1"));
    EXPECT_EQ(e->State(), 3);
}

// ---------------------------------------------------------------- threads

// Input changes from two threads and attribute traffic from a third: every
// run happens under the database mutex, so the machines and the shared
// counter object see one thread at a time, and the outputs, whose SetValue
// takes the mutex again, do not block. (Run under ThreadSanitizer too.)
TEST_F(ExecutorTest, RunsFromSeveralThreadsAreSerialised) {
    WriteType("toggle",
              "B\n1 In 5\n2 Out 6\n3 Count 6\n"
              "I\n1 In_ON 1 1 0\n2 In_OFF 1 0 0\n"
              "O\n1 Out_ON 2 1\n2 Out_OFF 2 0\n3 Count_ONE 3 1\n"
              "S\n1 S_Off\n2 S_On\n",
              {"S1E2E3N2V1", "S2E1E3N1V2"});
    std::unique_ptr<CItem> owned[5];
    CFakeIo* io[5];
    const char* names[5] = {"In1", "In2", "Out1", "Out2", "Count"};
    for (int i = 0; i < 5; ++i) {
        owned[i] = std::make_unique<CFakeIo>(names[i], i < 2 ? kTypeDI : kTypeDO, nullptr);
        io[i] = static_cast<CFakeIo*>(owned[i].get());
        ASSERT_TRUE(m_Rtdb.Register(names[i], owned[i]));
    }
    C_VFSM* m1 = AddMachine("M1", "toggle", {"In1", "Out1", "Count"});
    C_VFSM* m2 = AddMachine("M2", "toggle", {"In2", "Out2", "Count"});
    ASSERT_NE(m1, nullptr);
    ASSERT_NE(m2, nullptr);
    LinkAndStart();

    constexpr int kToggles = 20000;
    auto toggle = [](CFakeIo* in) {
        for (int i = 1; i <= kToggles; ++i) in->SetValue(i % 2);
    };
    std::atomic<bool> done{false};
    std::thread t1(toggle, io[0]);
    std::thread t2(toggle, io[1]);
    std::thread t3([&] {
        std::string text;
        while (!done.load()) {
            m_Rtdb.GetAttributeText("M1.StN", text);
            m_Rtdb.GetAttributeText("M2.VI", text);
            m_Rtdb.SetAttributeText("M2.Trc", "0");
        }
    });
    t1.join();
    t2.join();
    done = true;
    t3.join();

    EXPECT_EQ(m1->State(), 1);
    EXPECT_EQ(m2->State(), 1);
    EXPECT_EQ(io[2]->Writes(), kToggles);
    EXPECT_EQ(io[3]->Writes(), kToggles);
    EXPECT_EQ(io[4]->Writes(), 2 * kToggles);
    EXPECT_TRUE(m_Executor.IsEmpty());
}

}  // namespace
}  // namespace rn::vfsm_test

// Testing in virtual time end to end: the real Runnoch started with
// --virtual-time and the real Glimmerk runner driving its clock. An hour of
// plant time runs in a fraction of a second and writes the same files every
// time; a runner asked for virtual time against a wall-clock run-time stops;
// JUnit and coverage reports come out as CI reads them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/paths.h"
#include "tests/support/run_program.h"
#include "tests/support/runnoch_process.h"

namespace rn {
namespace {

std::string Example(const std::string& name) { return testing::SourceDir() + "/examples/" + name; }

testing::ProgramResult RunGlimmerk(test::CRunnochProcess& runnoch, const std::string& file,
                                   std::vector<std::string> extra) {
    std::vector<std::string> args = {"--run", file, "--port", std::to_string(runnoch.Port())};
    args.insert(args.end(), extra.begin(), extra.end());
    return testing::RunProgram(testing::GlimmerkBinary(), args, runnoch.Directory(), "", 60);
}

std::string WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// What differs between two runs by design: the temporary directory, the
// port, and the wall time the run took.
std::string Comparable(std::string text, const test::CRunnochProcess& runnoch) {
    std::string dir = runnoch.Directory();
    for (size_t at; (at = text.find(dir)) != std::string::npos;) text.replace(at, dir.size(), "<dir>/");
    text = std::regex_replace(text, std::regex(":" + std::to_string(runnoch.Port()) + "\\b"), ":<port>");
    return std::regex_replace(text, std::regex("wall time [0-9.]+ s\n"), "wall time <t>\n");
}

struct RunFiles {
    std::string Output, Trace, AlarmLog;
};

// One run of the curing oven's suite (about an hour of plant time) on a
// fresh virtual-time run-time, with the machine, the heater and the alarm
// traced.
RunFiles RunOvenSuite(double& wallSeconds) {
    test::CRunnochProcess runnoch(Example("curing_oven"), "curing_oven.tqd");
    runnoch.SetVirtualTime(true);
    EXPECT_TRUE(runnoch.Start()) << runnoch.Error();
    EXPECT_TRUE(runnoch.WaitForOutput("Virtual time: the time base ticks when a client advances CLOCK.Val"))
        << runnoch.Output();
    WriteFile(runnoch.Directory() + "trace_on.tqc",
              "tq s OvenControl.Trc 1\ntq s Heater.Trc 1\ntq s DoorAlarm.Trc 1\ntq g Heater.Val 0\n");
    const std::string list =
        WriteFile(runnoch.Directory() + "suite.tql", "trace_on.tqc\ncure_cycle.tqc\ndoor_alarm.tqc\n");
    const auto start = std::chrono::steady_clock::now();
    const testing::ProgramResult result = RunGlimmerk(runnoch, list, {"--virtual-time"});
    wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(result.ExitCode, 0) << result.Output;
    EXPECT_TRUE(runnoch.Stop());
    return {Comparable(result.Output, runnoch), Comparable(runnoch.ReadFile("TRACE.TXT"), runnoch),
            Comparable(runnoch.ReadFile("AlarmLog.txt"), runnoch)};
}

TEST(VirtualTime, AnHourOfPlantTimeRunsInSecondsAndEveryRunWritesTheSameFiles) {
    double wall = 0;
    const RunFiles first = RunOvenSuite(wall);
    EXPECT_LT(wall, 5.0) << "an hour of plant time in virtual time";
    EXPECT_NE(first.Output.find("ok     line 13: tq e Heater.Val 0 120000  (arrived 0)"), std::string::npos)
        << first.Output;
    EXPECT_NE(first.Output.find("virtual time 1 h 05 min"), std::string::npos) << first.Output;
    EXPECT_NE(first.Output.find("0 failed"), std::string::npos) << first.Output;
    // The virtual clock starts at its fixed date: the trace and the alarm log
    // carry its times, not today's.
    EXPECT_NE(first.Trace.find("01-Jan-30 00:"), std::string::npos) << first.Trace;
    EXPECT_NE(first.AlarmLog.find("01-Jan-30 01:"), std::string::npos) << first.AlarmLog;
    EXPECT_NE(first.AlarmLog.find("Oven door opened during curing"), std::string::npos) << first.AlarmLog;
    // The 20-run check of the same property is scripts/virtual_time_repeat.sh.
    for (int run = 2; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const RunFiles again = RunOvenSuite(wall);
        EXPECT_EQ(again.Output, first.Output);
        EXPECT_EQ(again.Trace, first.Trace);
        EXPECT_EQ(again.AlarmLog, first.AlarmLog);
    }
}

TEST(VirtualTime, RunnerAgainstAWallClockRunTimeStopsWithExitTwo) {
    test::CRunnochProcess runnoch(Example("conveyor"), "conveyor.tqd");
    ASSERT_TRUE(runnoch.Start()) << runnoch.Error();
    const auto result = RunGlimmerk(runnoch, "start_stop.tqc", {"--virtual-time"});
    EXPECT_EQ(result.ExitCode, 2) << result.Output;
    EXPECT_NE(result.Output.find("Glimmerk: --virtual-time: the run-time runs on the wall clock"), std::string::npos)
        << result.Output;
    EXPECT_EQ(result.Output.find("RUN"), std::string::npos) << "no command runs";
    EXPECT_TRUE(runnoch.Stop());
}

// Runs `script` with Debian's Python on `path`; its standard output.
std::string Python(const std::string& script, const std::string& path) {
    return testing::RunProgram("/usr/bin/python3", {"-c", script, path}, "/", "", 20).Output;
}

TEST(VirtualTime, ConveyorSuiteGivesJUnitAndCoverageReports) {
    test::CRunnochProcess runnoch(Example("conveyor"), "conveyor.tqd");
    runnoch.SetVirtualTime(true);
    ASSERT_TRUE(runnoch.Start()) << runnoch.Error();
    const std::string dir = runnoch.Directory();
    WriteFile(dir + "wrong.tqc", "tq s StopButton.Raw 1\ntq g Motor.Val 1\ntq s NoSuchObject.Val 1\n");
    const std::string list = WriteFile(dir + "ci.tql", "start_stop.tqc\ntimeout.tqc\nwrong.tqc\n");
    const auto result = RunGlimmerk(runnoch, list,
                                    {"--virtual-time", "--continue", "--junit", dir + "junit.xml", "--coverage",
                                     "--coverage-json", dir + "coverage.json"});
    EXPECT_EQ(result.ExitCode, 1) << result.Output;
    // timeout.tqc waits for the run time-out of 3 s in virtual time.
    EXPECT_NE(result.Output.find("ok     line 9: tq e Motor.Val 0 6000"), std::string::npos) << result.Output;
    EXPECT_NE(result.Output.find("coverage:\n  BeltControl (Belt): 3 of 4 states, "), std::string::npos)
        << result.Output;
    EXPECT_NE(result.Output.find("never in: Full"), std::string::npos) << result.Output;

    // The JUnit file parses as XML: one suite per command file, a case per
    // g and e and per refused s, the failures with expected and actual values.
    const std::string junit = Python(
        "import sys, xml.etree.ElementTree as E\n"
        "root = E.parse(sys.argv[1]).getroot()\n"
        "print(root.tag, root.get('tests'), root.get('failures'))\n"
        "for s in root.findall('testsuite'):\n"
        "  print(s.get('name'), s.get('tests'), s.get('failures'), len(s.findall('properties/property')))\n"
        "  for c in s.findall('testcase'):\n"
        "    f = c.find('failure')\n"
        "    if f is not None: print(' ', c.get('name'), '|', f.get('message'))\n",
        dir + "junit.xml");
    EXPECT_EQ(junit,
              "testsuites 10 2\n"
              "start_stop.tqc 5 0 3\n"
              "timeout.tqc 3 0 3\n"
              "wrong.tqc 2 2 3\n"
              "  line 2: tq g Motor.Val 1 | tq g Motor.Val 1: expected 1, got 0\n"
              "  line 3: tq s NoSuchObject.Val 1 | tq s NoSuchObject.Val 1: Poke error: unknown object\n");

    const std::string json = Python(
        "import sys, json\n"
        "for m in json.load(open(sys.argv[1]))['machines']:\n"
        "  print(m['name'], m['type'], m['states']['visited'], m['states']['total'],"
        " m['transitions']['taken'], m['transitions']['total'])\n",
        dir + "coverage.json");
    EXPECT_NE(json.find("BeltControl Belt 3 4 "), std::string::npos) << json;
    EXPECT_NE(json.find("LampControl WarnLamp "), std::string::npos) << json;
    EXPECT_TRUE(runnoch.Stop());
}

}  // namespace
}  // namespace rn

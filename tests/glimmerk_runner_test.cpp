// The headless monitor end to end: the real Runnoch serves an example
// application, Glimmerk --run plays command files against it as a process.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/paths.h"
#include "tests/support/run_program.h"
#include "tests/support/runnoch_process.h"

namespace rn {
namespace {

namespace fs = std::filesystem;

// The conveyor example, started on a free port, with its command files.
class GlimmerkRunner : public ::testing::Test {
protected:
    // A server that fails to start ends the test before any run.
    void SetUp() override { ASSERT_TRUE(m_Runnoch.Start()) << m_Runnoch.Error(); }
    void TearDown() override { m_Runnoch.Stop(); }

    // Writes into the server's directory and returns the full path, so Run can be given either a
    // full path or a bare name.
    std::string Write(const std::string& name, const std::string& text) {
        std::ofstream(m_Runnoch.Directory() + "/" + name) << text;
        return m_Runnoch.Directory() + "/" + name;
    }
    // Extra options are appended after the port. The runner works in the server's directory, so
    // bare names such as "start_stop.tqc" resolve there. Each run may take 60 s.
    testing::ProgramResult Run(const std::string& file, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--run", file, "--port", std::to_string(m_Runnoch.Port())};
        args.insert(args.end(), extra.begin(), extra.end());
        return testing::RunProgram(testing::GlimmerkBinary(), args, m_Runnoch.Directory(), "", 60);
    }

    // Each test gets its own server on the conveyor example.
    test::CRunnochProcess m_Runnoch{testing::SourceDir() + "/examples/conveyor", "conveyor.tqd"};
};

TEST_F(GlimmerkRunner, RecordedFilePassesAndPrintsEachCommand) {
    const auto result = Run("start_stop.tqc");
    EXPECT_EQ(result.ExitCode, 0) << result.Output;
    EXPECT_NE(result.Output.find("ok     line 8: tq g Motor.Val 1"), std::string::npos) << result.Output;
    EXPECT_NE(result.Output.find("11 commands, 0 failed"), std::string::npos) << result.Output;
}

TEST_F(GlimmerkRunner, WrongExpectationFailsWithItsErrorFileLine) {
    const std::string file = Write("wrong.tqc", "tq s StopButton.Raw 1\ntq g Motor.Val 1\ntq g Motor.Val 0\n");
    auto result = Run(file);
    EXPECT_EQ(result.ExitCode, 1) << result.Output;
    EXPECT_EQ(m_Runnoch.ReadFile("Error.log"), "\tLine 2: tq g Motor.Val 1 <> 0\n");
    EXPECT_EQ(result.Output.find("line 3:"), std::string::npos) << "RUN stops at the first error";
    result = Run(file, {"--continue"});
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_NE(result.Output.find("ok     line 3: tq g Motor.Val 0"), std::string::npos) << result.Output;
}

TEST_F(GlimmerkRunner, CyclesAndBadDelays) {
    // One command run in 3 cycles counts as 3 commands; the "tq c" line itself is not counted.
    auto result = Run(Write("cycles.tqc", "tq g Motor.Val 0\ntq c 3\n"));
    EXPECT_EQ(result.ExitCode, 0) << result.Output;
    EXPECT_NE(result.Output.find("cycle 3 of 3"), std::string::npos) << result.Output;
    EXPECT_NE(result.Output.find("3 commands, 0 failed"), std::string::npos) << result.Output;

    // A delay written as "5s" is refused with exit code 1, not 2.
    result = Run(Write("delay.tqc", "tq g Motor.Val 0\ntq t 5s\n"));
    EXPECT_EQ(result.ExitCode, 1) << result.Output;
    EXPECT_NE(result.Output.find("Error in t cmd"), std::string::npos) << result.Output;
}

TEST_F(GlimmerkRunner, EventCommandTimesOutNamingLineAndValue) {
    // Nothing sets the inputs, so Motor.Val never becomes 1 within the 300 ms.
    const auto result = Run(Write("never.tqc", "tq g Motor.Val 0\ntq e Motor.Val 1 300\n"), {"--continue"});
    EXPECT_EQ(result.ExitCode, 1) << result.Output;
    EXPECT_EQ(m_Runnoch.ReadFile("Error.log"), "\tLine 2: tq e Motor.Val 1 300 <> no 1 within 300 ms\n");
}

TEST_F(GlimmerkRunner, RefusedFilesAndServers) {
    // Exit code 2 stands for a file or server that is refused before any command runs; exit code 1
    // stands for failed commands.
    auto result = Run(Write("waits.tqc", "tq t 100\ntq e Motor.Val 1\n"));
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_NE(result.Output.find("The file is not a TQC file"), std::string::npos) << result.Output;
    result = Run(m_Runnoch.Directory() + "/missing.tqc");
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_NE(result.Output.find("Cannot open file"), std::string::npos) << result.Output;
    // No server listens on port 1, so connecting fails.
    result = testing::RunProgram(testing::GlimmerkBinary(), {"--run", "start_stop.tqc", "--port", "1"},
                                 m_Runnoch.Directory(), "", 30);
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_NE(result.Output.find("Cannot connect to RTDB"), std::string::npos) << result.Output;
}

// A list naming a command file that cannot be opened is a failed run, first
// in the list (met while loading) or later (met while running), and the
// summary names the file.
TEST_F(GlimmerkRunner, ListWithAMissingCommandFileFails) {
    // one.tqc exists; missing.tqc is never written.
    Write("one.tqc", "tq g Motor.Val 0\n");
    struct Case {
        const char* list;
        const char* summary;
    } const cases[] = {
        {"missing.tqc\none.tqc\n", "1 command, 1 failed; cannot open "},
        {"one.tqc\nmissing.tqc\n", "1 command, 1 failed; cannot open "},
    };
    // Both orders must give the same summary, whether the missing file is met while loading or
    // while running.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        const auto result = Run(Write("suite.tql", c.list), {"--continue"});
        EXPECT_EQ(result.ExitCode, 1) << result.Output;
        const size_t summary = result.Output.find(c.summary);
        ASSERT_NE(summary, std::string::npos) << result.Output;
        // The file name is searched for after the summary, so it must appear in the summary and
        // not only earlier in the output.
        EXPECT_NE(result.Output.find("/missing.tqc; see ", summary), std::string::npos) << result.Output;
        EXPECT_NE(m_Runnoch.ReadFile("Error.log").find(": Could not open cmd file"), std::string::npos);
    }
}

// Every command and list file of the examples passes against its
// application, on the wall clock and in virtual time (Runnoch and the runner
// both with --virtual-time). Examples whose suites hold hours of plant time
// run in virtual time only.
struct ExampleRun {
    // The full path of a .tqc or .tql file under the examples.
    std::string File;
    bool VirtualTime = false;
};

// Only files in a directory named curing_oven run in virtual time alone.
bool VirtualTimeOnly(const fs::path& file) { return file.parent_path().filename() == "curing_oven"; }

class GlimmerkExample : public ::testing::TestWithParam<ExampleRun> {};

TEST_P(GlimmerkExample, Passes) {
    const fs::path file = GetParam().File;
    const fs::path dir = file.parent_path();
    std::string config;
    // Picks the .tqd of the command file's directory; if there are several, the last one the
    // iteration yields wins.
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".tqd") config = entry.path().filename().string();
    test::CRunnochProcess runnoch(dir.string(), config);
    runnoch.SetVirtualTime(GetParam().VirtualTime);
    ASSERT_TRUE(runnoch.Start()) << runnoch.Error();
    // The runner works in the server's directory and is given the file by name alone.
    std::vector<std::string> args = {"--run", file.filename().string(), "--port", std::to_string(runnoch.Port())};
    if (GetParam().VirtualTime) args.push_back("--virtual-time");
    const auto result = testing::RunProgram(testing::GlimmerkBinary(), args, runnoch.Directory(), "", 120);
    EXPECT_EQ(result.ExitCode, 0) << result.Output;
    runnoch.Stop();
}

// The files are sorted so the instances keep a stable order. Each file yields a wall-clock run and
// a virtual-time run, except curing_oven files, which get the virtual run only.
std::vector<ExampleRun> ExampleFiles() {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(testing::SourceDir() + "/examples"))
        if (entry.path().extension() == ".tqc" || entry.path().extension() == ".tql")
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    std::vector<ExampleRun> runs;
    for (const std::string& file : files) {
        if (!VirtualTimeOnly(file)) runs.push_back({file, false});
        runs.push_back({file, true});
    }
    return runs;
}

// Example: conveyor/start_stop.tqc in virtual time becomes "conveyor_start_stop_tqc_virtual". Each
// character that is not a letter or digit becomes '_', as GoogleTest instance names allow only
// those characters.
INSTANTIATE_TEST_SUITE_P(Examples, GlimmerkExample, ::testing::ValuesIn(ExampleFiles()),
                         [](const ::testing::TestParamInfo<ExampleRun>& info) {
                             const fs::path path = info.param.File;
                             std::string name = path.parent_path().filename().string() + "_" +
                                                path.filename().string() + (info.param.VirtualTime ? "_virtual" : "");
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
}  // namespace rn

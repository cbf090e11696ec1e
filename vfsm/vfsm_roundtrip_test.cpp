// Every type of the examples and the monitor's own type: type files -> text
// -> type files gives the same ".str" bytes and the same loaded tables;
// text -> type files -> text gives the same text; the examples' checked-in
// type files are what their ".vfsm" source builds; and runnoch-vfsm does
// the same on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/files/vfsm_type.h"
#include "monitor/monitor_fsm.h"
#include "tests/support/paths.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "vfsm/vfsm_check.h"
#include "vfsm/vfsm_files.h"
#include "vfsm/vfsm_lang.h"

namespace rn::vfsm {
namespace {

namespace fs = std::filesystem;

// DIR/TYPE of every type file pair under examples/ and the monitor's type.
std::vector<std::string> AllTypes() {
    // Each ".iod" under examples/ is kept as its path without the extension, so the ".str" and the
    // reader use the same DIR/TYPE. The list is sorted for a stable order, and the monitor's type,
    // which lies outside examples/, goes last.
    std::vector<std::string> types;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(testing::SourceDir()) / "examples"))
        if (e.path().extension() == ".iod") types.push_back((e.path().parent_path() / e.path().stem()).string());
    std::sort(types.begin(), types.end());
    types.push_back((fs::path(testing::SourceDir()) / "monitor/Spec/Conf/glimmerk").string());
    return types;
}

std::string Read(const std::string& path) { return testing::TempDir::ReadFile(path); }

// The tables of two loaded types are the same, entry by entry.
void ExpectSameTables(const CVfsmType& a, const CVfsmType& b) {
    // The counts are asserted before each loop so that no index passes the shorter table. A failed
    // ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_EQ(a.AssocItemCount(), b.AssocItemCount());
    for (int n = 1; n <= a.AssocItemCount(); ++n) {
        EXPECT_EQ(a.AssocItem(n)->m_Name, b.AssocItem(n)->m_Name);
        EXPECT_EQ(a.AssocItem(n)->m_Number, b.AssocItem(n)->m_Number);
        EXPECT_EQ(a.AssocItem(n)->m_Text, b.AssocItem(n)->m_Text);
    }
    ASSERT_EQ(a.InputCount(), b.InputCount());
    for (int n = 1; n <= a.InputCount(); ++n) {
        EXPECT_EQ(a.Input(n)->m_Name, b.Input(n)->m_Name);
        EXPECT_EQ(a.Input(n)->m_AssocItem, b.Input(n)->m_AssocItem);
        EXPECT_EQ(a.Input(n)->m_Key, b.Input(n)->m_Key);
        EXPECT_EQ(a.Input(n)->m_Negated, b.Input(n)->m_Negated);
    }
    EXPECT_EQ(a.InitialInput(), b.InitialInput());
    ASSERT_EQ(a.OutputCount(), b.OutputCount());
    for (int n = 1; n <= a.OutputCount(); ++n) {
        EXPECT_EQ(a.Output(n)->m_Name, b.Output(n)->m_Name);
        EXPECT_EQ(a.Output(n)->m_AssocItem, b.Output(n)->m_AssocItem);
        EXPECT_EQ(a.Output(n)->m_Value, b.Output(n)->m_Value);
    }
    ASSERT_EQ(a.StateCount(), b.StateCount());
    for (int s = 1; s <= a.StateCount(); ++s) {
        EXPECT_EQ(a.StateName(s), b.StateName(s));
        // A state without a program must stay without one. Texts are compared only when both
        // exist, so no null is dereferenced.
        ASSERT_EQ(a.ProgramText(s) == nullptr, b.ProgramText(s) == nullptr);
        if (a.ProgramText(s)) EXPECT_EQ(*a.ProgramText(s), *b.ProgramText(s));
    }
}

// For each type the test reads the type files into a tree, prints it, builds the text and compares
// the ".str" bytes with the file on disk. It then compares what both file pairs load, writes the
// built files to a temporary directory and checks that reading them back prints the same text.
TEST(VfsmRoundTrip, EveryTypeGivesTheSameFilesAndText) {
    const std::vector<std::string> types = AllTypes();
    // A lower bound, so that a walk that finds few files fails instead of passing with nothing
    // checked.
    ASSERT_GE(types.size(), 9u);
    for (const std::string& path : types) {
        SCOPED_TRACE(path);
        std::string dir, name;
        SplitTypePath(path, dir, name);
        CTypeDecl decl;
        std::string error;
        ASSERT_TRUE(ReadTypeFiles(path, decl, error)) << error;
        const std::string text = Print(decl);
        // A verbatim program here would mean the printer found no readable form for it.
        EXPECT_EQ(text.find("program \""), std::string::npos) << "every program has a readable form";

        const CCheckResult built = CheckText(text);
        ASSERT_TRUE(built.m_Built);
        ASSERT_EQ(built.Errors(), 0);
        // The ".iod" is not compared byte for byte here. It is checked through what its reader
        // loads below.
        EXPECT_EQ(built.m_Files.m_Str, Read(path + ".str"));

        // The monitor's type is loaded with the monitor's own reader, and only its counts and
        // names are compared. Other types are loaded with CVfsmType and compare every table entry.
        if (IsMonitorTypeName(name)) {
            CMonitorFsm original(dir), rebuilt(dir);
            ASSERT_TRUE(original.LoadFromText(Read(path + ".iod"), Read(path + ".str")));
            ASSERT_TRUE(rebuilt.LoadFromText(built.m_Files.m_Iod, built.m_Files.m_Str));
            ASSERT_EQ(original.InputCount(), rebuilt.InputCount());
            ASSERT_EQ(original.OutputCount(), rebuilt.OutputCount());
            ASSERT_EQ(original.StateCount(), rebuilt.StateCount());
            for (int n = 1; n <= original.InputCount(); ++n) EXPECT_EQ(original.InputName(n), rebuilt.InputName(n));
            for (int n = 1; n <= original.OutputCount(); ++n) EXPECT_EQ(original.OutputName(n), rebuilt.OutputName(n));
            for (int n = 1; n <= original.StateCount(); ++n) EXPECT_EQ(original.StateNameOf(n), rebuilt.StateNameOf(n));
        } else {
            CVfsmType original(name), rebuilt(name);
            // The original comes from its directory and the rebuilt type from strings, so both
            // loading paths are used.
            ASSERT_TRUE(original.Load(dir, nullptr));
            ASSERT_TRUE(rebuilt.LoadFromText(built.m_Files.m_Iod, built.m_Files.m_Str));
            ExpectSameTables(original, rebuilt);
        }

        // text -> files -> text
        testing::TempDir tmp;
        // The files are written under the type's name so that ReadTypeFiles, given DIR/TYPE, finds
        // both of them.
        tmp.Write(name + ".iod", built.m_Files.m_Iod);
        tmp.Write(name + ".str", built.m_Files.m_Str);
        CTypeDecl again;
        ASSERT_TRUE(ReadTypeFiles(tmp.Path(name), again, error)) << error;
        // Printing is a fixed point: text that is built and read back prints the same.
        EXPECT_EQ(Print(again), text);
    }
}

// Each example's ".iod" needs a sibling ".vfsm" that builds exactly the checked-in ".iod" and
// ".str" bytes. The type name in the source must equal the file's stem.
TEST(VfsmRoundTrip, CheckedInTypeFilesAreWhatTheSourceBuilds) {
    int sources = 0;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(testing::SourceDir()) / "examples")) {
        if (e.path().extension() != ".iod") continue;
        const fs::path source = fs::path(e.path()).replace_extension(".vfsm");
        SCOPED_TRACE(source.string());
        ASSERT_TRUE(fs::exists(source)) << "every example type keeps its .vfsm source";
        ++sources;
        const CCheckResult r = CheckText(Read(source.string()));
        ASSERT_TRUE(r.m_Built);
        EXPECT_EQ(r.m_Type.m_Name, e.path().stem().string());
        EXPECT_EQ(r.m_Files.m_Iod, Read(e.path().string()));
        EXPECT_EQ(r.m_Files.m_Str, Read(fs::path(e.path()).replace_extension(".str").string()));
    }
    // Fails if the walk found no example at all.
    EXPECT_GT(sources, 0);
}

// Runs the command-line program: "text" prints Belt to stdout, and "build" writes the type files
// into a directory, which must give the checked-in bytes.
TEST(VfsmRoundTrip, ProgramBuildsAndPrintsOnDisk) {
    testing::TempDir tmp;
    const std::string belt = testing::SourceDir() + "/examples/conveyor/Belt";
    testing::ProgramResult text = testing::RunProgram(RUNNOCH_VFSM_BIN, {"text", belt}, tmp.Dir(), "");
    ASSERT_EQ(text.ExitCode, 0) << text.Output;
    tmp.Write("Belt.vfsm", text.Output);
    testing::ProgramResult build =
        testing::RunProgram(RUNNOCH_VFSM_BIN, {"build", "Belt.vfsm", "-o", tmp.Path("out")}, tmp.Dir(), "");
    // The build is expected to fail and leave the missing output directory uncreated. The test
    // then creates it and builds again.
    EXPECT_NE(build.ExitCode, 0) << "the output directory does not exist yet";
    fs::create_directory(tmp.Path("out"));
    build = testing::RunProgram(RUNNOCH_VFSM_BIN, {"build", "Belt.vfsm", "-o", tmp.Path("out")}, tmp.Dir(), "");
    ASSERT_EQ(build.ExitCode, 0) << build.Output;
    EXPECT_EQ(tmp.Read("out/Belt.str"), Read(belt + ".str"));
    EXPECT_EQ(tmp.Read("out/Belt.iod"), Read(belt + ".iod"));
}

}  // namespace
}  // namespace rn::vfsm

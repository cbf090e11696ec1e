// Helpers of the Lab's tests: settings in a temporary directory, answers to
// the document's messages, and the example application copied into a
// temporary directory.
#pragma once

#include <QSettings>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "lab/lab_doc.h"
#include "tests/support/paths.h"
#include "tests/support/temp_dir.h"

namespace rn::testing {

// Points QSettings at a directory of its own for the life of the object, so
// that no test reads or writes the user's settings.
class CSettingsSandbox {
public:
    CSettingsSandbox() {
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, QString::fromStdString(m_Dir.Path("settings")));
    }
    const TempDir& Dir() const { return m_Dir; }

private:
    TempDir m_Dir;
};

// Records what the document says and answers OK/Cancel questions from a
// list (OK when the list is empty).
class CScriptedPrompts : public CLabPrompts {
public:
    bool AskOkCancel(const std::string& text) override {
        Messages.push_back(text);
        if (Answers.empty()) return true;
        const bool answer = Answers.front();
        Answers.pop_front();
        return answer;
    }
    void Tell(const std::string& text) override { Messages.push_back(text); }

    std::vector<std::string> Messages;
    std::deque<bool> Answers;
};

// Copies the files of examples/<name> into `dir`; the path of `config` there.
inline std::string CopyExample(const TempDir& dir, const std::string& name, const std::string& config) {
    namespace fs = std::filesystem;
    for (const auto& entry : fs::directory_iterator(fs::path(SourceDir()) / "examples" / name))
        if (entry.is_regular_file())
            fs::copy_file(entry.path(), fs::path(dir.Path(entry.path().filename().string())),
                          fs::copy_options::overwrite_existing);
    return dir.Path(config);
}

}  // namespace rn::testing

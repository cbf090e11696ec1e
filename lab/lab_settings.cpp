/*
 * Stores the Lab's text settings and its recent-file list through QSettings, in two separate
 * stores that are opened anew on every call, so nothing is cached. StartUndefined and StoredPort
 * read through ReadSetting. RecentFiles reads the list, and AddRecentFile rewrites all four slots.
 */
#include "lab/lab_settings.h"

#include <QSettings>
#include <QStringList>

#include <cstdlib>

namespace rn {

namespace {

constexpr const char* kGroup = "VFSM Settings";
// Longer reads are cut to this many bytes.
constexpr size_t kMaxValueBytes = 255;

QSettings LabKey() { return QSettings("Oblavin", "Quernet"); }

// The recent-file list, kept the way the window framework of the Lab keeps
// its own settings.
QSettings RecentKey() { return QSettings("Local AppWizard-Generated Applications", "Tessvane"); }

QString Key(const std::string& name) { return QString(kGroup) + "/" + QString::fromStdString(name); }

}  // namespace

bool CLabSettings::ReadSetting(const std::string& name, std::string& text) const {
    const QVariant value = LabKey().value(Key(name));
    // A missing key gives an invalid QVariant, and the caller's text is left untouched.
    if (!value.isValid()) return false;
    std::string read = value.toString().toStdString();
    if (read.size() > kMaxValueBytes) read.resize(kMaxValueBytes);
    text = read;
    return true;
}

void CLabSettings::WriteSetting(const std::string& name, const std::string& text) {
    LabKey().setValue(Key(name), QString::fromStdString(text));
}

std::vector<std::string> CLabSettings::RecentFiles() const {
    QSettings key = RecentKey();
    std::vector<std::string> files;
    for (int i = 1; i <= kRecentFiles; ++i) {
        const QString file = key.value(QString("Recent File List/File%1").arg(i)).toString();
        // Empty or missing slots are skipped, so the list may hold fewer than four entries and has
        // no gaps.
        if (!file.isEmpty()) files.push_back(file.toStdString());
    }
    return files;
}

void CLabSettings::AddRecentFile(const std::string& path) {
    std::vector<std::string> files = RecentFiles();
    // Every equal entry is removed before inserting, so a path appears once. For example, [a, b,
    // c, d] plus c gives [c, a, b, d]; plus e gives [e, a, b, c], and d drops off.
    std::erase(files, path);
    files.insert(files.begin(), path);
    if (files.size() > kRecentFiles) files.resize(kRecentFiles);
    QSettings key = RecentKey();
    for (int i = 1; i <= kRecentFiles; ++i) {
        const QString name = QString("Recent File List/File%1").arg(i);
        // Slots past the list's end are removed, so a shorter list leaves no stale entry behind.
        if (static_cast<size_t>(i) <= files.size())
            key.setValue(name, QString::fromStdString(files[i - 1]));
        else
            key.remove(name);
    }
}

bool CLabSettings::StartUndefined() const {
    std::string text;
    // Only an exact match counts, so True or 1 read as false.
    return ReadSetting("StartUndef", text) && text == "true";
}

int CLabSettings::StoredPort() const {
    std::string text;
    if (!ReadSetting("TCPIPPort", text)) return 0;
    // atoi reads the leading digits: 8080x gives 8080, and a text with no leading number gives 0.
    return std::atoi(text.c_str());
}

}  // namespace rn

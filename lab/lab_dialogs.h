// The Lab's dialogs: the value of an analog input panel ("AI Value:"), the
// statistics, the TCP/IP port, the start options and the About box. Every
// control the user reads or fills has a stable objectName (its control
// number: "edit1000", "text1001" ...), so tests can find it.
//
// Threads: window thread only.
#pragma once

#include <QDialog>

#include <string>

class QLineEdit;
class QLabel;
class QCheckBox;

namespace rn {

class CLabSettings;
class CVfsmSystem;
class CLabDoc;

// The configuration path as the statistics dialog shows it: a path longer
// than 60 characters becomes its text up to and including the second
// separator, "..", and its last separator with the file name.
std::string ShortenConfigPath(const std::string& path);

// "AI Value:" with an integer from 0 to 4095.
class CDlgEnterValue : public QDialog {
    Q_OBJECT
public:
    CDlgEnterValue(int value, QWidget* parent);
    int Value() const { return m_Value; }
    void accept() override;

private:
    QLineEdit* m_Edit;
    int m_Value;
};

// Configuration file, server port, number of state machines and of the
// other objects of the running application.
class CDlgStatistics : public QDialog {
    Q_OBJECT
public:
    CDlgStatistics(CLabDoc& doc, QWidget* parent);
};

// The port for the next program start ("TCPIPPort").
class CDlgTCPIPPort : public QDialog {
    Q_OBJECT
public:
    CDlgTCPIPPort(CLabSettings& settings, QWidget* parent);
    void accept() override;

private:
    CLabSettings& m_Settings;
    QLineEdit* m_Edit;
};

// "DIs/NIs undefined at system start" ("StartUndef").
class CDlgStartOptions : public QDialog {
    Q_OBJECT
public:
    CDlgStartOptions(CLabSettings& settings, QWidget* parent);
    bool StartUndefined() const { return m_StartUndefined; }
    void accept() override;

private:
    CLabSettings& m_Settings;
    bool m_StartUndefined;
};

class CDlgAbout : public QDialog {
    Q_OBJECT
public:
    CDlgAbout(const std::string& coreVersion, QWidget* parent);
};

}  // namespace rn

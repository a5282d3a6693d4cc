// What `orvix` makes of its arguments: orvix [--help] [--version] [STUDY_DIR]
#pragma once

#include <QString>
#include <QStringList>

struct TCommandLine {
    bool Help = false;
    bool Version = false;
    QString Study;  // empty: the last study
    QString Error;  // an option not known, or more than one folder; then Help is set too
};

// Arguments as QCoreApplication::arguments() gives them (the program first).
TCommandLine ParseCommandLine(const QStringList& Arguments);
QString UsageText();
QString OrvixVersion();

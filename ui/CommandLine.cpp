/*
 * Turns the program's argument list into a TCommandLine and supplies the usage and version text
 * that the caller prints. The arguments are walked once, after the program name. Options are
 * recognised only until "--"; after it, any argument, even one starting with '-', is taken as the
 * study folder.
 */
#include "CommandLine.h"

TCommandLine ParseCommandLine(const QStringList& Arguments)
{
    TCommandLine c;
    bool optionsEnded = false;
    // Index 0 is the program itself, so it is skipped.
    for (qsizetype i = 1; i < Arguments.size(); ++i) {
        const QString& a = Arguments[i];
        if (!optionsEnded && (a == "--help" || a == "-h"))
            c.Help = true;
        else if (!optionsEnded && (a == "--version" || a == "-v"))
            c.Version = true;
        else if (!optionsEnded && a == "--")
            optionsEnded = true;
        else if (!optionsEnded && a.startsWith('-') && a.size() > 1)
            c.Error = QString("unknown option %1").arg(a);
        else if (c.Study.isEmpty())
            c.Study = a;
        else
            c.Error = QString("more than one study folder: %1").arg(a);
    }
    // Any error asks for the usage text as well, so the caller prints help instead of opening a
    // study.
    if (!c.Error.isEmpty())
        c.Help = true;
    return c;
}

QString UsageText()
{
    return "Usage: orvix [STUDY_DIR]\n"
           "Measures plaque on fluorescence photographs of teeth.\n"
           "\n"
           "  STUDY_DIR      the study folder to open (default: the last study opened)\n"
           "  -h, --help     print this help and exit\n"
           "  -v, --version  print the version and exit\n"
           "\n"
           "Batch work without a window: orvix-batch --help\n";
}

QString OrvixVersion()
{
    return ORVIX_VERSION;
}

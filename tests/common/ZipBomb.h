// A workbook that unpacks far beyond any export: Ours with 40 MiB of spaces after the root element
// of its shared strings and first sheet (still well formed), deflated into a file of under 1 MiB.
#pragma once

#include <QProcess>
#include <QString>

// Writes Bomb from Ours; returns Python's complaint, empty when it was written.
inline QString WriteZipBomb(const QString& Ours, const QString& Bomb)
{
    static const char* script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as a, zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as b:
    for item in a.infolist():
        padded = item.filename in ('xl/sharedStrings.xml', 'xl/worksheets/sheet1.xml')
        b.writestr(item, a.read(item) + (b' ' * (40 << 20) if padded else b''))
)";
    QProcess python;
    python.start("/usr/bin/python3", {"-c", script, Ours, Bomb});
    if (!python.waitForFinished(60000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0)
        return "python3 failed: " + QString::fromLocal8Bit(python.readAllStandardError());
    return {};
}

// The two file formats of the export (internal to Export.cpp). Writers take cells in row order;
// every function throws TOrvixError naming the file.
#pragma once

#include "Export.h"

// An export file unpacks to far less than this: a workbook of a thousand photographs exported
// fifty times holds some 40 MB of cells. Anything larger is refused before it is unpacked (a zip
// bomb of 1.7 MB unpacked to 768 MB).
inline constexpr qint64 MaxExportBytes = qint64(64) << 20;

QByteArray CsvBytes(const TCells& Cells);
TCells ReadCsv(const QString& FileName);
// The blocks as the first worksheet, Parameters as the second unless it is empty; FileName only
// names the file in messages. Written in a private folder that a killed process leaves behind;
// RemoveStaleExportFolders clears such folders.
QByteArray XlsxBytes(const QString& FileName, const TExportBook& Book);
// Unkept, when given, receives what writing the workbook again from its cells would lose (a
// chart, a comment, a formula, a cell style...), each named once; nothing for a workbook of ours.
TExportBook ReadXlsx(const QString& FileName, QStringList* Unkept = nullptr);

// The file's bytes, replacing FileName only once they are all written.
void SaveWhole(const QString& FileName, const QByteArray& Bytes);

// Folder listing and the digit test of the file-name convention.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// Attribute bits of a listed entry, as the listing filter uses them.
enum : int32_t {
    faReadOnly = 1,    // not writable by this process
    faHidden = 2,      // the name starts with "."
    faSysFile = 4,     // neither a regular file nor a directory (device, socket, fifo, broken link)
    faDirectory = 16,
    faArchive = 32,    // a regular file
    faAnyFile = 511,
};

// What a listing could not give, so that nothing is left out in silence: a folder that cannot be
// read, an entry whose kind cannot be told (a symbolic link loop), or a name that is not valid
// UTF-8 and so cannot be opened by its name (Path then shows each such byte as \xNN).
struct TListProblem {
    QString Path;
    QString Reason;
};

// Clears List, then appends Folder + "/" + name for every entry of Folder (not "." or "..") whose
// name matches Mask and whose attribute bits share a bit with Attr. Mask uses "*" and "?", letter
// case ignored, with alternatives separated by ";" ("*.jpg;*.png"); "*.*" matches every name. Hidden and system entries are skipped unless Attr has
// their bit (faAnyFile lists everything). Entries come sorted by name, letter case ignored (then
// exact), so the order does not depend on the file system. A missing folder gives an empty list.
// Problems, when given, gets what could not be listed appended: Folder when it exists but cannot be
// read, and every entry matching Mask (and not skipped as hidden) whose kind cannot be told or
// whose name is not valid UTF-8.
void ListFiles(const QString& Folder, QStringList& List, const QString& Mask, int32_t Attr,
               std::vector<TListProblem>* Problems = nullptr);

// True when s is not empty and every character is a decimal digit "0".."9"; a blank anywhere
// (even around the digits) gives false.
bool AllDigits(const QString& s);

// The photograph files a study lists, by extension in any letter case: PhotographMask is the mask
// for ListFiles.
extern const QString PhotographMask;
bool IsPhotographFile(const QString& FileName);

// Reads the whole of FileName into Bytes when it is a regular file of at most MaxBytes bytes.
// Otherwise (a named pipe, a device, a link to one, a larger or unreadable file) Bytes stays
// unchanged and the reason is returned; an empty string on success. Never blocks on a pipe.
QString ReadRegularFile(const QString& FileName, int64_t MaxBytes, QByteArray& Bytes);

// Whether this process may replace the existing file Path with a new one: decided from its
// permission bits for our user, group or others (not with access(), which lets root write
// anything), since renaming over a file needs only the folder's permission. True when Path does
// not exist.
bool MayReplaceFile(const QString& Path);

// A QTemporaryFile template beside FileName: FileName + ".XXXXXX", its name shortened where that
// would pass the file system's limit on name length (a photograph's name may use all of it).
QString TemporaryFileTemplate(const QString& FileName);

// Writes Bytes as the whole file FileName: into a temporary file in the same folder, every write
// and an fsync checked, then renamed over FileName, which keeps its mode (and group where allowed).
// Throws TOrvixError "Unable to write <FileName>: <reason>", FileName then unchanged, also when
// MayReplaceFile refuses it.
void WriteFileWhole(const QString& FileName, const QByteArray& Bytes);

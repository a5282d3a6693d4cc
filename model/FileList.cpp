#include "FileList.h"

#include "Types.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <limits>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool SameLetter(QChar a, QChar b)
{
    return a == b || a.toCaseFolded() == b.toCaseFolded();
}

// "*" matches any run of characters, "?" one character; greedy with backtracking to the last "*".
bool MatchesOneMask(const QString& name, QStringView mask)
{
    if (mask == QLatin1String("*.*"))
        return true;
    qsizetype n = 0, m = 0, starMask = -1, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == u'?' || (mask[m] != u'*' && SameLetter(mask[m], name[n])))) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == u'*') {
            starMask = m++;
            starName = n;
        } else if (starMask >= 0) {
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == u'*')
        ++m;
    return m == mask.size();
}

bool MatchesMask(const QString& name, const QString& mask)
{
    for (QStringView one : QStringView(mask).split(u';'))
        if (MatchesOneMask(name, one))
            return true;
    return false;
}

// Symbolic links are followed, as opening the entry would; fails (errno set) when the entry's kind
// cannot be told. A link to nothing is a system entry.
bool Attributes(int folder, const QByteArray& name, int32_t& attr)
{
    attr = name.startsWith('.') ? faHidden : 0;
    struct stat st {};
    if (::fstatat(folder, name.constData(), &st, 0) != 0) {
        if (errno != ENOENT)
            return false;
        attr |= faSysFile;
    } else if (S_ISDIR(st.st_mode)) {
        attr |= faDirectory;
    } else if (S_ISREG(st.st_mode)) {
        attr |= faArchive;
    } else {
        attr |= faSysFile;
    }
    if (::faccessat(folder, name.constData(), W_OK, 0) != 0)
        attr |= faReadOnly;
    return true;
}

QString Reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The name with every byte that is not part of valid UTF-8 shown as \xNN.
QString ShownName(const QByteArray& raw)
{
    QString shown;
    for (qsizetype i = 0; i < raw.size();) {
        const uchar c = uchar(raw[i]);
        // The length of the sequence its lead byte announces; 0 for a byte that leads none.
        const qsizetype n = c < 0x80                 ? 1
                            : c >= 0xC2 && c <= 0xDF ? 2
                            : c >= 0xE0 && c <= 0xEF ? 3
                            : c >= 0xF0 && c <= 0xF4 ? 4
                                                     : 0;
        if (n > 0 && i + n <= raw.size()) {
            const QByteArray sequence = raw.mid(i, n);
            const QString decoded = QString::fromUtf8(sequence);
            if (decoded.toUtf8() == sequence) {
                shown += decoded;
                i += n;
                continue;
            }
        }
        shown += QString::asprintf("\\x%02X", c);
        ++i;
    }
    return shown;
}

struct TEntry {
    QString Name;
    QByteArray Raw;
};

bool NameLess(const QString& a, const QString& b)
{
    const int c = QString::compare(a, b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
}

} // namespace

void ListFiles(const QString& Folder, QStringList& List, const QString& Mask, int32_t Attr,
               std::vector<TListProblem>* Problems)
{
    List.clear();
    const auto problem = [&](const QString& path, const QString& reason) {
        if (Problems)
            Problems->push_back({path, reason});
    };
    // Read with the system calls: Qt lists a folder it may not read as an empty one, and spells a
    // name that is not valid UTF-8 in a way that opens no file.
    DIR* dir = ::opendir(QFile::encodeName(Folder).constData());
    if (!dir) {
        if (errno != ENOENT)
            problem(Folder, Reason(errno));
        return;
    }
    std::vector<TEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0)
                problem(Folder, Reason(errno));
            break;
        }
        const QByteArray raw(entry->d_name);
        if (raw != "." && raw != "..")
            entries.push_back({QFile::decodeName(raw), raw});
    }
    std::sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
        return a.Name != b.Name ? NameLess(a.Name, b.Name) : a.Raw < b.Raw;
    });
    const QDir folder(Folder);
    const int32_t excluded = (faHidden | faSysFile) & ~Attr;
    for (const TEntry& e : entries) {
        if (!MatchesMask(e.Name, Mask) || (e.Raw.startsWith('.') && (excluded & faHidden)))
            continue;
        int32_t attr = 0;
        if (!Attributes(::dirfd(dir), e.Raw, attr)) {
            problem(folder.filePath(ShownName(e.Raw)), Reason(errno));
            continue;
        }
        if ((attr & excluded) != 0 || (attr & Attr) == 0)
            continue;
        if (QFile::encodeName(e.Name) != e.Raw)
            problem(folder.filePath(ShownName(e.Raw)), QStringLiteral("the name is not valid UTF-8; rename it"));
        else
            List.append(folder.filePath(e.Name));
    }
    ::closedir(dir);
}

const QString PhotographMask = QStringLiteral("*.bmp;*.jpg;*.jpeg;*.png;*.tif;*.tiff");

bool IsPhotographFile(const QString& FileName)
{
    return MatchesMask(QFileInfo(FileName).fileName(), PhotographMask);
}

QString ReadRegularFile(const QString& FileName, int64_t MaxBytes, QByteArray& Bytes)
{
    // Opened without blocking, so that a named pipe is found out by fstat instead of waiting for a
    // writer that never comes.
    const int fd = ::open(QFile::encodeName(FileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    struct stat st {};
    QString why;
    if (::fstat(fd, &st) != 0)
        why = QString::fromLocal8Bit(std::strerror(errno));
    else if (!S_ISREG(st.st_mode))
        why = QStringLiteral("it is not a regular file");
    else if (st.st_size > MaxBytes || st.st_size > int64_t(std::numeric_limits<int32_t>::max()))
        why = QString("it has %1 bytes, more than the %2 it may have").arg(st.st_size).arg(MaxBytes);
    QByteArray data;
    if (why.isEmpty()) {
        data.resize(qsizetype(st.st_size));
        qsizetype done = 0;
        // A file that grows meanwhile is read as far as it was when opened.
        while (done < data.size()) {
            const ssize_t n = ::read(fd, data.data() + done, size_t(data.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                why = QString::fromLocal8Bit(std::strerror(errno));
                break;
            }
            if (n == 0)
                break;
            done += n;
        }
        data.truncate(done);
    }
    ::close(fd);
    if (why.isEmpty())
        Bytes = std::move(data);
    return why;
}

bool AllDigits(const QString& s)
{
    if (s.trimmed().isEmpty())
        return false;
    return std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

namespace {

bool InGroup(gid_t gid)
{
    if (gid == getegid())
        return true;
    std::vector<gid_t> groups(size_t(std::max(getgroups(0, nullptr), 0)));
    const int n = std::max(getgroups(int(groups.size()), groups.data()), 0);
    return std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

} // namespace

bool MayReplaceFile(const QString& Path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(Path).constData(), &st) != 0)
        return true;
    // A run as root must not take over a user's file either.
    if (st.st_uid == geteuid())
        return st.st_mode & S_IWUSR;
    if (InGroup(st.st_gid))
        return st.st_mode & S_IWGRP;
    return st.st_mode & S_IWOTH;
}

void WriteFileWhole(const QString& FileName, const QByteArray& Bytes)
{
    const auto fail = [&](const QString& why) {
        throw TOrvixError(QString("Unable to write %1: %2").arg(FileName, why).toStdString());
    };
    if (!MayReplaceFile(FileName))
        fail("the file is write-protected or belongs to someone else");
    QTemporaryFile temp(TemporaryFileTemplate(FileName));
    if (!temp.open())
        fail(temp.errorString());
    // Written with the system calls themselves: QSaveFile took a write cut short by a full disk for
    // success and renamed a truncated (often empty) file over the old one.
    const int fd = temp.handle();
    for (qsizetype done = 0; done < Bytes.size();) {
        const ssize_t n = ::write(fd, Bytes.constData() + done, size_t(Bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC)));
        done += n;
    }
    // A file system may report a full disk only when the data reaches it.
    if (::fsync(fd) != 0)
        fail(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat old {};
    const bool replacing = ::stat(QFile::encodeName(FileName).constData(), &old) == 0;
    if (replacing) {
        // A group the user does not belong to cannot be given; the file then keeps the user's.
        [[maybe_unused]] const int ignored = ::fchown(fd, uid_t(-1), old.st_gid);
    }
    ::fchmod(fd, replacing ? old.st_mode & 07777 : 0644);
    temp.close();
    if (std::rename(QFile::encodeName(temp.fileName()).constData(), QFile::encodeName(FileName).constData()) != 0)
        fail(QString::fromLocal8Bit(std::strerror(errno)));
    temp.setAutoRemove(false);
}

QString TemporaryFileTemplate(const QString& FileName)
{
    const QString suffix = QStringLiteral(".XXXXXX");
    const QFileInfo info(FileName);
    const QString folder = FileName.left(FileName.size() - info.fileName().size());
    const long max = ::pathconf(QFile::encodeName(info.absolutePath()).constData(), _PC_NAME_MAX);
    const qsizetype limit = max > 0 ? qsizetype(max) : 255;
    QByteArray name = QFile::encodeName(info.fileName());
    if (name.size() + suffix.size() <= limit)
        return FileName + suffix;
    name.truncate(std::max<qsizetype>(limit - suffix.size(), 1));
    // Not in the middle of a UTF-8 sequence: drop its continuation bytes and its lead byte.
    while (name.size() > 1 && (uchar(name.back()) & 0xC0) == 0x80)
        name.chop(1);
    if (name.size() > 1 && uchar(name.back()) >= 0xC0)
        name.chop(1);
    return folder + QFile::decodeName(name) + suffix;
}

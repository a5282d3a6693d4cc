/*
 * Tests AllDigits and ListFiles. ListFiles takes a folder, an output list, a mask of wildcards
 * joined by ';' and attribute bits, plus an optional vector for problems. The fixture fills a
 * temporary folder with files and directories that differ in case, extension and hidden dot
 * prefix. Expected results are full paths in case-insensitive name order, and any earlier list
 * contents are gone.
 */
#include "FileList.h"

#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(FileListTest, AllDigits)
{
    // Only a non-empty run of ASCII 0-9 passes: the empty string, spaces, signs and decimal points
    // all fail.
    const std::pair<const char*, bool> cases[] = {
        {"12", true}, {"003", true}, {"0", true},   {"", false},  {" ", false},
        {"1 ", false}, {" 12", false}, {"1a", false}, {"xyz", false}, {"-1", false},
        {"+1", false}, {"1.0", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(AllDigits(QString::fromLatin1(text)), expected) << '"' << text << '"';
    EXPECT_FALSE(AllDigits(QStringLiteral("١٢")));   // digits of another script are not decimal digits here
}

class FileListFolder : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Temp.isValid());
        // Seven files: three spellings of the extension, a near miss ".bmpx", no extension at all,
        // and a hidden dot name.
        for (const char* name : {"b.bmp", "A.BMP", "c.Bmp", "d.bmpx", "e.txt", "noext", ".hidden.bmp"})
            Touch(name);
        // The four directories include a hidden one and one whose name also matches "*.bmp".
        for (const char* name : {"sub2", "Sub1", ".git", "dir.bmp"})
            ASSERT_TRUE(QDir(Temp.path()).mkdir(QString::fromLatin1(name)));
    }

    void Touch(const char* name)
    {
        QFile f(Temp.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    QStringList List(const char* mask, int32_t attr)
    {
        // The list is seeded with "stale", so every test also checks that ListFiles replaces the
        // output rather than appending.
        QStringList list{QStringLiteral("stale")};
        ListFiles(Temp.path(), list, QString::fromLatin1(mask), attr);
        return list;
    }

    // Names are joined to the folder in the order given, so each expected list also fixes the
    // order ListFiles must produce.
    QStringList Paths(std::initializer_list<const char*> names)
    {
        QStringList paths;
        for (const char* name : names)
            paths.append(Temp.filePath(QString::fromLatin1(name)));
        return paths;
    }

    // QTemporaryDir removes the folder and its contents when the fixture is destroyed.
    QTemporaryDir Temp;
};

TEST_F(FileListFolder, MaskIgnoresCaseAndListsEverythingWithAnyAttribute)
{
    // With faAnyFile, hidden entries and directories are listed whenever their names match.
    EXPECT_EQ(List("*.bmp", faAnyFile), Paths({".hidden.bmp", "A.BMP", "b.bmp", "c.Bmp", "dir.bmp"}));
    EXPECT_EQ(List("?.BMP", faAnyFile), Paths({"A.BMP", "b.bmp", "c.Bmp"}));
    // 7 files plus 4 directories make 11; "." and ".." are not counted.
    EXPECT_EQ(List("*.*", faAnyFile).size(), 11);   // "*.*" also matches names without a dot
    // faArchive keeps plain visible files, and the two masks give the union of their matches; '?'
    // matches exactly one character.
    EXPECT_EQ(List("*.txt;?.bmp", faArchive), Paths({"A.BMP", "b.bmp", "c.Bmp", "e.txt"}));
}

TEST_F(FileListFolder, DirectoryAttributeListsVisibleDirectoriesOnly)
{
    // faDirectory alone gives visible directories and no files.
    EXPECT_EQ(List("*.*", faDirectory), Paths({"dir.bmp", "Sub1", "sub2"}));
    // A hidden entry is searched once the hidden bit is asked for, and then shares that bit.
    EXPECT_EQ(List("*.*", faDirectory | faHidden), Paths({".git", ".hidden.bmp", "dir.bmp", "Sub1", "sub2"}));
    // The directory "dir.bmp" and the hidden ".hidden.bmp" drop out under faArchive.
    EXPECT_EQ(List("*.bmp", faArchive), Paths({"A.BMP", "b.bmp", "c.Bmp"}));
}

TEST_F(FileListFolder, MissingFolderGivesEmptyList)
{
    QStringList list{QStringLiteral("stale")};
    // A folder that does not exist gives no error, and the stale entry is still cleared.
    ListFiles(Temp.filePath(QStringLiteral("nowhere")), list, QStringLiteral("*.*"), faAnyFile);
    EXPECT_TRUE(list.isEmpty());
}

// What cannot be listed is named, as far as the filter would have listed it: an undecodable folder
// when folders are asked for, not an undecodable file; a link loop unless it is hidden.
TEST_F(FileListFolder, EntriesThatCannotBeListedAreProblems)
{
    // Raw POSIX calls take bytes, so a lone 0xE4 byte, which is not valid UTF-8, can be put into a
    // name.
    const QByteArray folder = QFile::encodeName(Temp.path());
    ASSERT_EQ(::mkdir((folder + "/visit\xe4").constData(), 0755), 0);
    ASSERT_EQ(::close(::open((folder + "/notes\xe4.txt").constData(), O_CREAT | O_WRONLY, 0644)), 0);
    // Each link points at itself, so resolving it fails with ELOOP.
    ASSERT_EQ(::symlink("loop", (folder + "/loop").constData()), 0);
    ASSERT_EQ(::symlink(".loop", (folder + "/.loop").constData()), 0);

    QStringList list;
    std::vector<TListProblem> problems;
    // Folders only: the undecodable file and the hidden link loop must not be reported.
    ListFiles(Temp.path(), list, QStringLiteral("*.*"), faDirectory, &problems);
    EXPECT_EQ(list, Paths({"dir.bmp", "Sub1", "sub2"}));
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0].Path, Temp.filePath(QStringLiteral("loop")));
    EXPECT_EQ(problems[0].Reason, QString::fromLocal8Bit(std::strerror(ELOOP)));
    // The bad byte appears in the path as the escaped text \xE4.
    EXPECT_EQ(problems[1].Path, Temp.filePath(QStringLiteral("visit\\xE4")));
    EXPECT_EQ(problems[1].Reason, QStringLiteral("the name is not valid UTF-8; rename it"));
}

/*
 * Tests for the settings file: opening the user's copy under APPDATA, seeding it once from a file
 * beside the executable or in ../share/orvix, and reading integers and reals with fallbacks. They
 * also cover range checks on the global defaults and writes that keep other lines in place or
 * leave the file untouched on failure. SetUp points APPDATA at a private temporary folder and
 * zeroes the global defaults, so a value seen later came from the code under test. TearDown closes
 * the process-wide settings file and restores APPDATA. ReadText and WriteText handle raw UTF-8, so
 * expectations compare exact file text.
 */
#include "DefaultIniFile.h"

#include "QtPrinters.h"
#include "Types.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <tuple>

#include <cmath>
#include <csignal>
#include <sys/resource.h>

namespace {

// Section of every default key; lookups ignore case, as the "[main]" section below shows.
const QString Main = QStringLiteral("Main");

// A file that cannot be opened reads as "<missing>", not as an empty string, so an absent file and
// an empty one give different text.
QString ReadText(const QString& fileName)
{
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
}

void WriteText(const QString& fileName, const QString& text)
{
    QFile f(fileName);
    // A fatal gtest assertion returns only from this helper: the failure is recorded, but the
    // calling test goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
}

// A private APPDATA and executable folder for each test.
class DefaultIniFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Temp.isValid());
        // Both the value and whether it was set are kept, because an unset variable and an empty
        // one differ; TearDown restores exactly the state it found.
        fOldAppData = qgetenv("APPDATA");
        fHadAppData = qEnvironmentVariableIsSet("APPDATA");
        qputenv("APPDATA", Temp.filePath(QStringLiteral("appdata")).toLocal8Bit());
        ASSERT_TRUE(QDir(Temp.path()).mkpath(QStringLiteral("appdata")));
        ASSERT_TRUE(QDir(Temp.path()).mkpath(QStringLiteral("exe")));
        ExeFolder = Temp.filePath(QStringLiteral("exe"));
        // The user's copy is expected at "<APPDATA>/orvix/orvix.ini", which the first test
        // compares against SettingsFile().FileName().
        SettingsName = Temp.filePath(QStringLiteral("appdata/orvix/orvix.ini"));
        DefaultSPNumber = 0;
        DefaultCompactness = 0;
        DefaultBGThreshold = 0;
        DefaultRGThreshold = 0;
    }

    void TearDown() override
    {
        // Closing first means SettingsFile() throws again until a test calls OpenSettingsFile,
        // which SettingsFileMustBeOpened relies on.
        CloseSettingsFile();
        if (fHadAppData)
            qputenv("APPDATA", fOldAppData);
        else
            qunsetenv("APPDATA");
    }

    QTemporaryDir Temp;
    QString ExeFolder;
    QString SettingsName;

private:
    QByteArray fOldAppData;
    bool fHadAppData = false;
};

} // namespace

TEST_F(DefaultIniFileTest, FirstStartGivesDefaultsAndFirstWriteCreatesFile)
{
    // Opening creates the orvix folder but not the file; with no seed available, the file appears
    // only on the first write.
    OpenSettingsFile(ExeFolder);
    EXPECT_EQ(SettingsFile().FileName(), SettingsName);
    EXPECT_TRUE(QDir(Temp.filePath(QStringLiteral("appdata/orvix"))).exists());
    EXPECT_FALSE(QFile::exists(SettingsName));

    // With no file at all, the built-in defaults are 400, 20, 0.5 and 0.
    LoadDefaultParams();
    EXPECT_EQ(DefaultSPNumber, 400);
    EXPECT_EQ(DefaultCompactness, 20.0);
    EXPECT_EQ(DefaultBGThreshold, 0.5);
    EXPECT_EQ(DefaultRGThreshold, 0.0);
    EXPECT_EQ(SettingsFile().ReadString(Main, QStringLiteral("LastDir"), QStringLiteral("none")), QStringLiteral("none"));

    SetDefaultSPNumber(250);
    EXPECT_EQ(DefaultSPNumber, 250);
    // The first write holds only the changed key under [Main], with LF line ends.
    EXPECT_EQ(ReadText(SettingsName), QStringLiteral("[Main]\nDefaultSPNumber=250\n"));
    // QDir::Hidden is included so that a dot-named temporary file would also show up here.
    EXPECT_EQ(QDir(Temp.filePath(QStringLiteral("appdata/orvix"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("orvix.ini")});   // no temporary file left behind
}

TEST_F(DefaultIniFileTest, SeedsFromFileBesideExecutableOnce)
{
    const QString defaultName = QDir(ExeFolder).filePath(QStringLiteral("orvix.ini"));
    // The seed uses CRLF; the user's copy is rewritten with LF, while the seed's own text stays
    // byte for byte as it was.
    WriteText(defaultName, QStringLiteral("[Main]\r\nDefaultSPNumber=123\r\nDefaultCompactness=7\r\n"));
    // The seed is read-only, yet the copy must be writable by its owner: permissions are not
    // carried over.
    QFile::setPermissions(defaultName, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);

    OpenSettingsFile(ExeFolder);
    LoadDefaultParams();
    EXPECT_EQ(DefaultSPNumber, 123);
    EXPECT_EQ(DefaultCompactness, 7.0);
    EXPECT_TRUE(QFile::permissions(SettingsName) & QFileDevice::WriteOwner);

    SetDefaultSPNumber(300);
    EXPECT_EQ(ReadText(SettingsName), QStringLiteral("[Main]\nDefaultSPNumber=300\nDefaultCompactness=7\n"));
    EXPECT_EQ(ReadText(defaultName), QStringLiteral("[Main]\r\nDefaultSPNumber=123\r\nDefaultCompactness=7\r\n"));

    CloseSettingsFile();
    OpenSettingsFile(ExeFolder);   // the user's copy exists now: no second seeding
    EXPECT_EQ(SettingsFile().ReadInteger(Main, QStringLiteral("DefaultSPNumber"), 0), 300);
}

TEST_F(DefaultIniFileTest, SeedsFromTheInstalledSharedFolder)
{
    // The install layout puts the seed in ../share/orvix beside the executable's folder.
    QDir(ExeFolder).mkpath(QStringLiteral("../share/orvix"));
    WriteText(QDir(ExeFolder).filePath(QStringLiteral("../share/orvix/orvix.ini")),
              QStringLiteral("[Main]\nDefaultSPNumber=321\n"));
    OpenSettingsFile(ExeFolder);
    LoadDefaultParams();
    EXPECT_EQ(DefaultSPNumber, 321);
    // Seeding copies the file at open time, so the user's file exists before any write, unlike the
    // unseeded case.
    EXPECT_TRUE(QFile::exists(SettingsName));
}

TEST_F(DefaultIniFileTest, ValuesThatDoNotParseGiveTheDefault)
{
    const QString name = Temp.filePath(QStringLiteral("t.ini"));
    // Case table: "0x" and "$" prefixes are hexadecimal, with "$FFFFFFFF" wrapping to -1 in 32
    // bits. 99999999999 overflows and gives the default. Spaces around key and value are trimmed.
    // hex=1 in [Other] and the commented "; hex=7" are not read.
    WriteText(name, QStringLiteral("[Other]\nhex=1\n[main]\n"
                                   "hex=0x10\ndollar=$10\nneg=-$10\nallbits=$FFFFFFFF\nbig=99999999999\n"
                                   "spaced =  42  \nreal=1.5\nabc=abc\nhalf=0.25\ntiny=1E-6\ncomma=1,5\n"
                                   "inf=inf\nnan=nan\nquoted=\"a b\"\n; hex=7\n"));
    const TDefaultIniFile ini(name, QLocale::c());
    // -5 marks the fallback: every key expecting -5 is one whose text is not an integer, or which
    // is absent.
    const std::pair<const char*, int32_t> integers[] = {
        {"hex", 16}, {"HEX", 16}, {"dollar", 16}, {"neg", -16}, {"allbits", -1}, {"big", -5},
        {"spaced", 42}, {"real", -5}, {"abc", -5}, {"missing", -5},
    };
    for (const auto& [key, expected] : integers)
        EXPECT_EQ(ini.ReadInteger(Main, QString::fromLatin1(key), -5), expected) << key;
    // Reals accept a comma as the decimal mark, reject hexadecimal, and give the default for inf
    // and nan.
    const std::pair<const char*, double> reals[] = {
        {"half", 0.25}, {"tiny", 1e-6}, {"spaced", 42}, {"hex", -5}, {"abc", -5}, {"comma", 1.5},
        {"inf", -5}, {"nan", -5},
    };
    for (const auto& [key, expected] : reals)
        EXPECT_EQ(ini.ReadFloat(Main, QString::fromLatin1(key), -5), expected) << key;
    // Surrounding double quotes are stripped from a string value.
    EXPECT_EQ(ini.ReadString(Main, QStringLiteral("quoted"), {}), QStringLiteral("a b"));
}

TEST_F(DefaultIniFileTest, RealsUseLocaleSeparatorAndReadBack)
{
    const TDefaultIniFile point(Temp.filePath(QStringLiteral("p.ini")), QLocale::c());
    const TDefaultIniFile comma(Temp.filePath(QStringLiteral("c.ini")), QLocale(QLocale::German, QLocale::Germany));
    // The text has no trailing ".0" and uses an upper-case exponent. 0.1 + 0.2 prints as 0.3, so
    // the text is not an exact round trip; EXPECT_DOUBLE_EQ's tolerance of a few ULPs covers it.
    const std::tuple<double, const char*, const char*> cases[] = {
        {20.0, "20", "20"},           {0.5, "0.5", "0,5"},         {-2.5, "-2.5", "-2,5"},
        {1e-6, "1E-6", "1E-6"},       {0.1 + 0.2, "0.3", "0,3"},   {123456.789, "123456.789", "123456,789"},
        {1e20, "1E+20", "1E+20"},     {0.0001, "0.0001", "0,0001"},
    };
    for (const auto& [value, pointText, commaText] : cases) {
        EXPECT_EQ(point.FormatFloat(value), QString::fromLatin1(pointText));
        EXPECT_EQ(comma.FormatFloat(value), QString::fromLatin1(commaText));
        double back = 0;
        ASSERT_TRUE(comma.ParseFloat(comma.FormatFloat(value), back)) << commaText;
        EXPECT_DOUBLE_EQ(back, value);
    }
}

// DefaultBGThreshold=0.2 was silently ignored under a German locale, and 0,2 under English.
TEST_F(DefaultIniFileTest, EitherDecimalSeparatorIsReadUnderAnyLocale)
{
    const QString name = Temp.filePath(QStringLiteral("t.ini"));
    // "1,000.5" mixes both marks and "0.2.1" has two; each is refused under either locale rather
    // than read in part.
    WriteText(name, QStringLiteral("[Main]\npoint=0.2\ncomma=0,2\nboth=1,000.5\ntwo=0.2.1\n"));
    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::German, QLocale::Germany)}) {
        const TDefaultIniFile ini(name, locale);
        EXPECT_EQ(ini.ReadFloat(Main, QStringLiteral("point"), 0), 0.2) << locale.name().toStdString();
        EXPECT_EQ(ini.ReadFloat(Main, QStringLiteral("comma"), 0), 0.2) << locale.name().toStdString();
        EXPECT_EQ(ini.ReadFloat(Main, QStringLiteral("both"), -5), -5) << "group separators are not numbers";
        EXPECT_EQ(ini.ReadFloat(Main, QStringLiteral("two"), -5), -5);
    }
    TDefaultIniFile comma(name, QLocale(QLocale::German, QLocale::Germany));
    // This overload writes to the given file instead of the process-wide one, formatting with that
    // file's German locale.
    SetDefaultRGThreshold(comma, 0.25);
    EXPECT_TRUE(ReadText(name).contains(QStringLiteral("DefaultRGThreshold=0,25\n"))) << "written as the locale says";
}

// DefaultSPNumber=0 or a background threshold of 7 made every photograph measure 0, silently.
TEST_F(DefaultIniFileTest, OutOfRangeDefaultsAreRefusedNamingKeyAndValue)
{
    const QString name = Temp.filePath(QStringLiteral("t.ini"));
    // 0 is below the SPNumber range of 1 to 100000, 1001 is above the compactness range and 7 is
    // outside the BG threshold range. -1 is the lowest RG threshold allowed, so exactly 3 problems
    // are expected, in key order.
    WriteText(name, QStringLiteral("[Main]\nDefaultSPNumber=0\nDefaultCompactness=1001\n"
                                   "DefaultBGThreshold=7\nDefaultRGThreshold=-1\n"));
    TDefaultIniFile ini(name, QLocale::c());
    // Out-of-range values do not throw here: each is replaced by its built-in default and
    // described in the returned list.
    const QStringList problems = LoadDefaultParams(ini);
    EXPECT_EQ(DefaultSPNumber, 400);
    EXPECT_EQ(DefaultCompactness, 20.0);
    EXPECT_EQ(DefaultBGThreshold, 0.5);
    EXPECT_EQ(DefaultRGThreshold, -1.0) << "the range's end is in range";
    ASSERT_EQ(problems.size(), 3) << problems.join('\n').toStdString();
    EXPECT_EQ(problems[0], name + ": DefaultSPNumber=0 is out of range (from 1 to 100000); 400 is used instead");
    EXPECT_TRUE(problems[1].contains("DefaultCompactness=1001")) << problems[1].toStdString();
    EXPECT_TRUE(problems[2].contains("DefaultBGThreshold=7")) << problems[2].toStdString();

    const QString before = ReadText(name);
    // Each setter throws on an out-of-range value, NaN included, before the file or the global
    // changes.
    EXPECT_THROW(SetDefaultSPNumber(ini, 100001), TOrvixError);
    EXPECT_THROW(SetDefaultCompactness(ini, 0), TOrvixError);
    EXPECT_THROW(SetDefaultBGThreshold(ini, std::nan("")), TOrvixError);
    EXPECT_THROW(SetDefaultRGThreshold(ini, 1.5), TOrvixError);
    EXPECT_EQ(ReadText(name), before);
    EXPECT_EQ(DefaultSPNumber, 400);
}

TEST_F(DefaultIniFileTest, ResultFileVersionIsSixOrSeven)
{
    const QString name = Temp.filePath(QStringLiteral("t.ini"));
    // A missing key gives 7 with no problem, 6 is kept, and 5 is replaced by 7 with one problem.
    for (const auto& [text, version, problem] : {std::tuple{"", 7, false}, {"ResultFileVersion=6\n", 6, false},
                                                 {"ResultFileVersion=5\n", 7, true}}) {
        WriteText(name, QString("[Main]\n") + text);
        const QStringList problems = LoadDefaultParams(TDefaultIniFile(name, QLocale::c()));
        EXPECT_EQ(DefaultResultFileVersion, version) << text;
        EXPECT_EQ(problems.size(), problem ? 1 : 0) << text;
        if (problem && !problems.isEmpty()) {
            EXPECT_TRUE(problems[0].contains("ResultFileVersion=5 is out of range (6 or 7); 7 is used"))
                << problems[0].toStdString();
        }
    }
    // SetUp does not reset this global, so it is cleared here for later tests.
    DefaultResultFileVersion = 0;
}

TEST_F(DefaultIniFileTest, WritesKeepOtherLinesInPlace)
{
    const QString name = Temp.filePath(QStringLiteral("t.ini"));
    // An existing key is replaced in place, matched regardless of case and taking the new spelling
    // "a". A new key goes after the section's last key, before its blank line. A new section is
    // appended at the end after a blank line. Comments and other sections stay where they were.
    WriteText(name, QStringLiteral("[Other]\nx=1\n[Main]\n; note\nA=1\n\n[Tail]\ny=2\n"));
    TDefaultIniFile ini(name, QLocale::c());
    ini.WriteInteger(Main, QStringLiteral("B"), 2);
    ini.WriteInteger(Main, QStringLiteral("a"), 5);
    ini.WriteString(QStringLiteral("New"), QStringLiteral("LastDir"), QStringLiteral("/data/study 1"));
    EXPECT_EQ(ReadText(name), QStringLiteral("[Other]\nx=1\n[Main]\n; note\na=5\nB=2\n\n[Tail]\ny=2\n\n"
                                             "[New]\nLastDir=/data/study 1\n"));
    const QString longText(3000, u'x');
    ini.WriteString(Main, QStringLiteral("Long"), longText);
    // A 3000-character value reads back as its first 2047 characters.
    EXPECT_EQ(ini.ReadString(Main, QStringLiteral("Long"), {}), longText.left(2047));
}

TEST_F(DefaultIniFileTest, RefusedWriteRaisesAndLeavesDefaultUnchanged)
{
    const QString blocker = Temp.filePath(QStringLiteral("file"));
    WriteText(blocker, QStringLiteral("not a folder"));
    const QString name = blocker + QStringLiteral("/orvix.ini");   // its parent is a regular file
    TDefaultIniFile ini(name, QLocale::c());
    // A file that cannot exist reads as empty: the default comes back and nothing throws.
    EXPECT_EQ(ini.ReadInteger(Main, QStringLiteral("Top"), 7), 7);
    DefaultSPNumber = 400;
    try {
        SetDefaultSPNumber(ini, 12);
        FAIL() << "write was not refused";
    } catch (const TOrvixError& e) {
        // The refusal's message is exactly "Unable to write to " followed by the file's path.
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("Unable to write to ") + name);
    }
    EXPECT_EQ(DefaultSPNumber, 400);
}

// QSaveFile took a write cut short by a full disk for success: the settings file could be left
// truncated.
TEST_F(DefaultIniFileTest, FullDiskLeavesTheSettingsFileAsItWas)
{
    const QString name = Temp.filePath(QStringLiteral("t.ini"));
    TDefaultIniFile ini(name, QLocale::c());
    ini.WriteString(Main, QStringLiteral("LastDir"), QString(200, u'x'));
    const QString before = ReadText(name);
    // With SIGXFSZ ignored, exceeding RLIMIT_FSIZE makes the write fail instead of killing the
    // test process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // 100 bytes is less than the file's present text of about 200 characters, so no complete
    // rewrite fits.
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool refused = false;
    try {
        ini.WriteInteger(Main, QStringLiteral("Top"), 5);
    } catch (const TOrvixError&) {
        refused = true;
    }
    // The limit is restored straight after the attempt, so nothing else in the process runs under
    // 100 bytes.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_TRUE(refused);
    EXPECT_EQ(ReadText(name), before);
}

TEST_F(DefaultIniFileTest, SettingsFileMustBeOpened)
{
    EXPECT_THROW(SettingsFile(), TOrvixError);
}

TEST_F(DefaultIniFileTest, SettingsFolderFallsBackToXdgThenHome)
{
    const QByteArray oldXdg = qgetenv("XDG_CONFIG_HOME");
    const bool hadXdg = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    // An empty APPDATA counts as absent; XDG_CONFIG_HOME comes next, then ~/.config.
    qputenv("APPDATA", "");
    qputenv("XDG_CONFIG_HOME", "/xdg");
    EXPECT_EQ(TDefaultIniFile::SettingsFolder(), QStringLiteral("/xdg/orvix"));
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(TDefaultIniFile::SettingsFolder(), QDir::homePath() + QStringLiteral("/.config/orvix"));
    // Only XDG_CONFIG_HOME is restored here; TearDown restores APPDATA.
    if (hadXdg)
        qputenv("XDG_CONFIG_HOME", oldXdg);
}

// The desktop program: orvix [--help] [--version] [STUDY_DIR]
#include "CommandLine.h"
#include "DefaultIniFile.h"
#include "TForm1.h"
#include "TTooth.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    // Read before the application starts, so that --help works without a display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const TCommandLine line = ParseCommandLine(arguments);
    if (!line.Error.isEmpty())
        std::fprintf(stderr, "orvix: %s\n", qPrintable(line.Error));
    if (line.Help) {
        std::fputs(qPrintable(UsageText()), line.Error.isEmpty() ? stdout : stderr);
        return line.Error.isEmpty() ? 0 : 2;
    }
    if (line.Version) {
        std::printf("orvix %s\n", qPrintable(OrvixVersion()));
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("orvix");
    QApplication::setApplicationVersion(OrvixVersion());
    QApplication::setDesktopFileName("orvix");
    OpenSettingsFile();
    // Re-opening a study then decodes only the photographs that changed since.
    if (const QString cache = TThumbnailCache::DefaultFolder(); !cache.isEmpty())
        TPixelStore::Instance().UseThumbnailCache(std::make_shared<TThumbnailCache>(cache));
    int result;
    {
        TForm1 form(line.Study);
        form.show();
        result = app.exec();
    }
    CloseSettingsFile();
    return result;
}

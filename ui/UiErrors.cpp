/*
 * Guarded runs a callback and turns anything it throws into a warning box from ShowProblems, so a
 * failing handler reports and returns false. ShowProblems builds a self-deleting, non-blocking box
 * that lists at most twelve lines. FailureLine formats one failure.
 */
#include "UiErrors.h"

#include "TTeeth.h"

#include <QDir>
#include <QMessageBox>
#include <exception>

bool Guarded(QWidget* Parent, const std::function<void()>& Body)
{
    try {
        Body();
        return true;
    } catch (const std::exception& e) {
        ShowProblems(Parent, "Orvix", QString::fromStdString(e.what()), {});
    } catch (...) {
        // An exception not derived from std::exception carries no message, so a fixed text is
        // shown.
        ShowProblems(Parent, "Orvix", "An unexpected error occurred.", {});
    }
    return false;
}

QMessageBox* ShowProblems(QWidget* Parent, const QString& Title, const QString& Summary,
                          const QStringList& Lines)
{
    // A dozen lines stay readable in the box itself; the rest is one click away.
    constexpr int shown = 12;
    auto* box = new QMessageBox(QMessageBox::Warning, Title, Summary, QMessageBox::Ok, Parent);
    box->setObjectName("ProblemsBox");
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (!Lines.isEmpty()) {
        QStringList head = Lines.mid(0, shown);
        // With 20 lines, 12 are shown, then "... and 8 more", and all 20 go to the details.
        if (Lines.size() > shown)
            head << QString("... and %1 more (see the details)").arg(Lines.size() - shown);
        box->setInformativeText(head.join('\n'));
        if (Lines.size() > shown)
            box->setDetailedText(Lines.join('\n'));
    }
    box->open();
    return box;
}

QString FailureLine(const TFailure& Failure)
{
    const QString path = QDir::toNativeSeparators(Failure.File);
    // Checks both spellings of the path, so a message naming it either way is not prefixed twice.
    if (Failure.Message.contains(Failure.File) || Failure.Message.contains(path))
        return Failure.Message;
    return path + ": " + Failure.Message;
}

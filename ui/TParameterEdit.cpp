/*
 * Each keystroke runs fParse on the text to mark or unmark it. When editing finishes, a changed
 * valid value is emitted through Committed, and any other text is replaced by fInUse. fInUse
 * changes only in ShowValue, so the receiver must call ShowValue before the new text counts as the
 * one in use.
 */
#include "TParameterEdit.h"

#include "DefaultIniFile.h"

TParameterEdit::TParameterEdit(const QString& Name, TParse Parse, const QString& Range, QWidget* parent)
    : QLineEdit(parent), fParse(std::move(Parse)), fRange(Range)
{
    setObjectName(Name);
    connect(this, &QLineEdit::textEdited, this, &TParameterEdit::Check);
    connect(this, &QLineEdit::editingFinished, this, &TParameterEdit::Finish);
}

void TParameterEdit::ShowValue(const QString& Text)
{
    fInUse = Text;
    setText(Text);
    Mark(false);
}

TParameterEdit::TParse TParameterEdit::Integer(bool (*Valid)(int32_t))
{
    return [Valid](const QString& text) -> std::optional<double> {
        bool ok = false;
        // Base 10 on the trimmed text: " 12 " gives 12, while "1.5" and "0x10" fail.
        const int32_t v = text.trimmed().toInt(&ok, 10);
        if (ok && Valid(v))
            return v;
        return std::nullopt;
    };
}

TParameterEdit::TParse TParameterEdit::Real(bool (*Valid)(double))
{
    return [Valid](const QString& text) -> std::optional<double> {
        double v;
        if (SettingsFile().ParseFloat(text.trimmed(), v) && Valid(v))
            return v;
        return std::nullopt;
    };
}

void TParameterEdit::Check() { Mark(!fParse(text())); }

void TParameterEdit::Finish()
{
    // Text typed back to the value in use emits nothing.
    if (text() == fInUse) {
        Mark(false);
        return;
    }
    const std::optional<double> value = fParse(text());
    if (!value) {
        // Nothing of it was used: the edit shows again what is.
        ShowValue(fInUse);
        return;
    }
    Mark(false);
    emit Committed(*value); // the receiver shows the value it took with ShowValue
}

void TParameterEdit::Mark(bool Invalid)
{
    fInvalid = Invalid;
    // A red background for invalid input, and why; the value in use stays until Enter.
    setStyleSheet(Invalid ? QStringLiteral("QLineEdit { background: #ffc8c8; }") : QString());
    // While valid, the tooltip is fHelp again.
    setToolTip(Invalid ? QString("Not a number %1: %2 stays in use").arg(fRange, fInUse) : fHelp);
}

void TParameterEdit::SetHelp(const QString& Help)
{
    fHelp = Help;
    // While marked, the help is only stored; the next Mark(false) shows it.
    if (!fInvalid)
        setToolTip(Help);
}

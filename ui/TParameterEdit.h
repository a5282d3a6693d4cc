// A line edit for one parameter: what the user types is checked at every keystroke and marked
// when it is not a number in the parameter's range; it takes effect only when editing finishes
// (Enter or leaving the edit). Text left invalid then goes back to the value in use, so that once
// the user is done the edit never shows a value other than the one in use.
#pragma once

#include <QLineEdit>
#include <functional>
#include <optional>

class TParameterEdit : public QLineEdit {
    Q_OBJECT
public:
    // The value of a text, or nothing when it is not a number in range.
    using TParse = std::function<std::optional<double>(const QString& Text)>;
    // Range: the range in words, for the mark's tooltip ("from 0 to 1").
    TParameterEdit(const QString& Name, TParse Parse, const QString& Range, QWidget* parent = nullptr);

    // Shows Text as the value in use, unmarked.
    void ShowValue(const QString& Text);
    bool Invalid() const { return fInvalid; }
    // The tooltip while the text is valid; invalid text shows why instead.
    void SetHelp(const QString& Help);

    // A parameter edit for an integer or for a real in the settings' format, held to Valid.
    static TParse Integer(bool (*Valid)(int32_t));
    static TParse Real(bool (*Valid)(double));

signals:
    // Editing finished with a valid value different from the one in use. Not emitted for text
    // set by the program.
    void Committed(double Value);

private:
    void Check();
    void Finish();
    void Mark(bool Invalid);

    TParse fParse;
    QString fRange;
    QString fInUse;
    QString fHelp;
    bool fInvalid = false;
};

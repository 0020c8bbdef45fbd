#pragma once
// Add the text of a style-sheet file (or resource) to the sheet in force.

#include <QString>

class QApplication;
class QWidget;

// Appends the file's text to the widget's style sheet; a file that cannot be
// opened leaves it unchanged.
void appendStyleSheetFile(const QString &path, QWidget *widget);

// The same for the whole application.
void appendAppStyleSheetFile(const QString &path, QApplication *application);

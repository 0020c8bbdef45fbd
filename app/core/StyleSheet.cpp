/*
 * Adds a file's UTF-8 text after the style sheet that a widget or the application already has.
 * Later rules win over earlier ones of equal weight, so the order of calls matters. A null target
 * is left alone.
 */
#include "core/StyleSheet.h"

#include <QApplication>
#include <QFile>
#include <QWidget>

namespace {
bool readSheet(const QString &path, QString &text)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    text = QString::fromUtf8(file.readAll());
    return true;
}
} // namespace

void appendStyleSheetFile(const QString &path, QWidget *widget)
{
    QString text;
    if (widget && readSheet(path, text))
        widget->setStyleSheet(widget->styleSheet() + text);
}

void appendAppStyleSheetFile(const QString &path, QApplication *application)
{
    QString text;
    if (application && readSheet(path, text))
        application->setStyleSheet(application->styleSheet() + text);
}

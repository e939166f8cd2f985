// The texts of app/core/localization.h put in place in the windows: their
// captions and hints, the shortcut help's lines, and Qt's own dialogs in the
// interface language.
#pragma once
#include "app/core/localization.h"

class QAbstractProxyModel;
class QObject;
class QWidget;

// Sets every text for Language: the message texts, then the captions and
// hints of every window that exists, then the shortcut help's lines.
void Localize(TUiLanguage language);
// Applies the current language to one window (for windows made after the
// last Localize).
void LocalizeWindow(QWidget* window);

// Qt's own dialogs follow the interface language: Qt's Korean catalogue for
// native, Qt's own English otherwise, and the default locale to match.
void InstallQtTranslation(TUiLanguage language);
// A model for Qt's file dialogs (QFileDialog::setProxyModel) that shows the
// modification dates in the interface language's locale.
QAbstractProxyModel* NewInterfaceLocaleFileModel(QObject* parent);

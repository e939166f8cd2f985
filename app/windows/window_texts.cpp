#include "app/windows/window_texts.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QLayout>
#include <QLibraryInfo>
#include <QLocale>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTranslator>
#include <QWidget>
#include <algorithm>
#include <iterator>
#include <memory>

#include "app/core/localization.h"

namespace {

// A page of a tab widget gets its caption as the tab's text.
bool SetTabCaption(QWidget* page, const QString& text) {
  auto* stack = qobject_cast<QStackedWidget*>(page->parentWidget());
  auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
  if (!tabs) return false;
  const int index = tabs->indexOf(page);
  if (index < 0) return false;
  tabs->setTabText(index, text);
  return true;
}

bool InLayout(const QLayout* layout, const QWidget* widget) {
  if (!layout) return false;
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (item->widget() == widget || InLayout(item->layout(), widget)) return true;
  }
  return false;
}

// A control placed by hand (in no layout) keeps the size it took for its
// first text; a longer text in the other language grows it, so it is not
// cut. Controls in a layout are sized by it.
void FitFreeControl(QWidget* control) {
  const QWidget* parent = control->parentWidget();
  if (!parent || InLayout(parent->layout(), control)) return;
  // Never sized nor shown yet: its first showing sizes it to its text.
  if (!control->testAttribute(Qt::WA_Resized) &&
      !control->testAttribute(Qt::WA_WState_ExplicitShowHide))
    return;
  const QSize hint = control->sizeHint();
  if (hint.width() > control->width())
    control->resize(hint.width(), std::max(control->height(), hint.height()));
}

void SetCaption(QObject* target, const QString& text) {
  if (auto* menu = qobject_cast<QMenu*>(target)) {
    menu->setTitle(text);
  } else if (auto* action = qobject_cast<QAction*>(target)) {
    action->setText(text);
  } else if (auto* button = qobject_cast<QAbstractButton*>(target)) {
    button->setText(text);
    FitFreeControl(button);
  } else if (auto* label = qobject_cast<QLabel*>(target)) {
    label->setText(text);
    FitFreeControl(label);
  } else if (auto* group = qobject_cast<QGroupBox*>(target)) {
    group->setTitle(text);
  } else if (auto* widget = qobject_cast<QWidget*>(target)) {
    if (!SetTabCaption(widget, text)) widget->setWindowTitle(text);
  }
}

void SetHint(QObject* target, const QString& text) {
  if (auto* action = qobject_cast<QAction*>(target)) {
    action->setToolTip(text);
    action->setStatusTip(text);
  } else if (auto* widget = qobject_cast<QWidget*>(target)) {
    widget->setToolTip(text);
    widget->setStatusTip(text);
  }
}

void FillHelpMemo(QWidget* window) {
  QStringList lines;
  for (const HelpLine& line : HelpLines())
    lines << PickText(line.native, line.english, CurrentLanguage());
  if (auto* memo = window->findChild<QPlainTextEdit*>("Memo1")) {
    memo->clear();
    memo->setPlainText(lines.join('\n'));
  } else if (auto* rich = window->findChild<QTextEdit*>("Memo1")) {
    rich->clear();
    rich->setPlainText(lines.join('\n'));
  }
}

std::unique_ptr<QTranslator>& QtTranslator() {
  static std::unique_ptr<QTranslator> translator;
  return translator;
}

// The words of Qt's file dialogs that its Korean catalogue leaves in
// English (the type column names a folder "Folder").
class MissingQtWords : public QTranslator {
 public:
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* source, const char* = nullptr,
                    int = -1) const override {
    static const struct {
      const char *context, *source, *korean;
    } kWords[] = {
        {"QAbstractFileIconProvider", "Folder", "폴더"},
        {"QAbstractFileIconProvider", "Drive", "드라이브"},
        {"QAbstractFileIconProvider", "Shortcut", "바로 가기"},
        {"QAbstractFileIconProvider", "Unknown", "알 수 없음"},
    };
    for (const auto& w : kWords)
      if (qstrcmp(w.context, context) == 0 && qstrcmp(w.source, source) == 0)
        return QString::fromUtf8(w.korean);
    return {};
  }
};

std::unique_ptr<QTranslator>& MissingWordsTranslator() {
  static std::unique_ptr<QTranslator> translator;
  return translator;
}

// Sizes and dates in Qt's file dialogs follow the program's default locale,
// not the system's: a Korean system with the English interface shows
// English, and the other way round. (The file types follow the default
// already.)
class InterfaceLocaleFileModel : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;
  QVariant data(const QModelIndex& index, int role) const override {
    // The file system model formats these two columns with the system's
    // locale whatever the default is.
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (role == Qt::DisplayRole && files) {
      const QModelIndex source = mapToSource(index);
      if (index.column() == 1 && !files->isDir(source))
        return QLocale().formattedDataSize(files->size(source));
      if (index.column() == 3) {
        const QDateTime when = files->lastModified(source);
        if (when.isValid()) return QLocale().toString(when, QLocale::ShortFormat);
      }
    }
    return QIdentityProxyModel::data(index, role);
  }
};

// "TabControl1#5": the sixth tab of a tab bar or tab widget, a tab that
// has no page of its own to carry a name.
bool SetNumberedTab(QWidget* window, const char* component, const QString& text) {
  const QByteArray spec(component);
  const qsizetype hash = spec.indexOf('#');
  if (hash < 0) return false;
  const QString name = QString::fromLatin1(spec.left(hash));
  const int index = spec.mid(hash + 1).toInt();
  if (auto* bar = window->findChild<QTabBar*>(name)) {
    if (index < bar->count()) bar->setTabText(index, text);
  } else if (auto* tabs = window->findChild<QTabWidget*>(name)) {
    if (index < tabs->count()) tabs->setTabText(index, text);
  }
  return true;
}

}  // namespace

void LocalizeWindow(QWidget* window) {
  if (!window) return;
  const QByteArray name = window->objectName().toUtf8();
  for (const WindowTextEntry& row : WindowTextTable()) {
    if (name != row.window || row.property == TextProperty::Value) continue;
    const QString text = PickText(row.native, row.english, CurrentLanguage());
    if (row.component && SetNumberedTab(window, row.component, text)) continue;
    QObject* target = row.component ? window->findChild<QObject*>(row.component) : window;
    if (!target) continue;
    if (row.property == TextProperty::Hint) {
      SetHint(target, text);
    } else if (!row.component) {
      window->setWindowTitle(text);
    } else {
      SetCaption(target, text);
    }
  }
  if (name == "TEzHelpWindow") FillHelpMemo(window);
}

void Localize(TUiLanguage language) {
  LocalizeTexts(language);
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  // The main window first, then the other windows, as their texts build on
  // each other only through LocalizedTexts.
  const auto widgets = QApplication::allWidgets();
  for (QWidget* w : widgets)
    if (w->objectName() == "TQVMain") LocalizeWindow(w);
  for (QWidget* w : widgets)
    if (w->objectName() != "TQVMain" && w->objectName().startsWith('T')) LocalizeWindow(w);
}

namespace {

// A document frame's window menu is translated once, when it is made, and
// keeps its words when the language changes: they are put in place again.
void RetranslateFrameMenus() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  static const char* const kItems[] = {"&Restore",  "&Move",        "&Size", "Mi&nimize",
                                       "Ma&ximize", "Stay on &Top", "&Close"};
  for (QWidget* w : QApplication::allWidgets()) {
    auto* frame = qobject_cast<QMdiSubWindow*>(w);
    QMenu* menu = frame ? frame->systemMenu() : nullptr;
    if (!menu) continue;
    size_t i = 0;
    for (QAction* a : menu->actions()) {
      if (a->isSeparator()) continue;
      if (i == std::size(kItems)) break;
      a->setText(QCoreApplication::translate("QMdiSubWindow", kItems[i++]));
    }
  }
}

}  // namespace

void InstallQtTranslation(TUiLanguage language) {
  for (auto* held : {&QtTranslator(), &MissingWordsTranslator()}) {
    if (!*held) continue;
    QCoreApplication::removeTranslator(held->get());
    held->reset();
  }
  // Numbers, dates and the file types of the MIME database speak the
  // interface language, whatever the system's locale says.
  QLocale::setDefault(language == langNative ? QLocale(QLocale::Korean, QLocale::SouthKorea)
                                             : QLocale(QLocale::English, QLocale::UnitedStates));
  // Qt's own texts are English; the Korean interface loads Qt's Korean
  // catalogue, never the one the system's locale would choose.
  if (language == langNative) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto t = std::make_unique<QTranslator>();
    if (t->load("qtbase_ko", folder) || t->load("qt_ko", folder)) {
      QCoreApplication::installTranslator(t.get());
      QtTranslator() = std::move(t);
    }
    // Installed last, so it is asked first.
    MissingWordsTranslator() = std::make_unique<MissingQtWords>();
    QCoreApplication::installTranslator(MissingWordsTranslator().get());
  }
  RetranslateFrameMenus();
}

QAbstractProxyModel* NewInterfaceLocaleFileModel(QObject* parent) {
  return new InterfaceLocaleFileModel(parent);
}

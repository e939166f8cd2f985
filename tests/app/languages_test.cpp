// Each language is whole: with English chosen, no window, menu, dialog, file
// dialog or message of the program shows Korean (or any other CJK script);
// with Korean chosen, none shows a text in English alone. Qt's own dialogs
// (the file dialogs with their file types and dates, the progress dialog)
// follow the interface language, not the system's locale.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <set>

#include "app/windows/draw_window.h"
#include "app/core/file_commands.h"
#include "app/windows/layer_window.h"
#include "app/windows/long_work.h"
#include "app/core/localization.h"
#include "app/main_file_host.h"
#include "app/main_window.h"
#include "app/windows/playback_options.h"
#include "app/windows/qt_prompts.h"
#include "app/core/tick.h"
#include "platform/settings.h"
#include "support/test_main_window.h"

namespace {

bool IsCjk(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x1100 && u <= 0x11FF) || (u >= 0x3000 && u <= 0x30FF) ||
         (u >= 0x3130 && u <= 0x318F) || (u >= 0x4E00 && u <= 0x9FFF) ||
         (u >= 0xAC00 && u <= 0xD7A3) || (u >= 0xFF00 && u <= 0xFFEF);
}

bool IsHangul(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x1100 && u <= 0x11FF) || (u >= 0x3130 && u <= 0x318F) ||
         (u >= 0xAC00 && u <= 0xD7A3);
}

// What a Korean text may hold in Latin letters without a Korean word
// beside it: the program's name, file patterns, key names and units, and a
// document's caption (its file name and the frame's tags).
QString WithoutNeutralWords(QString text) {
  static const QRegularExpression neutral(QStringLiteral(
      "Quillorama1\\.1|Quillorama|\\*\\.[A-Za-z]+|\\[(KB|ms|%|pixel)\\]|KB|<OFFLINE>|NONAME"));
  return text.remove(neutral);
}

// Texts that name their own language, or that the Korean menus have
// always shown in Latin letters.
const std::set<QString> kEnglishAllowed = {QStringLiteral("한국어(&K)"), QStringLiteral("한국어")};
const std::set<QString> kKoreanAllowed = {QStringLiteral("English(&E)"), QStringLiteral("English"),
                                          QStringLiteral("Undo(&Z)")};

struct Shown {
  QString where;
  QString text;
};

void Collect(std::vector<Shown>& out, const QString& where, const QString& text) {
  if (!text.trimmed().isEmpty()) out.push_back({where, text});
}

// Every text a widget shows or hints, and its actions'.
void CollectWidget(std::vector<Shown>& out, QWidget* w) {
  const QString where = w->metaObject()->className() + QStringLiteral(" ") + w->objectName();
  if (w->isWindow()) Collect(out, where + " title", w->windowTitle());
  Collect(out, where + " tip", w->toolTip());
  Collect(out, where + " status tip", w->statusTip());
  if (auto* l = qobject_cast<QLabel*>(w)) Collect(out, where, l->text());
  if (auto* b = qobject_cast<QAbstractButton*>(w)) Collect(out, where, b->text());
  if (auto* g = qobject_cast<QGroupBox*>(w)) Collect(out, where, g->title());
  if (auto* m = qobject_cast<QMenu*>(w)) Collect(out, where, m->title());
  if (auto* bar = qobject_cast<QTabBar*>(w))
    for (int i = 0; i < bar->count(); ++i) Collect(out, where + " tab", bar->tabText(i));
  if (auto* memo = qobject_cast<QPlainTextEdit*>(w); memo && memo->isReadOnly())
    for (const QString& line : memo->toPlainText().split('\n')) Collect(out, where, line);
  if (auto* status = qobject_cast<QStatusBar*>(w)) Collect(out, where, status->currentMessage());
  for (QAction* a : w->actions()) {
    const QString at = where + " item " + a->objectName();
    Collect(out, at, a->text());
    Collect(out, at + " tip", a->statusTip());
  }
}

class LanguagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main = MakeTestMainWindow(prompts, store, dir);
    wiring = std::make_unique<ProgramWiring>(*main, store, prompts);
    main->resize(900, 700);
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
    main->AppActivate();
    wiring->Host().NewCanvas(120, 80);
  }
  void TearDown() override {
    prompts.Answers = {true};
    main->close();
    wiring.reset();
    main.reset();
  }

  // Every text the program shows in the language in use.
  std::vector<Shown> Everything() {
    std::vector<Shown> out;
    // The layer window's status line, composed by the tick.
    main->Loop.LastStatus = 0;
    main->Loop.Tick();
    // The windows and dialogs the program keeps, with the playback options,
    // which it makes when asked.
    TFormEventMul playback(main.get());
    for (QWidget* w : QApplication::allWidgets()) CollectWidget(out, w);
    const TLocalizedTexts& t = LocalizedTexts();
    for (const TextEntry& e : LocalizedTextTable()) Collect(out, e.key, t.*e.field);
    for (const WindowTextEntry& e : WindowTextTable())
      if (e.property == TextProperty::Value)
        Collect(out, e.component, WindowText(e.window, e.component));
    const FileDialogSetup dialogs[] = {OpenPictureDialog(), SavePictureDialog(), SaveCopyDialog(),
                                       SaveEventDialog(), OpenEventDialog()};
    for (const FileDialogSetup& d : dialogs) {
      Collect(out, "file dialog title", d.title);
      Collect(out, "file dialog filter", d.filter);
    }
    Collect(out, "layer status", MemoryStatus(4096, 2048));
    // The messages shown meanwhile.
    for (const MessageBoxSpec& box : prompts.Boxes) {
      Collect(out, "message", box.text);
      Collect(out, "message caption", box.caption);
    }
    return out;
  }
  void Choose(const char* item) {
    QAction* a = main->findChild<QAction*>(item);
    ASSERT_NE(a, nullptr);
    a->trigger();
    // Qt's own widgets take the new language from the events it posts.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }

  QTemporaryDir dir;
  MemorySettingsStore store;
  ScriptedPrompts prompts;
  std::unique_ptr<TQVMain> main;
  std::unique_ptr<ProgramWiring> wiring;
};

TEST_F(LanguagesTest, EnglishShowsNoKoreanAndKoreanNoEnglishAlone) {
  // Twice each way: a switch back must leave nothing of the other language.
  for (const char* item : {"EnglishItem", "JapaneseItem", "EnglishItem", "JapaneseItem"}) {
    SCOPED_TRACE(item);
    Choose(item);
    const bool english = CurrentLanguage() == langEnglish;
    ASSERT_EQ(english, item[0] == 'E');
    const std::vector<Shown> shown = Everything();
    EXPECT_GT(shown.size(), 250u);
    for (const Shown& s : shown) {
      if (english) {
        if (kEnglishAllowed.count(s.text)) continue;
        EXPECT_FALSE(std::any_of(s.text.begin(), s.text.end(), IsCjk))
            << s.where.toStdString() << ": " << s.text.toStdString();
      } else {
        if (kKoreanAllowed.count(s.text) || std::any_of(s.text.begin(), s.text.end(), IsHangul))
          continue;
        const QString rest = WithoutNeutralWords(s.text);
        EXPECT_FALSE(
            std::any_of(rest.begin(), rest.end(),
                        [](QChar c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }))
            << s.where.toStdString() << ": " << s.text.toStdString();
      }
    }
  }
}

// A caption wider than its control: the text Qt would cut or scroll.
std::string CutCaption(QWidget* w) {
  auto describe = [w](const QString& text, int need, int have) {
    return std::string(w->window()->metaObject()->className()) + " " +
           w->objectName().toStdString() + " \"" + text.toStdString() + "\" needs " +
           std::to_string(need) + ", has " + std::to_string(have);
  };
  if (auto* bar = qobject_cast<QTabBar*>(w)) {
    if (bar->sizeHint().width() > bar->width())
      return describe("(tabs)", bar->sizeHint().width(), bar->width());
    for (int i = 0; i < bar->count(); ++i) {
      const int need = bar->fontMetrics().horizontalAdvance(bar->tabText(i));
      if (bar->tabRect(i).width() < need || !bar->rect().contains(bar->tabRect(i)))
        return describe(bar->tabText(i), need, bar->tabRect(i).width());
    }
    return {};
  }
  if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty()) {
    if (b->sizeHint().width() > b->width())
      return describe(b->text(), b->sizeHint().width(), b->width());
    return {};
  }
  if (auto* l = qobject_cast<QLabel*>(w); l && !l->wordWrap() && !l->text().isEmpty() &&
                                          l->textFormat() != Qt::RichText) {
    const int need = l->fontMetrics().horizontalAdvance(l->text()) + 2 * l->margin() +
                     std::max(0, l->indent());
    if (need > l->contentsRect().width()) return describe(l->text(), need, l->contentsRect().width());
  }
  return {};
}

TEST_F(LanguagesTest, EveryCaptionFitsItsControl) {
  std::vector<QWidget*> windows;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (!w->isVisible() && !qobject_cast<QMenu*>(w) && w->objectName().startsWith('T'))
      windows.push_back(w);
  // Each window is shown in one language and then in the other, as a user
  // who switches meets it: it must make room for the longer texts.
  for (const char* item : {"JapaneseItem", "EnglishItem", "JapaneseItem"}) {
    SCOPED_TRACE(item);
    Choose(item);
    for (QWidget* w : windows) {
      w->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(w)) << w->objectName().toStdString();
    }
    QCoreApplication::processEvents();
    int checked = 0;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (!top->isVisible() || qobject_cast<QMenu*>(top)) continue;
      for (QWidget* w : top->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(top) || w->width() <= 0) continue;
        ++checked;
        const std::string cut = CutCaption(w);
        EXPECT_TRUE(cut.empty()) << cut;
      }
    }
    EXPECT_GT(checked, 100);
    for (QWidget* w : windows) w->hide();
  }
}

// The system locale is read once, when the application starts: the scenes
// on another locale run this test program again with it.
constexpr const char* kLocaleRun = "QUILL_TEST_LOCALE_RUN";

// What Qt's open dialog shows, as the program opens it.
struct FileDialogTexts {
  std::vector<QString> all;  // buttons, labels, headings, cells
  QString folderType, binaryType, textType, date;
  QDateTime modified;
};

FileDialogTexts ShowOpenDialog(QWidget* owner, const QString& folder) {
  FileDialogTexts out;
  QtPrompts real;
  FileDialogSetup setup = OpenPictureDialog();
  setup.folder = folder;
  // Every file, so the list shows a type the system cannot name too.
  setup.filter = setup.filter + "|All|*";
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) {
      ADD_FAILURE() << "no file dialog";
      return;
    }
    dialog->selectNameFilter(dialog->nameFilters().back());
    auto* tree = dialog->findChild<QTreeView*>("treeView");
    EXPECT_NE(tree, nullptr);
    if (!tree) return dialog->reject();
    QAbstractItemModel* model = tree->model();
    const QModelIndex root = tree->rootIndex();
    // The folder's rows come in from Qt's file system thread.
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->rowCount(root) >= 3; }, 5000));
    for (int r = 0; r < model->rowCount(root); ++r) {
      const QString name = model->index(r, 0, root).data().toString();
      const QString type = model->index(r, 2, root).data().toString();
      if (name == "sub") out.folderType = type;
      if (name == "data.bin") out.binaryType = type;
      if (name == "note.txt") {
        out.textType = type;
        out.date = model->index(r, 3, root).data().toString();
      }
      for (int c = 0; c < model->columnCount(root); ++c)
        out.all.push_back(model->index(r, c, root).data().toString());
    }
    for (int c = 0; c < model->columnCount(root); ++c)
      out.all.push_back(model->headerData(c, Qt::Horizontal).toString());
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
      if (!w->isVisible()) continue;
      if (auto* b = qobject_cast<QAbstractButton*>(w)) out.all.push_back(b->text());
      if (auto* b = qobject_cast<QAbstractButton*>(w)) out.all.push_back(b->toolTip());
      if (auto* l = qobject_cast<QLabel*>(w)) out.all.push_back(l->text());
    }
    dialog->reject();
  });
  real.OpenFileName(owner, setup);
  out.modified = QFileInfo(folder + "/note.txt").lastModified();
  return out;
}

// The button of the progress dialog of a long job.
QString ProgressButtonText(LongWork& work) {
  QString text;
  TFileProgress progress;
  work.Watch = [&](TFileProgress& p) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QProgressDialog*>(w); d && d->isVisible())
        if (auto* b = d->findChild<QPushButton*>()) {
          text = b->text();
          p.Cancel = true;
        }
  };
  LongWork::Job job;
  job.label = LongWorkLabel(LongWorkText::Saving);
  job.cancellable = true;
  work.Run(job, progress, [&] {
    for (int i = 0; i < 400 && !progress.Cancel.load(); ++i) QThread::msleep(10);
    return true;
  });
  work.Watch = nullptr;
  return text;
}

TEST_F(LanguagesTest, QtDialogsFollowTheInterfaceLanguageNotTheLocale) {
  if (!qEnvironmentVariableIsSet(kLocaleRun)) GTEST_SKIP() << "runs on the locales of the next test";
  QTemporaryDir folder;
  ASSERT_TRUE(QDir(folder.path()).mkdir("sub"));
  QFile bin(folder.filePath("data.bin"));
  ASSERT_TRUE(bin.open(QIODevice::WriteOnly));
  bin.write(QByteArray("\x01\x02\x03\x00\xff\xfe", 6));
  bin.close();
  QFile note(folder.filePath("note.txt"));
  ASSERT_TRUE(note.open(QIODevice::WriteOnly));
  note.write("a note\n");
  note.close();
  for (const char* item : {"EnglishItem", "JapaneseItem"}) {
    SCOPED_TRACE(item);
    Choose(item);
    const bool english = item[0] == 'E';
    const FileDialogTexts shown = ShowOpenDialog(main.get(), folder.path());
    const QLocale expected = english ? QLocale(QLocale::English, QLocale::UnitedStates)
                                     : QLocale(QLocale::Korean, QLocale::SouthKorea);
    EXPECT_EQ(shown.date.toStdString(),
              expected.toString(shown.modified, QLocale::ShortFormat).toStdString());
    const QString button = ProgressButtonText(main->Program().Work());
    if (english) {
      EXPECT_EQ(shown.folderType.toStdString(), "Folder");
      EXPECT_EQ(button.toStdString(), "&Cancel");
      for (const QString& text : shown.all)
        EXPECT_FALSE(std::any_of(text.begin(), text.end(), IsCjk)) << text.toStdString();
      EXPECT_FALSE(std::any_of(shown.binaryType.begin(), shown.binaryType.end(), IsCjk));
    } else {
      EXPECT_EQ(shown.folderType.toStdString(), "폴더");
      EXPECT_EQ(button.toStdString(), "취소(&C)");
      for (const QString& type : {shown.binaryType, shown.textType})
        EXPECT_TRUE(std::any_of(type.begin(), type.end(), IsHangul)) << type.toStdString();
    }
  }
}

TEST(LanguagesOnALocale, QtDialogsOnKoreanAndCLocales) {
  if (qEnvironmentVariableIsSet(kLocaleRun)) GTEST_SKIP() << "the inner run";
  for (const char* locale : {"ko_KR.UTF-8", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", locale);
    env.insert("LANG", locale);
    env.insert(kLocaleRun, "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=LanguagesTest.QtDialogsFollowTheInterfaceLanguageNotTheLocale"});
    const bool finished = child.waitForFinished(120000);
    if (!finished) child.kill(), child.waitForFinished();
    const QString log = QString::fromLocal8Bit(child.readAll());
    EXPECT_TRUE(finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
                log.contains("[  PASSED  ] 1 test"))
        << log.toStdString();
  }
}

}  // namespace

// Each language is whole: with English chosen, no window, menu, dialog, file
// dialog or message of the program shows Korean (or any other CJK script);
// with Korean chosen, none shows a text in English alone.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <set>

#include "app/draw_window.h"
#include "app/file_commands.h"
#include "app/layer_window.h"
#include "app/localization.h"
#include "app/main_file_host.h"
#include "app/main_window.h"
#include "app/playback_options.h"
#include "app/prompts.h"
#include "app/tick.h"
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

}  // namespace

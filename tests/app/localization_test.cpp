/*
 * Checks the two-language text tables and the language choice. Every table row must have a unique
 * key and text in both languages. Localize fills the shared LocalizedTexts object and the texts of
 * windows found by object name from those tables. ChooseLanguage and SystemLanguageFrom pick the
 * start language from a stored choice and the locale. Localize changes process-wide state, so each
 * test sets the language it needs before reading any text.
 */
#include "app/core/localization.h"
#include "app/windows/window_texts.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <set>
#include <tuple>

#include "platform/settings.h"

TEST(Localization, EveryTextIsPresentInBothLanguages) {
  std::set<std::string> keys;
  for (const TextEntry& e : LocalizedTextTable()) {
    // std::set::insert reports false in .second when the key is already there, so a repeated key
    // fails here and is named in the message.
    EXPECT_TRUE(keys.insert(e.key).second) << "duplicate " << e.key;
    EXPECT_STRNE(e.native, "") << e.key;
    EXPECT_STRNE(e.english, "") << e.key;
  }
  for (TUiLanguage lang : {langEnglish, langNative}) {
    Localize(lang);
    // The table reaches each field through a member pointer; after every Localize call each such
    // field must hold text, in both languages.
    for (const TextEntry& e : LocalizedTextTable())
      EXPECT_FALSE((LocalizedTexts().*e.field).isEmpty()) << e.key;
  }
  // A window row is identified by window, component and property together. A null component counts
  // as the empty name, so two component-less rows for one window and property collide.
  std::set<std::tuple<std::string, std::string, TextProperty>> rows;
  for (const WindowTextEntry& w : WindowTextTable()) {
    EXPECT_TRUE(rows.insert({w.window, w.component ? w.component : "", w.property}).second)
        << w.window << " " << (w.component ? w.component : "");
    EXPECT_STRNE(w.english, "");
    EXPECT_STRNE(w.native, "");
  }
  // The help has 28 lines; the help window's memo below splits its text into the same count.
  EXPECT_EQ(HelpLines().size(), 28u);
}

TEST(Localization, TextsWithQuotesAndBlanksStandAsWritten) {
  Localize(langEnglish);
  // Quotes and trailing blanks belong to the stored texts, so these comparisons hold the exact
  // characters.
  EXPECT_EQ(LocalizedTexts().TxtSavedSetting, "\"Saved Setting\"");
  EXPECT_EQ(LocalizedTexts().TxtMinLabel, "MinimumSize ");
  EXPECT_EQ(LocalizedTexts().TxtPenName, "\"Pencil/Pen\"");
  EXPECT_EQ(QString::fromUtf8(HelpLines()[0].english), "[Ctrl][+] / [F5]  \"ZoomIn\"");
  // WindowText looks a text up by window and component name in the current language, so the same
  // lookup gives the other prefix after the switch below.
  EXPECT_EQ(WindowText("TPenWindow2", "CaptionPrefix"), "BrushInfo : ");
  Localize(langNative);
  EXPECT_EQ(LocalizedTexts().TxtCannotFindFile, QString::fromUtf8("파일이 발견되지 않았습니다"));
  EXPECT_EQ(LocalizedTexts().TxtLayerMemory, QString::fromUtf8("레이어/ 사용메모리 "));
  EXPECT_EQ(WindowText("TPenWindow2", "CaptionPrefix"), QString::fromUtf8("브러시 : "));
}

TEST(Localization, WindowsFoundByNameGetTheirTexts) {
  QMainWindow main;
  main.setObjectName("TQVMain");
  // Localize reaches these objects only through their object names, so the names must match the
  // window text table; every initial "layout" text must be overwritten.
  QMenu* file = main.menuBar()->addMenu("layout");
  file->setObjectName("File1");
  QAction* open = file->addAction("layout");
  open->setObjectName("FileOpenItem");
  QAction* zoom = file->addAction("layout");
  zoom->setObjectName("ZoomInItem");

  QWidget help;
  help.setObjectName("TEzHelpWindow");
  auto* tabs = new QTabWidget(&help);
  auto* page = new QWidget;
  page->setObjectName("TabSheet1");
  tabs->addTab(page, "layout");
  auto* memo = new QPlainTextEdit(page);
  memo->setObjectName("Memo1");

  QWidget color;
  color.setObjectName("TColorWindow");
  auto* stock = new QLabel(&color);
  stock->setObjectName("PaintBox3");

  // Switching back and forth shows the texts are rewritten on every call, not only set the first
  // time.
  for (int round = 0; round < 3; ++round) Localize(round % 2 ? langNative : langEnglish);
  // Three switches end in English.
  EXPECT_EQ(file->title(), "File(&F)");
  EXPECT_EQ(open->text(), "Open(&O)...");
  // Qt treats the tab in an action's text as the start of its shortcut column.
  EXPECT_EQ(zoom->text(), "ZoomIn\tCtrl+\"+\"");
  EXPECT_EQ(help.windowTitle(), "Help Window");
  EXPECT_EQ(tabs->tabText(0), "Short cuts");
  EXPECT_EQ(color.windowTitle(), "Color Palette");
  EXPECT_TRUE(stock->toolTip().startsWith("You can stock colors."));
  const QStringList lines = memo->toPlainText().split('\n');
  ASSERT_EQ(lines.size(), 28);
  for (int empty : {5, 9, 12, 18, 27}) EXPECT_TRUE(lines[empty - 1].isEmpty()) << empty;
  // Index 24 is the 25th line.
  EXPECT_EQ(lines[24], "[R] \"BrushTool/ Change to right setting\"");

  Localize(langNative);
  EXPECT_EQ(open->text(), QString::fromUtf8("열기(&O)..."));
  EXPECT_EQ(tabs->tabText(0), QString::fromUtf8("단축키 일람"));
  EXPECT_EQ(memo->toPlainText().split('\n').size(), 28);
}

TEST(Localization, StartLanguageChoice) {
  struct Case {
    std::optional<bool> stored;
    std::optional<std::string> system;
    TUiLanguage expected;
  } cases[] = {
      {true, "ENU", langNative},          {false, "JPN", langEnglish},
      {false, std::nullopt, langEnglish}, {std::nullopt, "JPN", langNative},
      {std::nullopt, "KOR", langNative},  {std::nullopt, "ENU", langEnglish},
      {std::nullopt, "DEU", langEnglish}, {std::nullopt, std::nullopt, langNative},
  };
  // A stored choice wins: true gives native and false gives English whatever the system says. With
  // nothing stored, JPN and KOR give native, other codes English, and no system code at all gives
  // native.
  for (const Case& c : cases) EXPECT_EQ(ChooseLanguage(c.stored, c.system), c.expected);

  MemorySettingsStore store;
  StoreLanguage(store, langEnglish);
  // StoreLanguage writes the choice as the bool "Japanese", false for English, which
  // ChooseStartLanguage then reads back.
  EXPECT_EQ(store.ReadBool(kQuilloramaKey, "Japanese"), false);
  EXPECT_EQ(ChooseStartLanguage(store), langEnglish);
  StoreLanguage(store, langNative);
  EXPECT_EQ(ChooseStartLanguage(store), langNative);
}

TEST(Localization, SystemLanguageFromLocale) {
  // The locale the C library would use, and the interface it gives when
  // nothing is stored: C, POSIX and no locale at all are English.
  struct Case {
    // Each field stands for one locale variable, null meaning unset. As the cases show, the first
    // non-empty one wins in the order all, messages, lang, so "C" in all beats a Korean lang.
    // Unset, empty, C, C.UTF-8 and POSIX all give ENU.
    const char* all;
    const char* messages;
    const char* lang;
    std::optional<std::string> expected;
    TUiLanguage language;
  } cases[] = {
      {nullptr, nullptr, nullptr, "ENU", langEnglish},
      {"", "", "", "ENU", langEnglish},
      {"", "", "C", "ENU", langEnglish},
      {nullptr, nullptr, "C.UTF-8", "ENU", langEnglish},
      {nullptr, nullptr, "C.utf8", "ENU", langEnglish},
      {nullptr, nullptr, "POSIX", "ENU", langEnglish},
      {"C", nullptr, "ko_KR.UTF-8", "ENU", langEnglish},
      {nullptr, "C.UTF-8", "ja_JP.UTF-8", "ENU", langEnglish},
      {nullptr, nullptr, "ko_KR.UTF-8", "KOR", langNative},
      {nullptr, nullptr, "ko_KR", "KOR", langNative},
      {nullptr, nullptr, "ja_JP.UTF-8", "JPN", langNative},
      {nullptr, "ja_JP.eucJP", "en_US.UTF-8", "JPN", langNative},
      {"", "", "ko_KR.eucKR", "KOR", langNative},
      {"en_GB.UTF-8", "ko_KR", nullptr, "ENG", langEnglish},
      {nullptr, nullptr, "en_US.UTF-8", "ENU", langEnglish},
      {nullptr, nullptr, "de_DE@euro", "DEU", langEnglish},
  };
  for (const Case& c : cases) {
    // Prints the three inputs with any failure, "(null)" for an unset one, since the rows look
    // alike.
    SCOPED_TRACE(std::string(c.all ? c.all : "(null)") + " / " +
                 (c.messages ? c.messages : "(null)") + " / " + (c.lang ? c.lang : "(null)"));
    const std::optional<std::string> system = SystemLanguageFrom(c.all, c.messages, c.lang);
    EXPECT_EQ(system, c.expected);
    // With nothing stored the code alone decides: "ENG" and "DEU" end in English, "JPN" and "KOR"
    // in the native interface.
    EXPECT_EQ(ChooseLanguage(std::nullopt, system), c.language);
  }
}

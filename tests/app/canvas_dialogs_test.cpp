/*
 * Drives the canvas dialogs through real widgets and checks the numbers they settle on. SizeEdit
 * cases type keys as a user would, the aspect helper is checked on bare field values, and the
 * new-canvas, resize, resolution and event-scale dialogs are opened, clicked and read back. The
 * new-canvas dialog reads and writes its presets through a MemorySettingsStore passed in. The
 * localization test walks the shared window-text table against each dialog's widgets by object
 * name. The last test checks the exact bytes the canvas operations record into an event stream,
 * and that refused operations record nothing.
 */
#include "app/windows/canvas_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <cstdlib>
#include <cstring>

#include "app/core/localization.h"
#include "app/windows/window_texts.h"
#include "app/windows/playback_options.h"
#include "app/support/converting_offer.h"
#include "engine/event_packet.h"
#include "engine/layer_stack.h"
#include "engine/paper.h"
#include "platform/settings.h"

#if defined(__SANITIZE_ADDRESS__)
// Any single allocation beyond this ends the test program with a report: a
// clipboard picture's few hostile bytes must never be decoded into what they
// declare.
extern "C" const char* __asan_default_options() {
  return "max_allocation_size_mb=512";
}
#endif

namespace {

// Replaces the edit's text by typing over it, as a user would, key by key
// (an empty text: by deleting it).
void TypeInto(SizeEdit& edit, const QString& keys) {
  // The window must be active and the edit focused for QTest's key clicks to reach it; selecting
  // all makes the first key replace the old text.
  edit.window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(edit.window()));
  edit.setFocus();
  edit.Edit()->selectAll();
  // One Backspace over the full selection empties the field.
  if (keys.isEmpty())
    QTest::keyClick(&edit, Qt::Key_Backspace);
  else
    QTest::keyClicks(&edit, keys);
}

}  // namespace

TEST(SizeEdit, LengthRuleOnTypedText) {
  struct Case {
    int maximum;
    const char* typed;
    int value;
  } cases[] = {
      {kMaxPixelField, "", 1},          {kMaxPixelField, "0", 1},
      {kMaxPixelField, "7", 7},         {kMaxPixelField, "4999", 4999},
      {kMaxPixelField, "5000", 5000},   {kMaxPixelField, "5001", 5000},
      {kMaxPixelField, "12345", 5000},  {kMaxPixelField, "9999", 5000},
      {kMaxPercentField, "1601", 1600}, {kMaxPercentField, "12345", 1600},
      {kMaxPixelField, "12a", 12},
  };
  // The rows imply a pixel maximum of 5000 and a per-cent maximum of 1600. An empty field or 0
  // gives 1, anything above the maximum is cut to it, and a typed letter is dropped, so 12a gives
  // 12.
  for (const Case& c : cases) {
    // A fresh edit for each row, so no text carries over from the case before.
    SizeEdit edit(c.maximum);
    edit.show();
    TypeInto(edit, QString::fromLatin1(c.typed));
    EXPECT_EQ(edit.value(), c.value) << c.typed;
    EXPECT_EQ(edit.Edit()->text(), QString::number(c.value)) << c.typed;
  }
}

// A field emptied shows 1; what is typed next is the value, not 1 joined to
// it. Emptied at once or digit by digit.
TEST(SizeEdit, ClearedThenTypedGivesTheDigitsTyped) {
  // With byDigit false the field is emptied by one Backspace over a full selection. With true the
  // cursor goes to the end and 480 is removed a digit at a time, passing through 48 and 4.
  for (bool byDigit : {false, true}) {
    SizeEdit edit(kMaxPixelField);
    edit.setValue(480);
    edit.show();
    if (byDigit) {
      edit.window()->activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(edit.window()));
      edit.setFocus();
      // end(false) moves the cursor to the end without selecting, so each Backspace deletes one
      // digit.
      edit.Edit()->end(false);
      for (int i = 0; i < 3; ++i) QTest::keyClick(&edit, Qt::Key_Backspace);
    } else {
      TypeInto(edit, QString());
    }
    EXPECT_EQ(edit.Edit()->text(), QStringLiteral("1")) << byDigit;
    QTest::keyClicks(&edit, QStringLiteral("300"));
    EXPECT_EQ(edit.Edit()->text(), QStringLiteral("300")) << byDigit;
    EXPECT_EQ(edit.value(), 300) << byDigit;
  }
}

TEST(SizeEdit, PastedNonDigitsAreRefused) {
  SizeEdit edit(kMaxPixelField);
  edit.setValue(480);
  edit.show();
  // Pasting differs from typing: a clipboard text with a non-digit leaves 480 in place, and
  // ApplyLengthRule alone gives 1 for it, not the 12 that typing the same keys leaves.
  QApplication::clipboard()->setText(QStringLiteral("12a"));
  edit.Edit()->selectAll();
  edit.Edit()->paste();
  EXPECT_EQ(edit.Edit()->text(), QStringLiteral("480"));
  EXPECT_EQ(ApplyLengthRule(QStringLiteral("12a"), kMaxPixelField), 1);
}

TEST(SyncAspect, FixedRatioAndPercentLimit) {
  struct Case {
    // pw and ph are the picture's size, fixed keeps the ratio, and lastX names the axis edited
    // last; the fields are pixel width, pixel height, per-cent width and per-cent height.
    int pw, ph;
    bool fixed, lastX;
    ResoFields in, out;
  } cases[] = {
      // Pixel width 300 on 600 x 400 gives height 200.
      {600, 400, true, true, {300, 400, 100, 100}, {300, 200, 100, 100}},
      // Per-cent width 150 gives per-cent height 150.
      {600, 400, true, true, {600, 400, 150, 100}, {600, 400, 150, 150}},
      // Height edited last: 100 gives width 150.
      {600, 400, true, false, {600, 100, 100, 100}, {150, 100, 100, 100}},
      // 200 % of 4000 pixels is cut to 125 %.
      {4000, 100, false, true, {4000, 100, 200, 100}, {4000, 100, 125, 100}},
      // Without the fixed ratio only the limit applies.
      {600, 400, false, true, {300, 400, 150, 100}, {300, 400, 150, 100}},
      // The derived axis never falls below 1.
      {5000, 1, true, true, {1, 1, 100, 100}, {1, 1, 100, 100}},
  };
  for (const Case& c : cases) {
    ResoFields f = c.in;
    // Row one: 300 is half of 600, so the height becomes half of 400, which is 200. Row four: 200
    // % of 4000 would be 8000, above the 5000 limit, so the per-cent width becomes 5000 * 100 /
    // 4000 = 125.
    SyncAspect(f, c.pw, c.ph, c.fixed, c.lastX);
    EXPECT_EQ(f.pixelX, c.out.pixelX);
    EXPECT_EQ(f.pixelY, c.out.pixelY);
    EXPECT_EQ(f.perX, c.out.perX);
    EXPECT_EQ(f.perY, c.out.perY);
  }
}

TEST(TNewWindow, PresetsAndTheClipboardTab) {
  MemorySettingsStore settings;
  // Presets are stored as NewWidthN and NewHeightN under the program's key, one pair per tab;
  // writing only NewWidth2 leaves tab 2's height at its default.
  settings.WriteInteger(kQuilloramaKey, "NewWidth0", 640);
  settings.WriteInteger(kQuilloramaKey, "NewHeight0", 480);
  settings.WriteInteger(kQuilloramaKey, "NewWidth2", 5000);
  TNewWindow dialog(settings);
  dialog.open();
  // Six tabs; the dialog opens on tab 0 and shows its stored 640 x 480.
  EXPECT_EQ(dialog.TabControl1->count(), 6);
  EXPECT_EQ(dialog.ChosenWidth(), 640);
  EXPECT_EQ(dialog.ChosenHeight(), 480);
  dialog.TabControl1->setCurrentIndex(2);
  EXPECT_EQ(dialog.ChosenWidth(), 5000);
  EXPECT_EQ(dialog.ChosenHeight(), 320);  // absent: the default

  // The clipboard tab without a picture returns to tab 0.
  QApplication::clipboard()->setText(QStringLiteral("no picture"));
  dialog.TabControl1->setCurrentIndex(TNewWindow::kClipboardTab);
  EXPECT_EQ(dialog.TabControl1->currentIndex(), 0);
  EXPECT_EQ(dialog.ChosenWidth(), 640);

  // With a picture it shows the picture's size, and OK stores it under 5.
  QImage picture(50, 40, QImage::Format_RGB32);
  picture.fill(Qt::red);
  QApplication::clipboard()->setImage(picture);
  dialog.TabControl1->setCurrentIndex(TNewWindow::kClipboardTab);
  EXPECT_EQ(dialog.ChosenWidth(), 50);
  EXPECT_EQ(dialog.ChosenHeight(), 40);
  // Clicking BitBtn1 accepts the dialog, and only the chosen tab's preset is written, so NewWidth0
  // still holds 640.
  dialog.BitBtn1->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(settings.ReadInteger(kQuilloramaKey, "NewWidth5"), 50);
  EXPECT_EQ(settings.ReadInteger(kQuilloramaKey, "NewHeight5"), 40);
  EXPECT_EQ(settings.ReadInteger(kQuilloramaKey, "NewWidth0"), 640);
}

// The clipboard tab reads another program's picture size from its header:
// a PNG bomb gives no size (back to tab 0), a sound PNG gives its own, and
// the offer is never asked to decode its bytes on the window's thread.
TEST(TNewWindow, ClipboardTabReadsTheSizeFromTheHeaderAlone) {
  MemorySettingsStore settings;
  TNewWindow dialog(settings);
  dialog.open();
  // Each file in kPngBombs must leave the dialog on tab 0 with tab 0's default width, 480.
  // Conversions staying at 0 shows that the offer's data was never converted.
  for (const char* bomb : kPngBombs) {
    // The clipboard takes ownership of the offer; the offer is read back before the next
    // setMimeData replaces it.
    auto* offer = new ConvertingOffer("image/png", TestDataFile(bomb));
    QApplication::clipboard()->setMimeData(offer);
    dialog.TabControl1->setCurrentIndex(TNewWindow::kClipboardTab);
    EXPECT_EQ(dialog.TabControl1->currentIndex(), 0) << bomb;
    EXPECT_EQ(dialog.ChosenWidth(), 480);
    EXPECT_EQ(offer->Conversions(), 0) << bomb;
  }
  auto* sound = new ConvertingOffer("image/png", TestDataFile("paste_81x81.png"));
  QApplication::clipboard()->setMimeData(sound);
  dialog.TabControl1->setCurrentIndex(TNewWindow::kClipboardTab);
  EXPECT_EQ(dialog.TabControl1->currentIndex(), TNewWindow::kClipboardTab);
  EXPECT_EQ(dialog.ChosenWidth(), 81);
  EXPECT_EQ(dialog.ChosenHeight(), 81);
  EXPECT_EQ(sound->Conversions(), 0);
}

TEST(TNewWindow, TypedSizeUpTo5000IsTaken) {
  MemorySettingsStore settings;
  TNewWindow dialog(settings);
  dialog.open();
  // 5000 is the top of the pixel field's range, so it is taken whole and stored as tab 0's preset
  // on OK.
  TypeInto(*dialog.EditWidth, QStringLiteral("5000"));
  TypeInto(*dialog.EditHeight, QStringLiteral("4321"));
  dialog.BitBtn1->click();
  EXPECT_EQ(dialog.ChosenWidth(), 5000);
  EXPECT_EQ(dialog.ChosenHeight(), 4321);
  EXPECT_EQ(settings.ReadInteger(kQuilloramaKey, "NewWidth0"), 5000);
}

TEST(TSizeWindow, AnchorsCaptionAndLocalizedLabels) {
  Localize(langEnglish);
  TSizeWindow dialog;
  // The title is built from the file name without its folder, followed by the size as
  // width*height.
  dialog.LoadFrom(QStringLiteral("/tmp/pictures/cat.wpb"), 600, 400);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Resize - cat.wpb 600*400"));
  EXPECT_EQ(dialog.ChosenWidth(), 600);
  EXPECT_EQ(dialog.Anchor(), 4);  // the centre, checked at start
  const char* english[] = {"TopLeft", "Top",        "TopRight", "Left",       "Center",
                           "Right",   "BottomLeft", "Bottom",   "BottomRight"};
  // RadioButton1 to RadioButton9 are found by object name; clicking the i-th makes Anchor return
  // i, so the anchors run from 0 to 8, row by row from the top left.
  for (int i = 0; i < 9; ++i) {
    auto* button = dialog.findChild<QRadioButton*>(QStringLiteral("RadioButton%1").arg(i + 1));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QString::fromLatin1(english[i]));
    button->click();
    EXPECT_EQ(dialog.Anchor(), i);
  }
  EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("LabelWidth"))->text(), "Width");
  EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("LabelHeight"))->text(), "Height");
  // Localize changes the texts of a dialog that already exists, not only those of dialogs built
  // later.
  Localize(langNative);
  EXPECT_EQ(dialog.RadioButtons[0]->text(), QStringLiteral("좌상단"));
  EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("LabelHeight"))->text(), " ↕");
}

TEST(TResoWindow, UnchangedOkLeavesTheCanvas) {
  TResoWindow dialog;
  dialog.open();
  dialog.LoadFrom(QStringLiteral("NONAME"), 600, 400);
  // ChosenSize stays empty while the fields still describe the loaded size, on either page.
  EXPECT_EQ(dialog.ChosenSize(), std::nullopt);
  dialog.PageControl1->setCurrentIndex(1);
  EXPECT_EQ(dialog.ChosenSize(), std::nullopt);

  // A canvas wider than the fields can hold is not resampled by a bare OK.
  dialog.PageControl1->setCurrentIndex(0);
  dialog.LoadFrom(QStringLiteral("NONAME"), 6000, 100);
  // The field shows the capped 5000, yet ChosenSize stays empty because nothing was typed.
  EXPECT_EQ(dialog.EditPixelX->value(), 5000);
  EXPECT_EQ(dialog.ChosenSize(), std::nullopt);
}

TEST(TResoWindow, TypedWidthKeepsTheRatioAndOnePercentStaysAPixel) {
  TResoWindow dialog;
  dialog.open();
  dialog.LoadFrom(QStringLiteral("NONAME"), 600, 400);
  TypeInto(*dialog.EditPixelX, QStringLiteral("300"));
  // Typing into a field marks its axis as the one edited last, which decides the axis that is
  // derived.
  EXPECT_TRUE(dialog.LastAxisX);
  EXPECT_EQ(dialog.EditPixelY->value(), 200);
  EXPECT_EQ(dialog.ChosenSize(), std::make_pair(300, 200));

  // Typing the height derives the width.
  TypeInto(*dialog.EditPixelY, QStringLiteral("100"));
  EXPECT_FALSE(dialog.LastAxisX);
  EXPECT_EQ(dialog.EditPixelX->value(), 150);

  // On a 50 x 50 canvas 1 % would be half a pixel; the derived per-cent value and the chosen size
  // must stay at 1, not fall to 0.
  dialog.LoadFrom(QStringLiteral("NONAME"), 50, 50);
  dialog.PageControl1->setCurrentIndex(1);
  TypeInto(*dialog.EditPerX, QStringLiteral("1"));
  EXPECT_EQ(dialog.EditPerY->value(), 1);
  EXPECT_EQ(dialog.ChosenSize(), std::make_pair(1, 1));
}

TEST(CanvasDialogs, LanguageSwitchShowsEveryTableTextExactly) {
  MemorySettingsStore settings;
  TNewWindow newWindow(settings);
  TSizeWindow sizeWindow;
  TResoWindow resoWindow;
  QDialog* dialogs[] = {&newWindow, &sizeWindow, &resoWindow};
  // English, then the native language, then English again, so switching back must restore every
  // text, not only show it the first time.
  for (TUiLanguage language : {langEnglish, langNative, langEnglish}) {
    Localize(language);
    int rows = 0;
    for (const WindowTextEntry& row : WindowTextTable()) {
      for (QDialog* dialog : dialogs) {
        // A table row applies to the dialog whose objectName equals the row's window; a row
        // without a component is the dialog's title.
        if (dialog->objectName() != QLatin1String(row.window)) continue;
        const QString expected =
            QString::fromUtf8(language == langNative ? row.native : row.english);
        if (!row.component) {
          EXPECT_EQ(dialog->windowTitle(), expected) << row.window;
        } else if (const char* hash = std::strchr(row.component, '#')) {
          // A tab by its number.
          const QString bar = QString::fromLatin1(row.component, hash - row.component);
          // The part before # names the bar and the number after it is the tab index, read with
          // atoi.
          const int index = std::atoi(hash + 1);
          // The name is looked up first as a QTabBar and, failing that, as the pages of a
          // QTabWidget.
          if (auto* tabs = dialog->findChild<QTabBar*>(bar)) {
            EXPECT_EQ(tabs->tabText(index), expected) << row.component;
          } else {
            auto* pages = dialog->findChild<QTabWidget*>(bar);
            ASSERT_NE(pages, nullptr) << row.component;
            EXPECT_EQ(pages->tabText(index), expected) << row.component;
          }
        } else {
          QWidget* control = dialog->findChild<QWidget*>(QLatin1String(row.component));
          ASSERT_NE(control, nullptr) << row.window << " " << row.component;
          // Other controls are compared through their text property, so the table can list any
          // widget class that has one.
          EXPECT_EQ(control->property("text").toString(), expected)
              << row.window << " " << row.component;
        }
        // The count guards against rows that silently stop matching a dialog by name, which would
        // otherwise pass.
        ++rows;
      }
    }
    // Each with its OK and Cancel, the new-canvas dialog's clipboard tab and
    // the resolution dialog's pixel page.
    EXPECT_EQ(rows, 3 + 6 + 11 + 2 * 3 + 2);
  }
  // Leaves the native language set for the tests that follow.
  Localize(langNative);
}

TEST(TFormEventMul, ScaleFromTheChoices) {
  TFormEventMul dialog;
  dialog.open();
  // GroupBox1 is enabled only while RadioScaled is chosen. Scale is 1 otherwise, 2 for the list's
  // untouched choice, 0.5 for its first entry and 5 for its fifth.
  EXPECT_FALSE(dialog.GroupBox1->isEnabled());
  EXPECT_EQ(dialog.Scale(), 1.0);  // untouched
  dialog.RadioScaled->click();
  EXPECT_TRUE(dialog.GroupBox1->isEnabled());
  EXPECT_EQ(dialog.Scale(), 2.0);  // the list untouched
  dialog.ComboBox1->setCurrentIndex(0);
  EXPECT_EQ(dialog.Scale(), 0.5);
  dialog.ComboBox1->setCurrentIndex(4);
  EXPECT_EQ(dialog.Scale(), 5.0);
  dialog.RadioRecorded->click();
  EXPECT_EQ(dialog.Scale(), 1.0);
  EXPECT_FALSE(dialog.GroupBox1->isEnabled());
}

TEST(CanvasOperations, RecordExactlyWhatTheyApply) {
  TPaper paper;
  TEventPacket stream0;
  // StartNewCanvas names the paper NONAME and records a six-byte entry, which is compared byte for
  // byte.
  ASSERT_TRUE(StartNewCanvas(paper, stream0, 300, 200));
  EXPECT_EQ(paper.FileName, "NONAME");
  const std::vector<uint8_t> newPaper(stream0.Buffer.Memory(),
                                      stream0.Buffer.Memory() + stream0.Buffer.DataSize());
  EXPECT_EQ(newPaper, (std::vector<uint8_t>{0x00, 0x02, 0x2C, 0x01, 0xC8, 0x00}));

  // An undo step is pushed first, so the test can show that the resize clears it.
  paper.Layers->PushUndoFull(0);
  ASSERT_TRUE(paper.Layers->CanUndo(0));
  ASSERT_TRUE(ApplyCanvasResize(paper, stream0, false, 400, 250, 8));
  EXPECT_EQ(paper.Width(), 400);
  EXPECT_EQ(paper.Height(), 250);
  EXPECT_FALSE(paper.Layers->CanUndo(0));
  // The resize entry starts right after the six bytes of the new-canvas entry.
  const std::vector<uint8_t> resize(stream0.Buffer.Memory() + 6,
                                    stream0.Buffer.Memory() + stream0.Buffer.DataSize());
  EXPECT_EQ(resize, (std::vector<uint8_t>{0x02, 0x02, 0x90, 0x01, 0xFA, 0x00, 8, 0x06, 0x02}));

  // Refused: nothing recorded, nothing changed.
  const int32_t size = stream0.Buffer.DataSize();
  // Each refusal below must leave both the stream's length and the width as they were: a replayed
  // call, a width of 7000, a non-zero Network, and a stroke in progress.
  EXPECT_FALSE(ApplyCanvasResize(paper, stream0, true, 100, 100, 4));  // replaying
  EXPECT_FALSE(ApplyCanvasResize(paper, stream0, false, 7000, 100, 4));
  paper.Network = 1;
  EXPECT_FALSE(ApplyResample(paper, stream0, false, 10, 10));
  paper.Network = 0;
  stream0.InStroke = true;
  EXPECT_FALSE(ApplyResample(paper, stream0, false, 10, 10));
  stream0.InStroke = false;
  EXPECT_EQ(stream0.Buffer.DataSize(), size);
  EXPECT_EQ(paper.Width(), 400);

  // A resample to 1 x 1 is accepted and adds 6 + 2 bytes to the stream.
  ASSERT_TRUE(ApplyResample(paper, stream0, false, 1, 1));
  EXPECT_EQ(paper.Width(), 1);
  EXPECT_EQ(stream0.Buffer.DataSize(), size + 6 + 2);
}

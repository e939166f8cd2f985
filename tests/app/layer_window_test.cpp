// The layer window through its real widgets: the rows it shows, what each
// column and command records (byte for byte) and does, in a local document
// and in a room, and that every change replays from the exported event file
// to the same layers.
#include "app/windows/layer_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include "app/core/localization.h"
#include "app/windows/window_texts.h"
#include "app/windows/paint_box.h"
#include "engine/event_codes.h"
#include "engine/event_file.h"
#include "engine/event_replay.h"
#include "engine/layer_stack.h"
#include "engine/stroke.h"
#include "platform/key_state.h"
#include "support/program_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes From(const TEventPacket& e, int32_t start) {
  const uint8_t* m = e.Buffer.Memory();
  return Bytes(m + start, m + e.Buffer.DataSize());
}

TPixel Blended(TPixel base, TPixel toward, uint8_t alpha) {
  TPX t(1, 1);
  t.Fill(base);
  t.FillRectBlend(0, 0, 1, 1, toward, alpha);
  return t.GetPixel(0, 0) & 0xFFFFFF;
}

class LayerWindowTest : public ::testing::Test {
 protected:
  // A document of `layers` layers, the top one current, in a window whose
  // list is `listHeight` high.
  TDrawWindow& Document(int layers, int listHeight = 150, int w = 64, int h = 48) {
    TDrawWindow& d = f.NewDocument(w, h);
    for (int i = 1; i < layers; ++i) d.Paper().Layers->AddLayer(0);
    d.Paper().RecompositeAll();
    SetListHeight(listHeight);
    f.program.FollowActive(&d.State());
    return d;
  }
  void SetListHeight(int v) {
    win.resize(TLayerWindow::kWindowWidth, win.height() - win.ListHeight() + v);
    ASSERT_EQ(win.ListHeight(), v);
  }
  TLayerMng& Layers() { return *f.host.active->Paper().Layers; }
  TEventPacket& Stream(int i) { return f.host.active->State().Packets[static_cast<size_t>(i)]; }
  int32_t Mark(int i = 0) { return Stream(i).Buffer.DataSize(); }

  void Press(QPoint p, Qt::KeyboardModifiers mods = {}) {
    QTest::mousePress(win.List(), Qt::LeftButton, mods, p);
  }
  void Move(QPoint p, Qt::MouseButtons buttons = Qt::LeftButton) {
    QMouseEvent e(QEvent::MouseMove, QPointF(p), QPointF(win.List()->mapToGlobal(p)), Qt::NoButton,
                  buttons, Qt::NoModifier);
    QApplication::sendEvent(win.List(), &e);
  }
  void Release(QPoint p) { QTest::mouseRelease(win.List(), Qt::LeftButton, {}, p); }
  void Click(QPoint p, Qt::KeyboardModifiers mods = {}) {
    Press(p, mods);
    Release(p);
  }
  TPixel Shown(int x, int y) { return win.List()->ShownPixel(x, y) & 0xFFFFFF; }
  // A menu item as the user runs it: its menu opens (and sets the enabling),
  // then the item is chosen.
  void Run(const char* item) {
    for (const char* m : {"LayerItem", "EditItem", "FilterItem"}) emit win.Menu(m)->aboutToShow();
    win.Item(item)->trigger();
  }

  ProgramFixture f;
  TLayerWindow win{f.program, f.host.Frame()};
};

TEST(LayerWindowRules, HitTestAndOpacityTables) {
  struct Hit {
    int y, scroll, layer, rowY;
  } hits[] = {{-1, 0, -1, 0},  {0, 0, 2, 0},    {49, 0, 2, 49}, {50, 0, 1, 0},
              {149, 0, 0, 49}, {150, 0, -1, 0}, {0, 25, 2, 25}, {125, 25, -1, 0}};
  for (const Hit& h : hits) {
    int rowY = -7;
    EXPECT_EQ(TLayerWindow::HitTestRow(h.y, 3, h.scroll, rowY), h.layer) << h.y << " " << h.scroll;
    if (h.layer >= 0) {
      EXPECT_EQ(rowY, h.rowY) << h.y;
    }
  }
  const std::pair<int, int> knob[] = {{100, 0},   {116, 0},   {141, 127},
                                      {164, 244}, {165, 255}, {200, 255}};
  for (auto [x, o] : knob) EXPECT_EQ(KnobOpacityAt(x), o) << x;
}

TEST_F(LayerWindowTest, RowsShowTemplateCurrentTintIconsAndFixedWidth) {
  TDrawWindow& d = Document(3);
  EXPECT_EQ(win.width(), 210);
  win.resize(300, win.height());
  EXPECT_EQ(win.width(), 210);
  // Layer 2 (current, top row) is tinted blue; layer 1 is the plain grey.
  EXPECT_EQ(Shown(53, 55), 0xD8D8D8u);
  EXPECT_EQ(Shown(53, 5), Blended(0xFFD8D8D8, 0xFF0000FF, 64));
  // The row outline and the list background below the rows.
  EXPECT_EQ(Shown(53, 50), 0u);
  Layers().SetOpacity(1, 0);
  win.RedrawList();
  // The knob of layer 1 at opacity 0 sits at x 114, 11 below the row's top.
  EXPECT_EQ(Shown(115, 62), 0xFF0000u);
  Layers().SetOpacity(1, 255);
  win.RedrawList();
  EXPECT_EQ(Shown(165, 62), 0xFF0000u);
  EXPECT_NE(Shown(115, 62), 0xFF0000u);
  // The thumbnail's frame around its centre (81, top + 25).
  const TPX* thumb = Layers().GetThumbnail(1);
  EXPECT_EQ(Shown(81 - thumb->Width() / 2, 75 - thumb->Height() / 2), 0x606060u);
  (void)d;
}

TEST_F(LayerWindowTest, ColumnsRecordTheirPacketsInALocalDocument) {
  Document(3);
  // Visibility of layer 1 (middle row).
  int32_t m = Mark();
  Click({10, 60});
  EXPECT_EQ(From(Stream(0), m), (Bytes{0x12, 0x01, 0x01, 0x00}));
  EXPECT_EQ(Layers().GetVisible(1), 0);
  // Ctrl with the visibility column: solo.
  m = Mark();
  Click({10, 60}, Qt::ControlModifier);
  EXPECT_EQ(From(Stream(0), m), (Bytes{0x15, 0x01, 0x01}));
  // Mode 0 -> 1; a mode-3 layer records nothing and stays.
  m = Mark();
  Click({30, 110});
  EXPECT_EQ(From(Stream(0), m), (Bytes{0x14, 0x01, 0x00, 0x01}));
  EXPECT_EQ(Layers().GetMode(0), 1);
  Layers().SetMode(0, 3);
  win.RedrawList();
  m = Mark();
  Click({30, 110});
  EXPECT_EQ(Mark(), m);
  EXPECT_EQ(Layers().GetMode(0), 3);
  // The knob pressed and released without moving.
  Layers().SetOpacity(2, 200);
  m = Mark();
  Click({140, 10});
  EXPECT_EQ(From(Stream(0), m), (Bytes{0x13, 0x01, 0x02, 200}));
  // Selecting another row.
  m = Mark();
  Click({100, 60});
  EXPECT_EQ(From(Stream(0), m), (Bytes{0x11, 0x01, 0x01}));
  EXPECT_EQ(Layers().CurrentLayer(), 1);
}

TEST_F(LayerWindowTest, KnobDragMovesTheOpacityAndRecordsTheDraggedLayersOwnAtRelease) {
  Document(3);
  const int32_t m = Mark();
  Press({140, 10});
  Move({164, 10});
  EXPECT_EQ(Layers().GetOpacity(2), 244);
  EXPECT_EQ(Mark(), m) << "nothing is recorded during the drag";
  // The current layer changes under the drag (a replayed selection).
  Layers().SelectLayer(0);
  Move({120, 10});
  Release({120, 10});
  const uint8_t o = Layers().GetOpacity(2);
  EXPECT_EQ(From(Stream(0), m), (Bytes{0x13, 0x01, 0x02, o}));
}

TEST_F(LayerWindowTest, ADragThatLosesItsReleaseEndsInItsOwnDocument) {
  TDrawWindow& a = Document(3);
  // Opacity: hiding the window ends it as a release would.
  win.show();
  int32_t m = Mark();
  Press({140, 10});
  Move({130, 10});
  win.hide();
  EXPECT_FALSE(win.OpacityDrag);
  EXPECT_EQ(From(Stream(0), m), (Bytes{0x13, 0x01, 0x02, KnobOpacityAt(130)}));
  // A reorder drag is dropped when another document comes to the front.
  win.show();
  m = Mark();
  Press({60, 10});
  EXPECT_TRUE(win.ReorderDrag);
  TDrawWindow& b = f.NewDocument(32, 32);
  f.program.FollowActive(&b.State());
  EXPECT_FALSE(win.ReorderDrag);
  const int32_t mb = b.State().Packets[0].Buffer.DataSize();
  Release({60, 120});
  EXPECT_EQ(a.State().Packets[0].Buffer.DataSize(), m);
  EXPECT_EQ(b.State().Packets[0].Buffer.DataSize(), mb);
  // An opacity drag in A, then B in front: recorded in A, not in B.
  f.host.active = &a;
  f.program.FollowActive(&a.State());
  m = a.State().Packets[0].Buffer.DataSize();
  Press({140, 10});
  Move({150, 10});
  f.host.active = &b;
  f.program.FollowActive(&b.State());
  EXPECT_EQ(From(a.State().Packets[0], m), (Bytes{0x13, 0x01, 0x02, KnobOpacityAt(150)}));
  EXPECT_EQ(b.State().Packets[0].Buffer.DataSize(), mb);
}

TEST_F(LayerWindowTest, ReorderDragOpensTheGapAndMovesAtRelease) {
  Document(3);
  const int32_t m = Mark();
  Press({60, 10});
  ASSERT_TRUE(win.ReorderDrag);
  EXPECT_TRUE(win.Timer1.isActive());
  Move({60, 120});
  // Every row moved up 20: layer 0's top outline at 80, the gap below it.
  EXPECT_EQ(Shown(53, 80), 0u);
  EXPECT_EQ(Shown(53, 148), TLayerWindow::kListColor & 0xFFFFFF);
  // The floating row at (DragX - 87, DragY - 25), tinted red.
  const TPixel floating = Shown(100, 96);
  EXPECT_GT(floating >> 16, floating & 0xFF);
  Release({60, 120});
  EXPECT_FALSE(win.Timer1.isActive());
  EXPECT_EQ(From(Stream(0), m), (Bytes{0x04, 0x01, 0x02, 0x00}));
  EXPECT_EQ(Layers().CurrentLayer(), 0);
  // A release on the row itself or outside the rows records nothing, and
  // takes the floating row off.
  win.RedrawList();
  const TPixel plain = Shown(100, 96);
  for (QPoint end : {QPoint(60, 130), QPoint(60, 400)}) {
    const int32_t m2 = Mark();
    Press({60, 110});
    Move({60, 10});
    Move(end);
    Release(end);
    EXPECT_EQ(Mark(), m2);
    EXPECT_EQ(Shown(100, 96), plain);
  }
}

TEST_F(LayerWindowTest, AutoScrollAndTheScrollBarsEnabling) {
  Document(4, 100);
  EXPECT_TRUE(win.ScrollBar()->isEnabled());
  EXPECT_EQ(win.ScrollBar()->maximum(), 100);
  EXPECT_EQ(win.ScrollBar()->pageStep(), 100);
  // A click in the trough pages by half a row, whatever the thumb's size.
  win.ScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(win.ScrollBar()->value(), 25);
  win.ScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
  EXPECT_EQ(win.ScrollBar()->value(), 0);
  win.ScrollBar()->setValue(50);
  Layers().SelectLayer(1);
  Press({60, 60});  // layer 1's row at list y 50..99
  ASSERT_TRUE(win.ReorderDrag);
  Move({60, 150});
  QTest::qWait(250);
  EXPECT_GE(win.ScrollBar()->value(), 60);
  Release({60, 500});
  // Two layers in a list of 150 disable it at position 0.
  TDrawWindow& small = f.NewDocument(10, 10);
  Layers().AddLayer(0);
  SetListHeight(150);
  f.program.FollowActive(&small.State());
  EXPECT_FALSE(win.ScrollBar()->isEnabled());
  EXPECT_EQ(win.ScrollBar()->value(), 0);
}

TEST_F(LayerWindowTest, MenuEnablingFollowsTheDocument) {
  EXPECT_EQ(LayerMenuEnablingFor(nullptr), LayerMenuEnabling{});
  TDrawWindow& one = Document(1);
  LayerMenuEnabling e = LayerMenuEnablingFor(&one.State());
  EXPECT_TRUE(e.NewLayer);
  EXPECT_FALSE(e.Delete);
  EXPECT_FALSE(e.Combine);
  EXPECT_FALSE(e.CombineLower);
  EXPECT_TRUE(e.Filters);
  TDrawWindow& full = Document(24);
  e = LayerMenuEnablingFor(&full.State());
  EXPECT_FALSE(e.NewLayer);
  EXPECT_FALSE(e.Copy);
  EXPECT_TRUE(e.Delete);
  EXPECT_TRUE(e.Combine);
  EXPECT_TRUE(e.CombineLower);
  // The items themselves, as the menu sets them when it opens.
  emit win.Menu("LayerItem")->aboutToShow();
  EXPECT_FALSE(win.Item("MultiItem")->isEnabled());
  EXPECT_TRUE(win.Item("DeleteItem")->isEnabled());
  // A replaying document offers nothing, and a command run anyway does
  // nothing: it tests its rule again.
  full.State().Replaying = true;
  EXPECT_EQ(LayerMenuEnablingFor(&full.State()), LayerMenuEnabling{});
  const int32_t m = Mark();
  f.prompts.Answers = {true};
  win.DeleteLayer();
  win.ApplyFilter(TLayerWindow::Filter::Mirror);
  EXPECT_EQ(Mark(), m);
  EXPECT_EQ(Layers().LayerCount(), 24);
}

TEST_F(LayerWindowTest, CommandsAskRecordAndAct) {
  Document(3);
  // Delete answered No does nothing; Yes records and deletes.
  int32_t m = Mark();
  f.prompts.Answers = {false};
  Run("DeleteItem");
  EXPECT_EQ(Mark(), m);
  EXPECT_EQ(Layers().LayerCount(), 3);
  f.prompts.Answers = {true};
  Run("DeleteItem");
  EXPECT_EQ(From(Stream(0), m), (Bytes{0x01, 0x01, 0x02}));
  EXPECT_EQ(Layers().LayerCount(), 2);
  EXPECT_EQ(f.prompts.Questions.back(), LocalizedTexts().TxtNoUndoAfter);
  // New layers of the three modes.
  m = Mark();
  Run("AddItem");
  EXPECT_EQ(From(Stream(0), m), (Bytes{0x00, 0x01, 0x01}));
  EXPECT_EQ(Layers().GetMode(Layers().CurrentLayer()), 1);
  // Combine: its packet, then the undo clearing, every ring empty.
  Layers().SetMode(2, 0);
  Layers().PushUndoFull(0);
  m = Mark();
  f.prompts.Answers = {true};
  Run("CombineItem");
  EXPECT_EQ(From(Stream(0), m), (Bytes{0x02, 0x01, 0x06, 0x02}));
  EXPECT_EQ(Layers().UndoMemorySize(), 0);
  for (int i = 0; i <= Layers().LastIndex(); ++i) EXPECT_FALSE(Layers().CanUndo(i));
  // Copy and combine down.
  m = Mark();
  Run("CopyItem");
  const uint8_t c = static_cast<uint8_t>(Layers().CurrentLayer());
  EXPECT_EQ(From(Stream(0), m), (Bytes{0x03, 0x01, static_cast<uint8_t>(c - 1)}));
  m = Mark();
  f.prompts.Answers = {true};
  Run("CombLowerItem");
  EXPECT_EQ(From(Stream(0), m), (Bytes{0x05, 0x01, c, 0x06, 0x02}));
}

TEST_F(LayerWindowTest, ARefusedCombineWarnsAndKeepsItsPackets) {
  Localize(langEnglish);
  Document(2);
  Layers().SetMode(0, 3);
  Layers().SetMode(1, 3);
  Layers().PushUndoFull(1);
  const int32_t m = Mark();
  f.prompts.Answers = {true};
  Run("CombineItem");
  ASSERT_EQ(f.prompts.Warnings.size(), 1u);
  // A warning titled as warnings are, not an error under the program's name.
  const MessageBoxSpec& box = f.prompts.Boxes.back();
  EXPECT_EQ(box.text, LocalizedTexts().TxtCombineRefused);
  EXPECT_EQ(box.caption, LocalizedTexts().TxtWarningCaption);
  EXPECT_EQ(box.icon, MessageIcon::Warning);
  EXPECT_EQ(box.buttons, MessageButtons::Ok);
  Localize(langNative);
  EXPECT_EQ(LocalizedTexts().TxtCombineRefused,
            QString::fromUtf8("다른 레이어와는 합칠수 없어요."));
  EXPECT_EQ(LocalizedTexts().TxtWarningCaption, QString::fromUtf8("경고"));
  EXPECT_EQ(From(Stream(0), m), (Bytes{0x02, 0x01, 0x06, 0x02}));
  EXPECT_EQ(Layers().LayerCount(), 2);
  EXPECT_FALSE(Layers().CanUndo(1));
}

TEST_F(LayerWindowTest, FiltersTakeTheirSnapshotFirstAndUndoRestores) {
  TDrawWindow& d = Document(1, 150, 8, 6);
  Layers().FillRect(0, 0, 0, 4, 6, 0x00FF0000);
  const TPixel before = Layers().GetLayerImage(0)->GetPixel(0, 0);
  struct Case {
    const char* item;
    uint8_t code;
    bool packetAfter;
  } cases[] = {{"UpsideDownItem", 0x20, false},
               {"MirrorItem", 0x21, false},
               {"NegaposiItem", 0x23, false},
               {"Rot180Item", 0x22, true}};
  for (const Case& k : cases) {
    const int32_t m = Mark();
    Run(k.item);
    EXPECT_EQ(From(Stream(0), m), (Bytes{k.code, 0x01, 0x00})) << k.item;
    EXPECT_TRUE(Layers().CanUndo(0)) << k.item;
    int32_t x, y, w, h;
    Layers().Undo(0, x, y, w, h);
    EXPECT_EQ(Layers().GetLayerImage(0)->GetPixel(0, 0), before) << k.item;
  }
  (void)d;
}

// A room of two members with two layers each; this copy is member 1.
class LayerWindowRoomTest : public LayerWindowTest {
 protected:
  void SetUp() override {
    TDrawWindow& d = Document(4, 200);
    d.Paper().SetNetwork(1);
    d.Paper().SetOwnIndex(1);
    d.Paper().SetMembers(2);
    Layers().SelectLayer(3);
    win.RedrawList();
  }
};

TEST_F(LayerWindowRoomTest, AMemberActsOnlyAsTheRoomAllows) {
  EXPECT_EQ(RoomLayersPerMember(f.host.active->Paper()), 2);
  EXPECT_TRUE(IsOtherMembersLayer(f.host.active->Paper(), 1));
  EXPECT_FALSE(IsOtherMembersLayer(f.host.active->Paper(), 2));
  // Rows 0 and 1 (list y 100..199) are darkened; own rows are not.
  EXPECT_EQ(Shown(53, 155), Blended(0xFFD8D8D8, 0xFF000000, 96));
  EXPECT_EQ(Shown(53, 105), Blended(0xFFD8D8D8, 0xFF000000, 96));
  EXPECT_EQ(Shown(53, 55), 0xD8D8D8u);
  // Another member's row selects nothing; an own row records in the own
  // stream.
  const int32_t m0 = Mark(0), m1 = Mark(1);
  Click({100, 160});
  EXPECT_EQ(Layers().CurrentLayer(), 3);
  Click({100, 60});
  EXPECT_EQ(Layers().CurrentLayer(), 2);
  EXPECT_EQ(From(Stream(1), m1), (Bytes{0x11, 0x01, 0x02}));
  // Ctrl with visibility changes nothing; the current row cannot be dragged.
  const int32_t m1b = Mark(1);
  Click({10, 60}, Qt::ControlModifier);
  Press({60, 60});
  EXPECT_FALSE(win.ReorderDrag);
  Release({60, 160});
  EXPECT_EQ(Mark(1), m1b);
  EXPECT_EQ(Mark(0), m0);
  // Layer and edit menus off, filters on.
  const LayerMenuEnabling e = LayerMenuEnablingFor(&f.host.active->State());
  EXPECT_FALSE(e.NewLayer || e.Delete || e.Combine || e.Copy || e.CombineLower);
  EXPECT_TRUE(e.Filters);
  Run("MirrorItem");
  EXPECT_EQ(From(Stream(1), m1b), (Bytes{0x21, 0x01, 0x02}));
  // Visibility and mode act on any row, recorded in the own stream that
  // every copy replays.
  const int32_t m1c = Mark(1);
  Click({10, 160});
  Click({30, 160});
  EXPECT_EQ(From(Stream(1), m1c), (Bytes{0x12, 0x01, 0x00, 0x00, 0x14, 0x01, 0x00, 0x01}));
  EXPECT_EQ(Mark(0), m0);
}

TEST_F(LayerWindowTest, TheListClearsWhenItsDocumentGoesAndSpeaksBothLanguages) {
  Document(2);
  EXPECT_EQ(Shown(53, 55), 0xD8D8D8u);
  f.host.active = nullptr;
  f.host.windows.clear();
  f.owned.clear();
  QTest::qWait(5);
  EXPECT_EQ(Shown(53, 55), TLayerWindow::kListColor & 0xFFFFFF);
  EXPECT_FALSE(win.ScrollBar()->isEnabled());
  Localize(langEnglish);
  EXPECT_EQ(win.Menu("LayerItem")->title(), "Layer");
  EXPECT_EQ(win.Item("CombLowerItem")->text(), "Combine to lower layer");
  Localize(langNative);
  EXPECT_EQ(win.Menu("FilterItem")->title(), QString::fromUtf8("필터"));
}

// Long work holds a document (its layers change on another thread): the
// list does not read it when it becomes the active one meanwhile, and shows
// it once the work tells that it changed.
TEST_F(LayerWindowTest, AHeldDocumentIsNotReadUntilItsWorkEnds) {
  TDrawWindow& d = Document(2);
  EXPECT_EQ(Shown(53, 55), 0xD8D8D8u);
  f.program.FollowActive(nullptr);
  d.State().Busy = true;
  f.program.FollowActive(&d.State());
  EXPECT_EQ(Shown(53, 55), TLayerWindow::kListColor & 0xFFFFFF);
  d.State().Busy = false;
  f.program.NotifyDocumentChanged(&d.State());
  EXPECT_EQ(Shown(53, 55), 0xD8D8D8u);
}

TEST_F(LayerWindowTest, TheTicksMemoryFiguresAppearInTheWindow) {
  Document(1);
  win.ShowMemory("Layer/ used memory 12KB", "Layer: 3[KB] / Undo: 0[KB]");
  EXPECT_EQ(win.windowTitle(), "Layer/ used memory 12KB");
  EXPECT_EQ(win.StatusBar()->currentMessage(), "Layer: 3[KB] / Undo: 0[KB]");
  // The document closed: none of its figures stay.
  const QString caption = win.windowTitle();
  f.host.active = nullptr;
  f.host.windows.clear();
  f.owned.clear();
  QTest::qWait(5);
  EXPECT_EQ(win.StatusBar()->currentMessage(), QString());
  EXPECT_FALSE(win.windowTitle().contains("12KB")) << win.windowTitle().toStdString();
}

// Every command through the window, exported as an event file and replayed
// into a new document, gives the same layers.
TEST_F(LayerWindowTest, RecordedCommandsReplayFromTheEventFileToTheSameLayers) {
  TDrawWindow& d = Document(1, 150, 40, 30);
  // Paint something with recorded rectangles so the filters and merges
  // move real pixels.
  auto paint = [&](int layer, int x, TPixel c) {
    Stream(0).AddFillRect(static_cast<uint8_t>(layer), x, 4, 12, 9, uint8_t(c >> 16),
                          uint8_t(c >> 8), uint8_t(c));
    Layers().PushUndoRect(layer, x, 4, 12, 9);
    Layers().FillRect(layer, x, 4, 12, 9, c);
  };
  paint(0, 3, 0x00C03020);
  Run("MultiItem");
  paint(1, 14, 0x002080C0);
  Run("SubItem");
  paint(2, 20, 0x00404040);
  Click({10, 10});    // hide layer 2
  Click({30, 60});    // layer 1's mode
  Click({30, 60});    // and back to... subtract
  Click({100, 110});  // select layer 0
  Press({140, 110});  // opacity of layer 0
  Move({150, 110});
  Release({150, 110});
  Run("MirrorItem");
  Run("Rot180Item");
  Run("UpsideDownItem");
  Run("NegaposiItem");
  Run("CopyItem");
  Press({60, 100});  // drag the copy to the top
  Move({60, 5});
  Release({60, 5});
  Click({10, 10}, Qt::ControlModifier);  // solo
  Click({10, 10}, Qt::ControlModifier);
  f.prompts.Answers = {true};
  Run("CombLowerItem");
  Click({10, 10});
  f.prompts.Answers = {true, true};
  Run("CombineItem");
  Run("AddItem");
  Run("DeleteItem");

  QTemporaryDir dir;
  const std::string file = dir.filePath("layers.wpe").toStdString();
  Stream(0).AddEndMark();
  ASSERT_TRUE(SaveToFile(Stream(0), file));
  TEventPacket loaded;
  ASSERT_TRUE(LoadFromFile(loaded, file));
  TPaper replay;
  TStroke brush;
  bool refresh = false;
  uint16_t code = 0;
  for (int i = 0; i < 100000 && PlayEvent(replay, loaded, brush, nullptr, refresh, code); ++i) {
  }
  ASSERT_TRUE(replay.IsInitialized());
  const TLayerMng& a = *d.Paper().Layers;
  const TLayerMng& b = *replay.Layers;
  ASSERT_EQ(a.LayerCount(), b.LayerCount());
  EXPECT_EQ(a.CurrentLayer(), b.CurrentLayer());
  for (int i = 0; i < a.LayerCount(); ++i) {
    EXPECT_EQ(a.GetMode(i), b.GetMode(i)) << i;
    EXPECT_EQ(a.GetOpacity(i), b.GetOpacity(i)) << i;
    EXPECT_EQ(a.GetVisible(i), b.GetVisible(i)) << i;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x)
        ASSERT_EQ(const_cast<TLayerMng&>(a).GetLayerImage(i)->GetPixel(x, y),
                  const_cast<TLayerMng&>(b).GetLayerImage(i)->GetPixel(x, y))
            << i << " " << x << "," << y;
  }
  replay.RecompositeAll();
  d.Paper().RecompositeAll();
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      ASSERT_EQ(d.Paper().Composite.GetPixel(x, y), replay.Composite.GetPixel(x, y));
}

// The layer window needs no drawing window: with a program state and a
// document alone, every click and command records its event in the
// document's stream and applies it, the program hears of each change, and
// the stream replays to the same layers.
TEST(LayerWindowAlone, EditsADocumentWithoutAnyDrawingWindow) {
  ProgramFixture f;
  Document doc;
  ASSERT_TRUE(doc.StartNew(40, 30));
  doc.Attach(&f.program, nullptr);
  f.host.document = &doc;
  TLayerWindow win{f.program, f.host.Frame()};
  win.resize(TLayerWindow::kWindowWidth, win.height() - win.ListHeight() + 150);
  f.program.FollowActive(&doc);
  int changes = 0;
  QObject::connect(&f.program, &ProgramState::DocumentChanged, &win, [&](Document* d) {
    EXPECT_EQ(d, &doc);
    ++changes;
  });
  auto run = [&win](const char* item) {
    for (const char* m : {"LayerItem", "EditItem", "FilterItem"}) emit win.Menu(m)->aboutToShow();
    win.Item(item)->trigger();
  };
  auto click = [&win](QPoint p, Qt::KeyboardModifiers mods = {}) {
    QTest::mouseClick(win.List(), Qt::LeftButton, mods, p);
  };
  TLayerMng& layers = *doc.Paper.Layers;
  TEventPacket& stream = doc.Packets[0];
  int32_t m = stream.Buffer.DataSize();
  run("AddItem");  // a second layer, in add mode, on top
  EXPECT_EQ(From(stream, m), (Bytes{0x00, 0x01, 0x01}));
  ASSERT_EQ(layers.LayerCount(), 2);
  EXPECT_EQ(layers.GetMode(1), 1);
  struct Step {
    QPoint at;
    Qt::KeyboardModifiers mods;
    Bytes recorded;
  } steps[] = {
      {{10, 60}, {}, {0x12, 0x01, 0x00, 0x00}},                    // layer 0 hidden
      {{10, 60}, Qt::ControlModifier, {0x15, 0x01, 0x00}},         // layer 0 solo
      {{30, 10}, {}, {0x14, 0x01, 0x01, 0x02}},                    // layer 1: add -> subtract
      {{100, 60}, {}, {0x11, 0x01, 0x00}},                         // layer 0 current
  };
  for (const Step& s : steps) {
    m = stream.Buffer.DataSize();
    const int before = changes;
    click(s.at, s.mods);
    EXPECT_EQ(From(stream, m), s.recorded);
    EXPECT_EQ(changes, before + 1) << "one change notice per edit";
  }
  EXPECT_EQ(layers.GetMode(1), 2);
  EXPECT_EQ(layers.CurrentLayer(), 0);
  run("UpsideDownItem");
  run("CopyItem");
  EXPECT_EQ(layers.LayerCount(), 3);
  EXPECT_TRUE(doc.Changed());

  // The stream replays to the layers the window made.
  TEventPacket copy;
  copy.Buffer.WriteBuffer(stream.Buffer.Memory(), stream.Buffer.DataSize());
  copy.AddEndMark();
  copy.Buffer.SetReadPos(0);
  TPaper replay;
  TStroke brush;
  bool refresh = false;
  uint16_t code = 0;
  while (PlayEvent(replay, copy, brush, nullptr, refresh, code)) {
  }
  ASSERT_TRUE(replay.IsInitialized());
  ASSERT_EQ(replay.Layers->LayerCount(), layers.LayerCount());
  EXPECT_EQ(replay.Layers->CurrentLayer(), layers.CurrentLayer());
  for (int i = 0; i < layers.LayerCount(); ++i) {
    EXPECT_EQ(replay.Layers->GetMode(i), layers.GetMode(i)) << i;
    EXPECT_EQ(replay.Layers->GetVisible(i), layers.GetVisible(i)) << i;
    EXPECT_EQ(replay.Layers->GetOpacity(i), layers.GetOpacity(i)) << i;
  }
}

}  // namespace

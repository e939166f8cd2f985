// The Edit menu's commands through the real menus of a main window: what the
// layers, the event stream, its replay and the window show afterwards.
#include "app/windows/edit_commands.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "app/windows/draw_window.h"
#include "app/windows/long_work.h"
#include "app/core/localization.h"
#include "app/main_window.h"
#include "app/core/prompts.h"
#include "engine/block.h"
#include "engine/event_replay.h"
#include "engine/layer_stack.h"
#include "engine/paper.h"
#include "engine/stroke.h"
#include "platform/screen_metrics.h"
#include "platform/settings.h"
#include "support/converting_offer.h"
#include "support/test_main_window.h"

#if defined(__SANITIZE_ADDRESS__)
// Any single allocation beyond this ends the test program with a report: a
// clipboard picture's few hostile bytes must never be decoded into what they
// declare.
extern "C" const char* __asan_default_options() {
  return "max_allocation_size_mb=512";
}
#endif

namespace {

using Grid = std::vector<std::vector<TPixel>>;  // [y][x], colour bytes only

Grid LayerPixels(TPaper& paper, int layer) {
  Grid g(static_cast<size_t>(paper.Height()),
         std::vector<TPixel>(static_cast<size_t>(paper.Width())));
  const TBlockImage& image = *paper.Layers->GetLayerImage(layer);
  for (int y = 0; y < paper.Height(); ++y)
    for (int x = 0; x < paper.Width(); ++x) g[y][x] = image.GetPixel(x, y) & 0xFFFFFFu;
  return g;
}

// The picture coded as the clipboard codes a plain image itself.
QByteArray Coded(const QImage& picture, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(picture.save(&buffer, format));
  return bytes;
}

QByteArray StreamBytes(const TEventPacket& stream) {
  return QByteArray(reinterpret_cast<const char*>(stream.Buffer.Memory()),
                    stream.Buffer.DataSize());
}

class EditCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main = MakeTestMainWindow(prompts, store, dir);
    main->resize(900, 700);
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
    main->AppActivate();
  }
  void TearDown() override {
    prompts.Answers = {true};
    main->close();
  }

  void Trigger(const char* name) {
    QAction* a = main->findChild<QAction*>(name);
    ASSERT_NE(a, nullptr) << name;
    a->trigger();
  }

  // Events written into the own stream and applied as a replay applies them,
  // so that the fixture is part of the record.
  void Record(TDrawWindow* w, const std::function<void(TEventPacket&)>& write) {
    TEventPacket scratch;
    write(scratch);
    TEventPacket& own = w->State().Packets[0];
    own.Buffer.WriteBuffer(scratch.Buffer.Memory(), scratch.Buffer.DataSize());
    bool refresh = false;
    uint16_t code = 0;
    TStroke brush;
    while (scratch.Buffer.Remaining() > 0 &&
           PlayEvent(w->Paper(), scratch, brush, nullptr, refresh, code)) {
    }
    w->RecompositeAndRedraw();
  }

  // A W x H document whose layer 0 has a distinct colour in every pixel and
  // a hidden layer 1 with a pattern of its own.
  TDrawWindow* NewCanvas(int width, int height) {
    TDrawWindow* w = main->NewCanvas(width, height);
    // In the middle of its view, as the New command shows it.
    w->ScrollToCanvasPoint(false, width / 2, height / 2);
    return w;
  }

  TDrawWindow* Fixture(int width, int height) {
    TDrawWindow* w = NewCanvas(width, height);
    Record(w, [&](TEventPacket& s) {
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          s.AddFillRect(0, x, y, 1, 1, uint8_t(10 + 40 * x), uint8_t(20 + 60 * y), uint8_t(x * y));
      s.AddNewLayer(lmMultiply);
      s.AddFillRect(1, 0, 0, 1, 1, 0x11, 0x22, 0x33);
      s.AddLayerVisible(1, false);
      s.AddSelectLayer(0);
    });
    return w;
  }

  // The stream replayed onto a new document matches the window's document.
  void ExpectReplayMatches(TDrawWindow* w) {
    TPaper replayed;
    TEventPacket copy;
    const TEventPacket& own = w->State().Packets[0];
    copy.Buffer.WriteBuffer(own.Buffer.Memory(), own.Buffer.DataSize());
    copy.AddEndMark();
    TStroke brush;
    bool refresh = false;
    uint16_t code = 0;
    while (PlayEvent(replayed, copy, brush, nullptr, refresh, code)) {
    }
    ASSERT_TRUE(replayed.IsInitialized());
    ASSERT_EQ(replayed.Width(), w->Paper().Width());
    ASSERT_EQ(replayed.Height(), w->Paper().Height());
    ASSERT_EQ(replayed.Layers->LayerCount(), w->Paper().Layers->LayerCount());
    for (int l = 0; l < replayed.Layers->LayerCount(); ++l)
      EXPECT_EQ(LayerPixels(replayed, l), LayerPixels(w->Paper(), l)) << "layer " << l;
    EXPECT_EQ(replayed.Layers->PaperColor(), w->Paper().Layers->PaperColor());
  }

  // The colour the window shows at document point (x, y).
  static TPixel Shown(TDrawWindow* w, int x, int y) {
    for (int cy = 0; cy < w->ClientHeight(); ++cy)
      for (int cx = 0; cx < w->ClientWidth(); ++cx) {
        int32_t px = cx, py = cy;
        w->ClientToPaper(px, py);
        if (px == x && py == y) return w->Surface().Image().pixel(cx, cy) & 0xFFFFFFu;
      }
    ADD_FAILURE() << "point not shown";
    return 0;
  }

  // Noise in every pixel of layer 0, written straight into its tiles: a
  // picture that takes its coders long.
  static void Noise(TPaper& paper) {
    TBlockImage& image = *paper.Layers->GetLayerImage(0);
    image.NeedAllImageTiles();
    uint32_t x = 0x9E3779B9u;
    for (int ty = 0; ty * TileSize < paper.Height(); ++ty)
      for (int tx = 0; tx * TileSize < paper.Width(); ++tx) {
        TPX* tile = image.GetTile(tx, ty);
        for (int k = 0; k < TileSize * TileSize; ++k) {
          x ^= x << 13, x ^= x >> 17, x ^= x << 5;
          tile->GetBits()[k] = x | 0xFF000000u;
        }
      }
  }

  QTemporaryDir dir;
  MemorySettingsStore store;
  ScriptedPrompts prompts;
  FakeScreenMetrics metrics{1280, 1000};
  ScopedScreenMetrics scopedMetrics{metrics};
  std::unique_ptr<TQVMain> main;
};

TEST_F(EditCommandsTest, PictureCommandsTransformRecordAndClearEveryUndoRing) {
  struct Case {
    const char* item;
    uint8_t code;  // low byte of 0x02xx
    bool turn;     // all layers and the canvas
    std::function<TPixel(const Grid&, int x, int y)> expected;
  };
  const Case cases[] = {
      {"VFlipItem", 0x10, false,
       [](const Grid& g, int x, int y) { return g[g.size() - 1 - y][x]; }},
      {"HFlipItem", 0x11, false,
       [](const Grid& g, int x, int y) { return g[y][g[0].size() - 1 - x]; }},
      {"Rotate180Item", 0x12, false,
       [](const Grid& g, int x, int y) { return g[g.size() - 1 - y][g[0].size() - 1 - x]; }},
      {"NegaPosiItem", 0x13, false,
       [](const Grid& g, int x, int y) { return ~g[y][x] & 0xFFFFFFu; }},
      // Clockwise: the new top-left is the old bottom-left.
      {"RotateRightItem", 0x04, true,
       [](const Grid& g, int x, int y) { return g[g.size() - 1 - x][y]; }},
      {"RotateLeftItem", 0x05, true,
       [](const Grid& g, int x, int y) { return g[x][g[0].size() - 1 - y]; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    TDrawWindow* w = Fixture(3, 2);
    TLayerMng& layers = *w->Paper().Layers;
    const Grid before0 = LayerPixels(w->Paper(), 0), before1 = LayerPixels(w->Paper(), 1);
    ASSERT_TRUE(layers.CanUndo(0));
    const QByteArray streamBefore = StreamBytes(w->State().Packets[0]);

    Trigger(c.item);

    const int wantW = c.turn ? 2 : 3, wantH = c.turn ? 3 : 2;
    ASSERT_EQ(w->Paper().Width(), wantW);
    ASSERT_EQ(w->Paper().Height(), wantH);
    const Grid after0 = LayerPixels(w->Paper(), 0), after1 = LayerPixels(w->Paper(), 1);
    for (int y = 0; y < wantH; ++y)
      for (int x = 0; x < wantW; ++x) {
        EXPECT_EQ(after0[y][x], c.expected(before0, x, y)) << x << "," << y;
        // The hidden layer only turns with the canvas.
        EXPECT_EQ(after1[y][x], c.turn ? c.expected(before1, x, y) : before1[y][x]);
      }
    const QByteArray stream = StreamBytes(w->State().Packets[0]);
    EXPECT_EQ(stream,
              streamBefore + QByteArray::fromHex(
                                 QByteArray::number(c.code, 16).rightJustified(2, '0') + "020602"));
    for (int l = 0; l < layers.LayerCount(); ++l) EXPECT_FALSE(layers.CanUndo(l));
    ExpectReplayMatches(w);
    // What the window shows follows the layer (the paper is white).
    EXPECT_EQ(Shown(w, 0, 0), after0[0][0]);
    main->MdiArea()->activeSubWindow()->close();
    QTest::qWait(1);
  }
}

TEST_F(EditCommandsTest, TurningRefitsTheWindowAndTurningBackRestoresThePicture) {
  // Six blocks of distinct colours and a mark in one corner: no turn or flip
  // maps the picture onto itself.
  TDrawWindow* w = NewCanvas(300, 200);
  Record(w, [](TEventPacket& s) {
    for (int i = 0; i < 6; ++i)
      s.AddFillRect(0, (i % 3) * 100, (i / 3) * 100, 100, 100, uint8_t(40 * i), 0x80,
                    uint8_t(200 - 30 * i));
    s.AddFillRect(0, 0, 0, 7, 3, 0xFF, 0xFF, 0);
  });
  const Grid before = LayerPixels(w->Paper(), 0);
  Trigger("RotateRightItem");
  EXPECT_EQ(w->Paper().Width(), 200);
  EXPECT_EQ(w->Paper().Height(), 300);
  // The window takes the size a new 200 x 300 document gets.
  TDrawWindow* fresh = main->NewCanvas(200, 300);
  EXPECT_EQ(w->size(), fresh->size());
  EXPECT_NE(w->size(), main->NewCanvas(300, 200)->size());
  EXPECT_EQ(w->Paper().PreviewImage.Height(), 200);
  main->MdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(w->parentWidget()));
  ASSERT_EQ(main->ActiveDrawWindow(), w);
  Trigger("RotateLeftItem");
  EXPECT_EQ(LayerPixels(w->Paper(), 0), before);
  ExpectReplayMatches(w);
}

TEST_F(EditCommandsTest, PaperColourTakesTheBrushColourAndIsShown) {
  TDrawWindow* w = NewCanvas(40, 30);
  main->Program().CurrentStroke.SetColor(0xFF0000);
  const QByteArray before = StreamBytes(w->State().Packets[0]);
  Trigger("PaperColorItem");
  EXPECT_EQ(StreamBytes(w->State().Packets[0]), before + QByteArray::fromHex("0102ff0000"));
  EXPECT_EQ(w->Paper().Layers->PaperColor() & 0xFFFFFFu, 0xFF0000u);
  // A white multiply layer over red paper shows red.
  EXPECT_EQ(Shown(w, 20, 15), 0xFF0000u);
  ExpectReplayMatches(w);
}

TEST_F(EditCommandsTest, PasteAsksAndReplacesTheWholeLayerWithUndo) {
  TDrawWindow* w = NewCanvas(120, 90);
  // Content outside the pasted area, which the paste blanks and undo must
  // bring back.
  Record(w, [](TEventPacket& s) { s.AddFillRect(0, 80, 60, 20, 20, 0, 0x80, 0); });
  const Grid before = LayerPixels(w->Paper(), 0);
  const QByteArray stream = StreamBytes(w->State().Packets[0]);

  QGuiApplication::clipboard()->setText("not a picture");
  Trigger("PasteItem");
  ASSERT_EQ(prompts.Warnings.size(), 1u);
  EXPECT_EQ(prompts.Warnings[0], LocalizedTexts().TxtClipNotBitmap);
  ASSERT_EQ(prompts.Boxes.size(), 1u);
  EXPECT_EQ(prompts.Boxes[0].buttons, MessageButtons::Yes);
  EXPECT_EQ(prompts.Boxes[0].icon, MessageIcon::Warning);
  EXPECT_TRUE(prompts.Questions.empty());
  EXPECT_EQ(LayerPixels(w->Paper(), 0), before);

  QImage picture(50, 40, QImage::Format_RGB32);
  picture.fill(0x0000FF);
  for (int x = 0; x < 50; ++x) picture.setPixel(x, 0, 0xFF0000);  // a unique top row
  QGuiApplication::clipboard()->setImage(picture);
  prompts.Answers = {false};
  Trigger("PasteItem");
  ASSERT_EQ(prompts.Questions.size(), 1u);
  EXPECT_EQ(prompts.Questions[0], LocalizedTexts().TxtNoExportAfter);
  EXPECT_EQ(LayerPixels(w->Paper(), 0), before);
  EXPECT_EQ(w->Paper().EventBroken, 0);

  prompts.Answers = {true};
  Trigger("PasteItem");
  const Grid pasted = LayerPixels(w->Paper(), 0);
  EXPECT_EQ(pasted[0][0], 0xFF0000u);
  EXPECT_EQ(pasted[0][49], 0xFF0000u);
  EXPECT_EQ(pasted[1][0], 0x0000FFu);
  EXPECT_EQ(pasted[39][49], 0x0000FFu);
  EXPECT_EQ(pasted[0][50], 0xFFFFFFu);  // the rest of the layer is blank
  EXPECT_EQ(pasted[70][90], 0xFFFFFFu);
  EXPECT_EQ(w->Paper().EventBroken, 1);
  EXPECT_EQ(StreamBytes(w->State().Packets[0]), stream);  // nothing recorded
  EXPECT_EQ(Shown(w, 10, 0), 0xFF0000u);
  EXPECT_EQ(Shown(w, 10, 1), 0x0000FFu);
  EXPECT_TRUE(w->windowTitle().contains("120"));

  Trigger("UndoItem");
  EXPECT_EQ(LayerPixels(w->Paper(), 0), before);
  EXPECT_EQ(Shown(w, 90, 70), 0x008000u);
}

TEST_F(EditCommandsTest, PasteCropsLargePicturesAndReadsEncodedOnes) {
  TDrawWindow* w = NewCanvas(60, 40);
  // Larger than the canvas: cropped, nothing written beyond it.
  QImage big(300, 200, QImage::Format_ARGB32);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) big.setPixel(x, y, qRgba(x % 256, y, 7, 0));
  QGuiApplication::clipboard()->setImage(big);
  prompts.Answers = {true};
  Trigger("PasteItem");
  Grid g = LayerPixels(w->Paper(), 0);
  EXPECT_EQ(g[39][59], big.pixel(59, 39) & 0xFFFFFFu);
  EXPECT_EQ(g[0][0], big.pixel(0, 0) & 0xFFFFFFu);

  // What another painting program offers: encoded PNG bytes only.
  QImage small(8, 4, QImage::Format_RGB32);
  small.fill(0x123456);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(small.save(&buffer, "PNG"));
  auto* data = new QMimeData;
  data->setData("image/png", png);
  QGuiApplication::clipboard()->setMimeData(data);
  prompts.Answers = {true};
  Trigger("PasteItem");
  g = LayerPixels(w->Paper(), 0);
  EXPECT_EQ(g[3][7], 0x123456u);
  EXPECT_EQ(g[4][7], 0xFFFFFFu);
  EXPECT_EQ(prompts.Warnings.size(), 0u);
}

// Another program's offer, converting as X's clipboard does: a PNG bomb is
// refused with the paste's warning and the layer kept, a sound PNG pastes,
// and neither offer is ever asked to decode its bytes whole.
TEST_F(EditCommandsTest, PasteNeverLetsAnotherProgramsOfferDecodeItself) {
  TDrawWindow* w = NewCanvas(100, 90);
  const Grid before = LayerPixels(w->Paper(), 0);
  for (const char* bomb : kPngBombs) {
    auto* offer = new ConvertingOffer("image/png", TestDataFile(bomb));
    QGuiApplication::clipboard()->setMimeData(offer);
    prompts.Warnings.clear();
    Trigger("PasteItem");
    ASSERT_EQ(prompts.Warnings.size(), 1u) << bomb;
    EXPECT_EQ(prompts.Warnings[0], LocalizedTexts().TxtClipNotBitmap);
    EXPECT_EQ(offer->Conversions(), 0) << bomb;
    EXPECT_EQ(LayerPixels(w->Paper(), 0), before);
    EXPECT_EQ(w->Paper().EventBroken, 0);
  }
  const QByteArray png = TestDataFile("paste_81x81.png");
  QImage expected;
  ASSERT_TRUE(expected.loadFromData(png, "PNG"));
  auto* sound = new ConvertingOffer("image/png", png);
  QGuiApplication::clipboard()->setMimeData(sound);
  prompts.Answers = {true};
  Trigger("PasteItem");
  EXPECT_EQ(sound->Conversions(), 0);
  EXPECT_EQ(LayerPixels(w->Paper(), 0)[80][80], expected.pixel(80, 80) & 0xFFFFFFu);
  EXPECT_EQ(w->Paper().EventBroken, 1);
}

TEST_F(EditCommandsTest, CopyPutsTheOpaqueCompositeTopRowFirst) {
  TDrawWindow* w = NewCanvas(70, 50);
  Record(w, [](TEventPacket& s) {
    s.AddFillRect(0, 0, 0, 70, 1, 0xC0, 0x10, 0x20);   // top row
    s.AddFillRect(0, 0, 49, 70, 1, 0x10, 0xC0, 0x20);  // bottom row
  });
  Trigger("CopyItem");
  const QImage copied = QGuiApplication::clipboard()->image();
  ASSERT_EQ(copied.size(), QSize(70, 50));
  EXPECT_EQ(copied.pixel(0, 0), 0xFFC01020u);
  EXPECT_EQ(copied.pixel(69, 49), 0xFF10C020u);
  EXPECT_EQ(copied.pixel(30, 25), 0xFFFFFFFFu);
  for (int y = 0; y < copied.height(); ++y)
    for (int x = 0; x < copied.width(); ++x) ASSERT_EQ(qAlpha(copied.pixel(x, y)), 255);
  // Offered as PNG too, for other programs.
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_TRUE(data->formats().contains("image/png"));
  QImage decoded;
  ASSERT_TRUE(decoded.loadFromData(data->data("image/png"), "PNG"));
  EXPECT_EQ(decoded.pixel(0, 0), 0xFFC01020u);
  // And as BMP, coded beside the window into the very bytes the clipboard
  // would have coded itself from the plain image.
  ASSERT_TRUE(data->formats().contains("image/bmp"));
  QByteArray own;
  QBuffer buffer(&own);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(copied.save(&buffer, "BMP"));
  EXPECT_EQ(data->data("image/bmp"), own);
  // A second copy drops the first while it may still be coding; the new
  // one is whole.
  Trigger("CopyItem");
  EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data("image/bmp"), own);
}

TEST_F(EditCommandsTest, NothingChangesWhileTheOwnStrokeIsOpen) {
  TDrawWindow* w = Fixture(3, 2);
  main->Program().CurrentStroke.SetColor(0xFF0000);
  TEventPacket& own = w->State().Packets[0];
  own.AddStrokeBegin(main->Program().CurrentStroke, 1, 1, 1);
  ASSERT_TRUE(own.InStroke);
  QImage picture(3, 2, QImage::Format_RGB32);
  picture.fill(0x00FF00);
  QGuiApplication::clipboard()->setImage(picture);
  const QByteArray stream = StreamBytes(own);
  const Grid before = LayerPixels(w->Paper(), 0);
  for (const char* item :
       {"VFlipItem", "HFlipItem", "Rotate180Item", "NegaPosiItem", "RotateRightItem",
        "RotateLeftItem", "PaperColorItem", "UndoItem", "CopyItem", "PasteItem"}) {
    SCOPED_TRACE(item);
    prompts.Answers = {true};
    Trigger(item);
    EXPECT_EQ(StreamBytes(own), stream);
    EXPECT_EQ(w->Paper().Width(), 3);
    EXPECT_EQ(LayerPixels(w->Paper(), 0), before);
    EXPECT_EQ(w->Paper().EventBroken, 0);
  }
  EXPECT_EQ(QGuiApplication::clipboard()->image().pixel(0, 0), 0xFF00FF00u);  // not replaced
  EXPECT_TRUE(prompts.Questions.empty());
  own.AddStrokeEnd();
}

TEST_F(EditCommandsTest, RoomAndReplayingDocumentsRefuseTheCanvasCommands) {
  TDrawWindow* w = Fixture(3, 2);
  const QByteArray stream = StreamBytes(w->State().Packets[0]);
  const Grid before = LayerPixels(w->Paper(), 0);
  for (int room = 0; room < 2; ++room) {
    w->State().SetNetworked(room == 1);
    w->State().Replaying = room == 0;
    for (const char* item : {"VFlipItem", "RotateRightItem", "PaperColorItem", "PasteItem"}) {
      Trigger(item);
      EXPECT_EQ(StreamBytes(w->State().Packets[0]), stream) << item;
      EXPECT_EQ(LayerPixels(w->Paper(), 0), before) << item;
    }
  }
  // Copy still works in a room.
  Trigger("CopyItem");
  EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(3, 2));
  w->State().SetNetworked(false);
  w->State().Replaying = false;
}

TEST_F(EditCommandsTest, CopyComposesBesideTheWindowIntoTheBytesTheClipboardWouldCode) {
  TDrawWindow* w = NewCanvas(300, 200);
  Record(w, [](TEventPacket& s) {
    s.AddFillRect(0, 10, 10, 200, 150, 0x20, 0x90, 0xE0);
    s.AddNewLayer(lmMultiply);
    s.AddFillRect(1, 100, 50, 180, 140, 0xC0, 0x80, 0x40);
  });
  // The layers change without being composed: the copy composes them.
  TPaper& paper = w->Paper();
  paper.RecompositeAll();
  const QImage before = ClipboardPicture(paper.Composite);
  paper.Layers->GetLayerImage(0)->FillRect(0, 0, 5, 5, 0xFF102030u);
  bool heldWhileComposing = false;
  main->Program().Work().Watch = [&](TFileProgress&) {
    heldWhileComposing = heldWhileComposing || w->State().Busy;
  };
  Trigger("CopyItem");
  main->Program().Work().Watch = nullptr;
  EXPECT_TRUE(heldWhileComposing);
  EXPECT_FALSE(w->State().Busy);
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  const QImage copied = qvariant_cast<QImage>(data->imageData());
  EXPECT_NE(copied, before);
  paper.RecompositeAll();
  EXPECT_EQ(copied, ClipboardPicture(paper.Composite));
  EXPECT_EQ(data->data("image/png"), Coded(copied, "PNG"));
  EXPECT_EQ(data->data("image/bmp"), Coded(copied, "BMP"));
}

// The program quits while a large copy, and the copy it dropped, are still
// being coded: their threads are stopped and joined when the event loop
// ends, before Qt goes, and what the clipboard hands on then is still the
// whole picture. Run in a process of its own by the test below, whose
// sanitizers see the end.
TEST_F(EditCommandsTest, QuitRightAfterCopyingALargePicture) {
  if (qEnvironmentVariableIsEmpty("QUILL_COPY_AT_EXIT"))
    GTEST_SKIP() << "runs in the process CopyAtExit.CodersEndBeforeTheProgram starts";
  TDrawWindow* w = NewCanvas(2048, 2048);
  Noise(w->Paper());
  Trigger("CopyItem");
  Trigger("CopyItem");  // drops the first while it codes
  ASSERT_GT(ClipboardCodersRunning(), 0) << "the coders ended before the quit";
  // As the end of the session ends it; a quit would first ask about the
  // unsaved picture.
  QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
  qApp->exec();
  EXPECT_EQ(ClipboardCodersRunning(), 0);
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  const QImage copied = qvariant_cast<QImage>(data->imageData());
  ASSERT_EQ(copied.size(), QSize(2048, 2048));
  EXPECT_EQ(data->data("image/png"), Coded(copied, "PNG"));
}

TEST(CopyAtExit, CodersEndBeforeTheProgram) {
  if (!qEnvironmentVariableIsEmpty("QUILL_COPY_AT_EXIT")) GTEST_SKIP() << "the inner run";
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QUILL_COPY_AT_EXIT", "1");
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {"--gtest_filter=EditCommandsTest.QuitRightAfterCopyingALargePicture"});
  ASSERT_TRUE(child.waitForFinished(300000));
  const QString log = QString::fromLocal8Bit(child.readAll());
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << log.toStdString();
  EXPECT_EQ(child.exitCode(), 0) << log.toStdString();
  EXPECT_TRUE(log.contains("[  PASSED  ] 1 test")) << log.toStdString();
  EXPECT_FALSE(log.contains("Sanitizer")) << log.toStdString();
}

}  // namespace

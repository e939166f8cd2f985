/*
 * Tests the app's file commands against a scripted host and scripted prompts. The areas covered
 * are opening by extension, picture import, saving documents and exported copies, event file
 * export and import, dated captures, dropped files and names handed over by a second instance.
 * FakeHost keeps one document as plain data and logs each request as a string in calls. Each test
 * can therefore check the order of host requests next to the warnings, notices and questions that
 * ScriptedPrompts collected. FileCommandsTest wires host, in-memory settings and prompts into one
 * FileCommands inside a temporary folder created per test. Failure paths are driven by real
 * file-system effects: FIFOs, a file-size limit, a read-only folder and names that are not UTF-8.
 */
#include "app/core/file_commands.h"
#include "app/windows/file_menu.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "app/core/file_names.h"
#include "app/core/localization.h"
#include "app/windows/window_texts.h"
#include "app/core/single_instance.h"
#include "engine/picture_files.h"
#include "engine/px.h"
#include "platform/settings.h"
#include "support/fifo_swap.h"

namespace {

// An unopenable file yields an empty array, so a missing file and an empty one compare alike;
// tests that must tell them apart check existence separately.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE in a void helper only returns from this helper on failure; the calling test goes on
// running.
void WriteAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// A document host that keeps one document as plain data and records what the
// commands asked of it.
class FakeHost : public FileCommandHost {
 public:
  // When false, ActiveDocument reports 0 and Composite returns null, as a host with no document
  // would.
  bool hasDocument = true;
  QString name = QStringLiteral("NONAME");
  bool strokeOpen = false;
  int quality = 80;
  // The constructor splits this 64x48 picture at x = 32 into two colours, which the export test
  // reads back as red on the left and blue on the right.
  TPX composite{64, 48};
  // Handed out verbatim by EventFileBytes; the export test compares the written file with these
  // bytes.
  std::vector<uint8_t> events = {0, 2, 64, 0, 48, 0, 0xFF, 0xFF};
  // What AskPlaybackScale answers; std::nullopt plays the part of a cancelled playback dialog.
  std::optional<double> playbackScale = 1.0;
  OpenResult eventResult = OpenResult::Opened;
  // One string per host request, in order, holding only the file name of any path, e.g. "write 1
  // work.wpb".
  std::vector<std::string> calls;
  TPX opened;
  std::vector<QString> openedPaths;

  FakeHost() {
    for (int y = 0; y < composite.Height(); ++y)
      for (int x = 0; x < composite.Width(); ++x)
        composite.SetPixel(x, y, x < 32 ? 0xFFFF0000u : 0xFF0000FFu);
  }
  // Document 1 is the one the fields describe; a test may make document 2
  // (another window, named otherName) the active one meanwhile.
  DocumentId active = 1;
  QString otherName = QStringLiteral("other.wpb");
  // Reports 0 when there is no document, otherwise whichever id a test has made active.
  DocumentId ActiveDocument() const override { return hasDocument ? active : 0; }
  // Every id other than 1 maps to otherName, so a test can tell which document a rename touched.
  QString DocumentName(DocumentId doc) const override { return doc == 1 ? name : otherName; }
  void SetDocumentName(DocumentId doc, const QString& n) override {
    (doc == 1 ? name : otherName) = n;
  }
  bool StrokeOpen(DocumentId) const override { return strokeOpen; }
  int JpegQuality() const override { return quality; }
  const TPX* Composite(DocumentId doc) const override {
    return hasDocument && doc == 1 ? &composite : nullptr;
  }
  // Always writes the composite as a bitmap whatever the extension; tests of document saves check
  // the call log, not the file's format.
  bool WriteDocumentFile(DocumentId doc, const QString& path, TFileProgress&) override {
    calls.push_back("write " + std::to_string(doc) + " " +
                    QFileInfo(path).fileName().toStdString());
    TPX copy = composite;
    return SaveToBMPFile(copy, path.toStdString());  // any atomic writer will do
  }
  std::vector<uint8_t> EventFileBytes(DocumentId) const override { return events; }
  void NewCanvas(int w, int h) override {
    calls.push_back("new " + std::to_string(w) + "x" + std::to_string(h));
  }
  // Never reads the file and always answers Opened, so any format check seen in the tests must
  // happen in the commands before this call.
  OpenResult OpenDocumentFile(const QString& path) override {
    calls.push_back("document " + QFileInfo(path).fileName().toStdString());
    openedPaths.push_back(path);
    return OpenResult::Opened;
  }
  void OpenPicture(const TPX& picture, const QString& path) override {
    calls.push_back("picture " + QFileInfo(path).fileName().toStdString());
    opened = picture;
  }
  // std::to_string gives six decimals, cut here to three characters, so a scale of 2.0 logs as
  // "2.0".
  OpenResult OpenEventFile(const QString& path, double scale) override {
    calls.push_back("events " + QFileInfo(path).fileName().toStdString() + " " +
                    std::to_string(scale).substr(0, 3));
    return eventResult;
  }
  std::optional<double> AskPlaybackScale() override {
    calls.push_back("playback options");
    return playbackScale;
  }
};

// Members are constructed in declaration order, so host, settings and prompts exist before
// commands takes references to them.
class FileCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Localize(langEnglish);
    ASSERT_TRUE(dir.isValid());
  }
  // Builds a path inside this test's temporary folder from a UTF-8 name.
  QString In(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
  const TLocalizedTexts& t = LocalizedTexts();
  QTemporaryDir dir;
  MemorySettingsStore settings;
  ScriptedPrompts prompts;
  FakeHost host;
  FileCommands commands{host, settings, prompts};
};

}  // namespace

// The second column shows the source matters: ".jpeg" opens from the dialog but not from outside,
// while ".wpe" opens only from outside, as an event file.
TEST(FileDispatch, ByExtensionAndSource) {
  struct Case {
    const char* name;
    Opener dialog, outside;
  } cases[] = {
      {"a.wpb", Opener::Wpb, Opener::Wpb},       {"a.WpB", Opener::Wpb, Opener::Wpb},
      {"a.bmp", Opener::Bmp, Opener::Bmp},       {"a.JPG", Opener::Jpeg, Opener::Jpeg},
      {"a.jpeg", Opener::Jpeg, Opener::None},    {"a.wpe", Opener::None, Opener::EventFile},
      {"a.png", Opener::None, Opener::None},     {"wpb", Opener::None, Opener::None},
      {"dir.x/a.bmp", Opener::Bmp, Opener::Bmp},
  };
  // Extensions match case-insensitively ("a.WpB", "a.JPG"), a bare "wpb" has no extension, and a
  // dot in a folder name ("dir.x") is ignored.
  for (const Case& c : cases) {
    EXPECT_EQ(OpenerFor(QString::fromLatin1(c.name), OpenSource::Dialog), c.dialog) << c.name;
    EXPECT_EQ(OpenerFor(QString::fromLatin1(c.name), OpenSource::Outside), c.outside) << c.name;
  }
  // Without the flag the scale is 1.0; with it, index 0 gives 0.5, the cases pin 1 to 2.0 and 4 to
  // 5.0, and a negative index falls back to 1.0.
  EXPECT_EQ(ReplayScaleFor(false, 1), 1.0);
  EXPECT_EQ(ReplayScaleFor(true, 0), 0.5);
  EXPECT_EQ(ReplayScaleFor(true, 1), 2.0);
  EXPECT_EQ(ReplayScaleFor(true, 4), 5.0);
  EXPECT_EQ(ReplayScaleFor(true, -1), 1.0);
}

// Qt shows a filter's patterns after its description, so a description that
// names them already loses them: each pattern shows once.
TEST(FileDispatch, DialogFiltersShowEachPatternOnce) {
  // The native texts are compared character for character against the filter strings Qt will be
  // given.
  Localize(langNative);
  const struct {
    FileDialogSetup setup;
    const char16_t* filter;
  } cases[] = {
      {OpenPictureDialog(),
       u"읽기가능한 파일 (*.wpb *.bmp *.jpg);;Quillorama1.1 형식 (*.wpb);;"
       u"Windows 비트맵파일형식 (*.bmp);;JPEG format (*.jpg)"},
      {SavePictureDialog(),
       u"Quillorama형식 (작품데이터) (*.wpb);;Windows비트맵파일 (*.bmp);;JPEG파일 (*.jpg)"},
      {SaveCopyDialog(), u"Windows비트맵 파일 (*.bmp);;JPEG파일 (*.jpg)"},
      {SaveEventDialog(), u"Quillorama이벤트형식 (*.wpe)"},
      {OpenEventDialog(), u"Quillorama이벤트형식 (*.wpe)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(QtFileFilter(c.setup.filter), QString::fromUtf16(c.filter))
        << c.setup.filter.toStdString();
}

// A folder named like a document counts as not found, not as an unknown format.
TEST_F(FileCommandsTest, MissingAndUnknownFilesOpenNothing) {
  QDir(dir.path()).mkdir(QStringLiteral("folder.wpb"));
  WriteAll(In("garbage.wpb"), "GIF89a....");
  // Two bytes are too short to hold a signature, so this reports an unknown format rather than
  // reaching the host.
  WriteAll(In("short.wpb"), "WP");
  WriteAll(In("good.wpb"), "WPB2rest");
  WriteAll(In("old.wpb"), "WPB rest");
  struct Case {
    const char* name;
    QString message;
  } cases[] = {
      {"missing.wpb", t.TxtCannotFindFile}, {"folder.wpb", t.TxtCannotFindFile},
      {"garbage.wpb", t.TxtUnknownFormat},  {"short.wpb", t.TxtUnknownFormat},
      {"missing.bmp", t.TxtCannotFindFile}, {"missing.wpe", t.TxtCannotFindFile},
  };
  for (const Case& c : cases) {
    prompts.Notices.clear();
    prompts.Warnings.clear();
    commands.OpenFileByExt(In(c.name));
    // Each failure gives exactly one warning, and the notice list carries the same text.
    ASSERT_EQ(prompts.Warnings.size(), 1u) << c.name;
    EXPECT_EQ(prompts.Notices, prompts.Warnings);
    EXPECT_EQ(prompts.Warnings[0], c.message) << c.name;
  }
  // A missing event file still asks the playback options before the missing file is reported; that
  // is the only host call in the whole loop.
  EXPECT_EQ(host.calls, std::vector<std::string>{"playback options"});  // for missing.wpe
  host.calls.clear();
  prompts.Notices.clear();
  commands.OpenFileByExt(In("good.wpb"));
  commands.OpenFileByExt(In("old.wpb"));  // the reader gives its own warning
  // A ".png" opens nothing and shows nothing, since OpenerFor maps it to no opener.
  commands.OpenFileByExt(In("picture.png"));
  EXPECT_TRUE(prompts.Notices.empty());
  EXPECT_EQ(host.calls, (std::vector<std::string>{"document good.wpb", "document old.wpb"}));
}

// A document file swapped for a FIFO between the check and the open, and a
// FIFO at the path from the start: the open never waits for a writer, and
// the user is told the file cannot be found.
TEST_F(FileCommandsTest, FileSwappedForAFifoNeverHoldsTheOpen) {
  const QString path = In("swapped.wpb");
  // Run must report 0 for held, i.e. the open did not wait; the lambda runs while the swap takes
  // place.
  FifoSwap swap(dir.path(), path, "JUNKjunk");
  ASSERT_TRUE(swap.Ready());
  const int held = swap.Run([&] { commands.OpenFileByExt(path); }, 4000);
  EXPECT_EQ(held, 0);
  EXPECT_TRUE(host.calls.empty());
  // Either warning may appear, since the swap can land before or after the format check.
  for (const QString& w : prompts.Warnings)
    EXPECT_TRUE(w == t.TxtCannotFindFile || w == t.TxtUnknownFormat) << w.toStdString();

  // A FIFO present from the start must give exactly the not-found warning, like a folder.
  ASSERT_EQ(::mkfifo(QFile::encodeName(In("fifo.wpb")).constData(), 0600), 0);
  prompts.Warnings.clear();
  commands.OpenFileByExt(In("fifo.wpb"));
  EXPECT_EQ(prompts.Warnings, std::vector<QString>{t.TxtCannotFindFile});
}

// Names as the file system gives them: any bytes come back unchanged from
// the program's texts, valid UTF-8 reads as UTF-8.
TEST(FileNames, EveryByteStringSurvivesTheTripThroughText) {
  // Names that are not valid UTF-8 must still round-trip byte for byte.
  const QByteArray names[] = {
      "/tmp/plain.wpb",
      "/tmp/\xED\x95\x9C\xEA\xB8\x80.wpb",  // Korean
      "/tmp/\xF0\x9F\x8E\xA8.wpb",          // a character beyond 16 bits
      "/tmp/caf\xE9.wpb",                   // Latin-1
      "/tmp/\xE2\x82.wpb",                  // cut inside a sequence
      "/tmp/\xC0\xAF.wpb",                  // overlong
      "/tmp/\xED\xA0\x80.wpb",              // an encoded surrogate
      "\xFF\xFE\x80\xBF",
      "/tmp/\x82\xA0\x82\xA2.wpb",  // Shift JIS
  };
  for (const QByteArray& bytes : names) {
    SCOPED_TRACE(bytes.toHex().toStdString());
    const QString name = FileNameFromBytes(bytes);
    // The round trip through QString and back must be exact, and so must the native path built
    // from it.
    EXPECT_EQ(FileNameBytes(name), bytes);
    EXPECT_EQ(FileSystemPath(name).native(), bytes.toStdString());
    if (QByteArrayView(bytes).isValidUtf8()) {
      EXPECT_EQ(name, QString::fromUtf8(bytes));
    }
    // HandedOverName stops at the first NUL, so the "junk" after it never reaches the name.
    EXPECT_EQ(HandedOverName(bytes + QByteArray("\0junk", 5)), name);
  }
  // Text typed or chosen in a dialog is written as UTF-8.
  EXPECT_EQ(FileNameBytes(QStringLiteral("/tmp/\u00E9\U0001F3A8")),
            QByteArray("/tmp/\xC3\xA9\xF0\x9F\x8E\xA8"));
}

// A file whose name is not UTF-8, handed over by a second copy through the
// real channel: it arrives as its own bytes and opens; dropped, it is found.
TEST_F(FileCommandsTest, HandedOverNameThatIsNotUtf8Opens) {
  // The path is built as raw bytes, never through QString, so the Latin-1 byte stays a single byte
  // on disk.
  const QByteArray raw = QFile::encodeName(dir.path()) + "/caf\xE9.wpb";
  {
    // POSIX open takes the raw bytes directly, creating a file whose name Qt did not encode.
    const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "WPB2", 4), 4);
    ::close(fd);
  }
  QTemporaryDir runtime;
  SingleInstance first(runtime.path() + "/quillorama");
  ASSERT_TRUE(first.BecomeFirst());
  QString received;
  QObject::connect(&first, &SingleInstance::FileHandedOver,
                   [&](const QString& path) { received = path; });
  bool acknowledged = false;
  // The second instance hands over on its own thread, while this thread pumps events so the first
  // instance can receive and emit FileHandedOver.
  std::thread second(
      [&] { acknowledged = SingleInstance::HandOver(first.Folder(), FileNameFromBytes(raw)); });
  // Waits at most ten seconds in 20 ms slices; join follows the loop so the hand-over thread has
  // finished before acknowledged is read.
  QDeadlineTimer deadline(10000);
  while (received.isEmpty() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  second.join();
  EXPECT_TRUE(acknowledged);
  ASSERT_EQ(FileNameBytes(received), raw);
  commands.OpenFileByExt(received);
  EXPECT_TRUE(prompts.Warnings.empty());
  EXPECT_EQ(host.calls.size(), 1u);
  ASSERT_EQ(host.openedPaths.size(), 1u);
  EXPECT_EQ(FileNameBytes(host.openedPaths[0]), raw);

  // Dropped, the name arrives percent-encoded in its address.
  QMimeData drop;
  // "/" is left unencoded so the separators stay, while the non-ASCII byte is percent-encoded as
  // in a real drop.
  drop.setUrls({QUrl::fromEncoded("file://" + raw.toPercentEncoding("/"))});
  const QStringList dropped = DroppedLocalFiles(drop);
  ASSERT_EQ(dropped.size(), 1);
  EXPECT_EQ(FileNameBytes(dropped[0]), raw);
}

TEST_F(FileCommandsTest, PictureImportAsksCutsAndRefusesUnreadableFiles) {
  // FillRect paints columns 4999 through 5999 red; cut to 5000 columns, only column 4999 of the
  // red band survives, which the last pixel check relies on.
  TPX wide(6000, 10);
  wide.Fill(0xFF00FF00u);
  wide.FillRect(4999, 0, 1001, 10, 0xFFFF0000u);
  ASSERT_TRUE(SaveToBMPFile(wide, In("wide.bmp").toStdString()));
  WriteAll(In("broken.bmp"), "BM this is not a bitmap");
  WriteAll(In("broken.jpg"), "\xFF\xD8\xFF garbage");

  // Answers are used in order; the first, No, declines the first import of the wide picture.
  prompts.Answers = {false, true, true, true};
  commands.ImportBmp(In("wide.bmp"));  // No: nothing
  EXPECT_TRUE(host.calls.empty());
  commands.ImportBmp(In("broken.bmp"));
  commands.ImportJpeg(In("broken.jpg"));
  EXPECT_TRUE(host.calls.empty());
  // Unreadable pictures warn without reaching the host, each with a matching notice.
  EXPECT_EQ(prompts.Warnings, (std::vector<QString>{t.TxtCannotReadFile, t.TxtCannotReadFile}));
  EXPECT_EQ(prompts.Notices.size(), 2u);
  // The first question, declined above, uses TxtNoExportAfter.
  EXPECT_EQ(prompts.Questions.front(), t.TxtNoExportAfter);

  commands.ImportBmp(In("wide.bmp"));
  ASSERT_EQ(host.calls, std::vector<std::string>{"picture wide.bmp"});
  EXPECT_EQ(host.opened.Width(), 5000);
  EXPECT_EQ(host.opened.Height(), 10);
  EXPECT_EQ(host.opened.GetPixel(0, 0) & 0xFFFFFFu, 0x00FF00u);
  EXPECT_EQ(host.opened.GetPixel(4999, 9) & 0xFFFFFFu, 0xFF0000u);
}

TEST_F(FileCommandsTest, SaveUnnamedThenSaveUnderTheName) {
  // The dialog proposes "*.wpb" for an unnamed document and adds the "wpb" suffix, so "work"
  // becomes work.wpb.
  prompts.FileAnswers = {In("work")};  // the dialog adds the default extension
  commands.FileSaveItemClick();
  ASSERT_EQ(prompts.Dialogs.size(), 1u);
  EXPECT_EQ(prompts.Dialogs[0].fileName, QStringLiteral("*.wpb"));
  EXPECT_EQ(prompts.Dialogs[0].defaultSuffix, QStringLiteral("wpb"));
  EXPECT_TRUE(prompts.Dialogs[0].confirmOverwrite);
  EXPECT_EQ(host.name, In("work.wpb"));
  // A successful save stores its folder, with a trailing slash.
  EXPECT_EQ(commands.StoredPath(), dir.path() + QStringLiteral("/"));
  EXPECT_EQ(prompts.LastNotice(), t.TxtSavedImage);

  commands.FileSaveItemClick();  // under its name, no dialog
  EXPECT_EQ(prompts.Dialogs.size(), 1u);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"write 1 work.wpb", "write 1 work.wpb"}));

  // Nothing while a stroke is open.
  host.strokeOpen = true;
  // An open stroke blocks the save entirely: no dialog and no write.
  commands.FileSaveItemClick();
  EXPECT_EQ(host.calls.size(), 2u);
}

// A file handed over while a save's box is up becomes the active document;
// the save still names and writes only the document it began with.
TEST_F(FileCommandsTest, SaveKeepsItsDocumentWhenAnotherBecomesActive) {
  // Switches the active document the moment the saved notice is shown.
  prompts.DuringInform = [this] { host.active = 2; };
  prompts.FileAnswers = {In("mine.wpb")};
  commands.FileSaveAsItemClick();
  EXPECT_EQ(host.name, In("mine.wpb"));
  EXPECT_EQ(host.otherName, QStringLiteral("other.wpb"));
  EXPECT_EQ(host.calls, (std::vector<std::string>{"write 1 mine.wpb"}));
}

TEST_F(FileCommandsTest, ExportsAreReadBackByQtsOwnReaders) {
  host.quality = 35;
  prompts.FileAnswers = {In("copy.bmp"), In("copy.jpg"), In("copy.png")};
  // Two copies, one per answer: a bitmap and then a JPEG.
  commands.FileSaveCopyItemClick();
  commands.FileSaveCopyItemClick();
  EXPECT_EQ(prompts.Dialogs[0].fileName, QString());  // NONAME proposes nothing
  // Saving a copy never renames the document.
  EXPECT_EQ(host.name, QStringLiteral("NONAME"));
  EXPECT_EQ(prompts.Notices, (std::vector<QString>{t.TxtSavedImage, t.TxtSavedImage}));

  for (const char* name : {"copy.bmp", "copy.jpg"}) {
    QImageReader reader(In(name));
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << name << reader.errorString().toStdString();
    EXPECT_EQ(image.size(), QSize(64, 48));
    // Both sample points lie well away from the colour boundary at x = 32, and the 230/25 margins
    // absorb JPEG loss.
    const QColor left = image.pixelColor(4, 4), right = image.pixelColor(60, 40);
    EXPECT_GT(left.red(), 230) << name;
    EXPECT_LT(left.blue(), 25) << name;
    EXPECT_GT(right.blue(), 230) << name;
    EXPECT_LT(right.red(), 25) << name;
  }
  EXPECT_EQ(QImageReader(In("copy.bmp")).format(), "bmp");
  EXPECT_EQ(QImageReader(In("copy.jpg")).format(), "jpeg");
  // The JPEG is written at the preferences' quality.
  std::vector<uint8_t> expected;
  // A byte-exact match with EncodeJPEG at 35 shows the export takes its quality from JpegQuality.
  ASSERT_TRUE(EncodeJPEG(host.composite, 35, expected));
  const QByteArray jpeg = ReadAll(In("copy.jpg"));
  EXPECT_EQ(std::vector<uint8_t>(jpeg.begin(), jpeg.end()), expected);
  EXPECT_TRUE(prompts.Warnings.empty());
}

// A name the program cannot write under takes the extension of the file
// type chosen in the dialog (its default when the dialog does not say); the
// file written is of that type, and the document is named after it.
TEST_F(FileCommandsTest, SaveAsWithAnUnknownExtensionWritesTheChosenType) {
  // The filter index counts within the dialog's own list: in the save dialog 0 is wpb, 1 bmp and 2
  // jpg, and -1 means the first. So "doc1.png" with 1 becomes "doc1.png.bmp", while a known
  // extension such as ".jpeg" is kept.
  struct Case {
    const char* typed;
    int filter;
    const char* written;
    const char* format;  // as Qt's reader names it; nullptr: our document file
  } cases[] = {
      {"doc1.png", 1, "doc1.png.bmp", "bmp"},    {"doc2.png", 2, "doc2.png.jpg", "jpeg"},
      {"doc3.png", -1, "doc3.png.wpb", nullptr}, {"doc4", 1, "doc4.bmp", "bmp"},
      {"doc5.jpeg", 0, "doc5.jpeg", "jpeg"},     {"doc6.BMP", 0, "doc6.BMP", "bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    host.calls.clear();
    prompts.Notices.clear();
    prompts.ChosenFilterAnswer = c.filter;
    prompts.FileAnswers = {In(c.typed)};
    commands.FileSaveAsItemClick();
    EXPECT_EQ(prompts.Notices, std::vector<QString>{t.TxtSavedImage});
    EXPECT_EQ(host.name, In(c.written));
    ASSERT_TRUE(QFileInfo::exists(In(c.written)));
    if (c.format) {
      EXPECT_EQ(QImageReader(In(c.written)).format(), c.format);
    } else {
      EXPECT_EQ(host.calls, std::vector<std::string>{std::string("write 1 ") + c.written});
    }
    // When the name was completed, nothing may be written under the typed name.
    if (QString::fromUtf8(c.typed) != c.written) {
      EXPECT_FALSE(QFileInfo::exists(In(c.typed)));
    }
  }

  // A completed name that hits a file asks first; No writes nothing.
  WriteAll(In("keep.png.bmp"), "keep");
  prompts.Questions.clear();
  prompts.ChosenFilterAnswer = 0;
  prompts.FileAnswers = {In("keep.png")};
  prompts.Answers = {false};
  commands.FileSaveCopyItemClick();
  ASSERT_EQ(prompts.Questions.size(), 1u);
  EXPECT_EQ(prompts.Questions[0], t.TxtReplaceFile.arg(In("keep.png.bmp")));
  EXPECT_EQ(ReadAll(In("keep.png.bmp")), QByteArray("keep"));

  // A save under a name of no known type says why nothing was written.
  prompts.Warnings.clear();
  // Called directly there is no dialog, hence no completion; the warning appends the bare file
  // name to TxtUnknownSaveType.
  EXPECT_FALSE(commands.SaveToFile(In("picture.png")));
  EXPECT_FALSE(QFileInfo::exists(In("picture.png")));
  EXPECT_EQ(prompts.Warnings, std::vector<QString>{t.TxtUnknownSaveType + "picture.png"});
}

TEST_F(FileCommandsTest, FailedSaveIsReportedAndKeepsTheOldFile) {
  // A file-size limit makes the write fail whoever runs the test.
  WriteAll(In("old.bmp"), "the old picture");
  host.name = In("old.bmp");
  settings.WriteString(kQuilloramaKey, "Path", "/before/");
  {
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. Ignoring it
    // turns the oversized write into an error return.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // A 64x48 bitmap has 3072 pixels and at a byte or more each is well over 1024 bytes, so both
    // saves fail.
    small.rlim_cur = 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    commands.FileSaveItemClick();
    prompts.FileAnswers = {In("new.bmp")};
    commands.FileSaveAsItemClick();
    // Limit and signal handler are restored before any check, so a failing expectation cannot
    // leave them in place.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
  }
  EXPECT_EQ(prompts.Notices, (std::vector<QString>{t.TxtSaveFailed, t.TxtSaveFailed}));
  EXPECT_EQ(prompts.Warnings, prompts.Notices);
  EXPECT_EQ(ReadAll(In("old.bmp")), QByteArray("the old picture"));
  EXPECT_FALSE(QFileInfo::exists(In("new.bmp")));
  // A failed write leaves no temporary file beside the old one.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"old.bmp"});  // no temporaries
  EXPECT_EQ(host.name, In("old.bmp"));
  // A failed save does not overwrite the stored folder.
  EXPECT_EQ(commands.StoredPath(), QStringLiteral("/before/"));
}

TEST_F(FileCommandsTest, SaveIntoAReadOnlyFolderFails) {
  // Root ignores directory permissions, so the failure could not be provoked.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  WriteAll(In("old.jpg"), "old");
  QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  host.name = In("old.jpg");
  commands.FileSaveItemClick();
  // Write permission is given back before the checks so the temporary folder can be removed.
  QFile::setPermissions(dir.path(),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  EXPECT_EQ(prompts.LastNotice(), t.TxtSaveFailed);
  EXPECT_EQ(ReadAll(In("old.jpg")), QByteArray("old"));
}

TEST_F(FileCommandsTest, EventExportAndImport) {
  host.name = In("cat.wpb");
  prompts.FileAnswers = {In("cat.wpe"), In("nofolder/x.wpe"), In("cat.wpe"), In("cat.wpe")};
  commands.ExportEventFile();
  // The proposed event file name is the document's name with ".wpe".
  EXPECT_EQ(prompts.Dialogs[0].fileName, QStringLiteral("cat.wpe"));
  const QByteArray written = ReadAll(In("cat.wpe"));
  EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), host.events);
  EXPECT_EQ(prompts.LastNotice(), t.TxtExportedEvents);
  // The second answer points into a folder that does not exist, so the export fails.
  commands.ExportEventFile();  // the folder does not exist
  EXPECT_EQ(prompts.LastNotice(), t.TxtSaveFailed);

  // Import: the playback options decide; cancelling imports nothing.
  host.playbackScale = std::nullopt;
  commands.EventImportItemClick();
  host.playbackScale = 2.0;
  host.eventResult = OpenResult::Dangerous;
  // A Dangerous result from the host is reported with TxtDangerousData.
  commands.EventImportItemClick();
  EXPECT_EQ(host.calls, (std::vector<std::string>{"playback options", "playback options",
                                                  "events cat.wpe 2.0"}));
  EXPECT_EQ(prompts.LastNotice(), t.TxtDangerousData);
}

TEST_F(FileCommandsTest, DatedCapturesNeverReplaceAFile) {
  const auto exists = [&](const QString& p) { return QFileInfo::exists(p); };
  const QDate day(2024, 3, 7);
  // With no name taken, the capture gets the day's name with counter 0 in the given folder.
  EXPECT_EQ(CaptureFileName(QStringLiteral("/x/"), day, [](const QString&) { return false; }),
            QStringLiteral("/x/2024-3-7-0.bmp"));

  settings.WriteString(kQuilloramaKey, "Path", (dir.path() + QStringLiteral("/")).toStdString());
  commands.SetToday([&] { return day; });
  EXPECT_EQ(commands.CaptureSaveItemClick(), In("2024-3-7-0.bmp"));
  EXPECT_EQ(prompts.LastNotice(), t.TxtCaptured + QStringLiteral(" - ") + In("2024-3-7-0.bmp"));
  // Counter 1 is taken by a folder, so the next capture skips to 2, and with that written, 3 is
  // the next free name.
  QDir(dir.path()).mkdir(QStringLiteral("2024-3-7-1.bmp"));  // taken by a folder
  EXPECT_EQ(commands.CaptureSaveItemClick(), In("2024-3-7-2.bmp"));
  EXPECT_EQ(CaptureFileName(dir.path() + "/", day, exists), In("2024-3-7-3.bmp"));
  EXPECT_EQ(QImageReader(In("2024-3-7-2.bmp")).read().size(), QSize(64, 48));

  // Without a stored folder: the per-user data folder, not the program's.
  settings.DeleteValue(kQuilloramaKey, "Path");
  // Without a stored Path, captures go to the per-user application data location with a trailing
  // slash.
  EXPECT_EQ(CaptureFolder(settings),
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/");
}

TEST_F(FileCommandsTest, DropsOpenEveryLocalFileInOrder) {
  WriteAll(In("a.wpb"), "WPB2");
  TPX small(3, 2);
  ASSERT_TRUE(SaveToBMPFile(small, In("b.bmp").toStdString()));
  WriteAll(In("c.wpe"), "events");
  QDir(dir.path()).mkdir(QStringLiteral("d.wpb"));
  QMimeData drop;
  // The web address and the folder are both dropped from the list; the order of the local files is
  // kept.
  drop.setUrls({QUrl::fromLocalFile(In("a.wpb")), QUrl(QStringLiteral("http://example.com/x.bmp")),
                QUrl::fromLocalFile(In("d.wpb")), QUrl::fromLocalFile(In("b.bmp")),
                QUrl::fromLocalFile(In("c.wpe"))});
  const QStringList files = DroppedLocalFiles(drop);
  EXPECT_EQ(files, (QStringList{In("a.wpb"), In("b.bmp"), In("c.wpe")}));

  // Opening the bitmap asks one question, answered Yes here; the event file asks the host for
  // playback options.
  prompts.Answers = {true};
  commands.OpenFiles(files);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"document a.wpb", "picture b.bmp",
                                                  "playback options", "events c.wpe 1.0"}));
  EXPECT_EQ(prompts.Questions.size(), 1u);

  // More than 32 files: every one of them.
  QStringList many;
  // 33 entries, one more than 32, and every one is opened.
  for (int i = 0; i < 33; ++i) many << In("a.wpb");
  host.calls.clear();
  commands.OpenFiles(many);
  EXPECT_EQ(host.calls.size(), 33u);

  // Exactly 15 bytes are passed so the NUL and what follows reach HandedOverName, which cuts at
  // the NUL.
  EXPECT_EQ(HandedOverName(QByteArray("/tmp/a.wpb\0junk", 15)), QStringLiteral("/tmp/a.wpb"));
  EXPECT_EQ(HandedOverName(QByteArray("/tmp/\xED\x95\x9C.wpb")), QStringLiteral("/tmp/한.wpb"));
}

TEST_F(FileCommandsTest, MenuItemsAndDropsReachTheCommands) {
  QMainWindow window;
  QMenu* file = window.menuBar()->addMenu(QStringLiteral("File1"));
  // Each action's object name is what ConnectFileMenu looks up; 7 connections are expected, one
  // per action.
  for (const char* name : {"FileOpenItem", "FileSaveItem", "FileSaveAsItem", "FileSaveCopyItem",
                           "EventImportItem", "EventExportItem", "CaptureSaveItem"})
    file->addAction(QString::fromLatin1(name))->setObjectName(QLatin1String(name));
  commands.SetParent(&window);
  EXPECT_EQ(ConnectFileMenu(window, commands), 7);

  prompts.FileAnswers = {In("menu.jpg"), In("menu.wpe")};
  window.findChild<QAction*>(QStringLiteral("FileSaveAsItem"))->trigger();
  window.findChild<QAction*>(QStringLiteral("EventExportItem"))->trigger();
  EXPECT_EQ(QImageReader(In("menu.jpg")).read().size(), QSize(64, 48));
  EXPECT_EQ(host.name, In("menu.jpg"));
  EXPECT_EQ(prompts.Notices, (std::vector<QString>{t.TxtSavedImage, t.TxtExportedEvents}));

  // A drop opens its files only after the drop has returned.
  QMimeData drop;
  drop.setUrls({QUrl::fromLocalFile(In("menu.jpg"))});
  prompts.Answers = {true};
  // The drop is accepted at once, but the files open only when queued events run, so the host sees
  // nothing until processEvents.
  EXPECT_TRUE(HandleFileDrop(window, drop, commands));
  EXPECT_TRUE(host.calls.empty());
  QCoreApplication::processEvents();
  EXPECT_EQ(host.calls, std::vector<std::string>{"picture menu.jpg"});
}

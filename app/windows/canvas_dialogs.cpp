/*
 * Builds the new-canvas, canvas-size and resolution dialogs and the rules their size fields
 * follow. Each field is a SizeEdit, a spin box that accepts any run of digits while typing and
 * applies ApplyLengthRule on key release. It emits edited, entered and stepped so a dialog can
 * react. TNewWindow loads a preset size per tab from the settings, or the clipboard picture's
 * size, and writes the confirmed size back under that tab's index. TResoWindow keeps its pixel and
 * per-cent pages in step through SyncAspect after each edit and reports a size only when it
 * differs from what was loaded and from the canvas. The dialogs only hold values; callers read
 * ChosenWidth, ChosenHeight, Anchor or ChosenSize after accept.
 */
#include "app/windows/canvas_dialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <string>

#include "app/windows/edit_commands.h"
#include "app/core/localization.h"
#include "app/windows/window_texts.h"
#include "engine/event_packet.h"
#include "engine/layer_stack.h"
#include "engine/numeric.h"
#include "engine/paper.h"
#include "platform/settings.h"

namespace {

// An empty string counts as all digits, so callers check emptiness themselves.
bool AllDigits(const QString& text) {
  return std::all_of(text.begin(), text.end(),
                     [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

QLabel* NamedLabel(const char* name, const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  return label;
}

QPushButton* NamedButton(const char* name, const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QLatin1String(name));
  return button;
}

// The stretch pushes both buttons to the right edge.
QHBoxLayout* ButtonRow(QPushButton* ok, QPushButton* cancel) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok);
  row->addWidget(cancel);
  return row;
}

}  // namespace

// Empty or non-digit text gives 1. Five or more digits give the maximum without reading the value,
// so "12345" with maximum 1600 gives 1600. Shorter input is clamped: "0" gives 1, "2000" gives
// 1600 and "250" stays 250.
int ApplyLengthRule(const QString& text, int maximum) {
  const qsizetype length = text.size();
  if (length == 0 || !AllDigits(text)) return 1;
  if (length >= 5) return maximum;
  return std::clamp(text.toInt(), 1, maximum);
}

SizeEdit::SizeEdit(int maximum, QWidget* parent) : QSpinBox(parent) {
  // Holding an arrow steps faster the longer it is held.
  setRange(1, maximum);
  setAccelerated(true);
}

QValidator::State SizeEdit::validate(QString& input, int& /*pos*/) const {
  if (input.isEmpty()) return QValidator::Intermediate;
  // Any run of digits may stand while typing: the length rule decides on
  // release, so a fifth digit gives the maximum instead of being refused.
  if (input.size() <= 9 && AllDigits(input)) return QValidator::Acceptable;
  return QValidator::Invalid;
}

int SizeEdit::valueFromText(const QString& text) const {
  // The spin box's own parsing goes through the same rule, so committed text and the value on key
  // release agree.
  return ApplyLengthRule(text, maximum());
}

void SizeEdit::fixup(QString& input) const {
  input = QString::number(ApplyLengthRule(input, maximum()));
}

// After each key release the text is turned into a value through the rule and written back. With
// maximum 1600, typing 2, 0, 0 shows 200, and a fourth 0 turns the field into 1600 at once.
void SizeEdit::keyReleaseEvent(QKeyEvent* event) {
  QSpinBox::keyReleaseEvent(event);
  const QString typed = lineEdit()->text();
  setValue(ApplyLengthRule(typed, maximum()));
  const QString shown = QString::number(value());
  if (typed.isEmpty()) {
    // A cleared field shows 1, selected: the digits typed next replace it
    // instead of joining it.
    lineEdit()->setText(shown);
    lineEdit()->selectAll();
  } else if (lineEdit()->text() != shown) {
    lineEdit()->setText(shown);
    lineEdit()->end(false);
  }
  // Emitted on every key release, including keys that changed nothing.
  emit edited();
}

void SizeEdit::focusInEvent(QFocusEvent* event) {
  QSpinBox::focusInEvent(event);
  emit entered();
}

void SizeEdit::stepBy(int steps) {
  // stepped comes after the step, so a listener already sees the new value.
  QSpinBox::stepBy(steps);
  emit stepped();
}

QString CanvasDialogCaption(const QString& title, const QString& documentName, int width,
                            int height) {
  // Only the file name of documentName is shown: a path ending in pic.png with 640 by 480 gives
  // the title, " - pic.png 640*480".
  return title + QStringLiteral(" - ") + QFileInfo(documentName).fileName() + QLatin1Char(' ') +
         QString::number(width) + QLatin1Char('*') + QString::number(height);
}

// ---------------------------------------------------------------------------
// New canvas

TNewWindow::TNewWindow(SettingsStore& settings, QWidget* parent)
    : QDialog(parent, Qt::Tool), settings_(settings) {
  // LocalizeWindow finds the window and its controls by these object names, so they must stay as
  // written.
  setObjectName(QStringLiteral("TNewWindow"));
  setModal(true);
  TabControl1 = new QTabBar(this);
  TabControl1->setObjectName(QStringLiteral("TabControl1"));
  // Tabs 0 to 4 are presets and tab 5 is kClipboardTab. Each preset is stored as NewWidthN and
  // NewHeightN, where N is the tab index.
  for (int i = 1; i <= 5; ++i) TabControl1->addTab(QStringLiteral("*%1").arg(i));
  TabControl1->addTab(QStringLiteral("*Clipboard's Size"));
  // Every tab's caption whole, in either language: the bar asks for its
  // full width, and the dialog grows to it when the captions get longer.
  TabControl1->setUsesScrollButtons(false);
  TabControl1->setElideMode(Qt::ElideNone);
  EditWidth = new SizeEdit(kMaxPixelField, this);
  EditWidth->setObjectName(QStringLiteral("EditWidth"));
  EditHeight = new SizeEdit(kMaxPixelField, this);
  EditHeight->setObjectName(QStringLiteral("EditHeight"));
  // 480 by 320 stands until LoadSizes fills the fields from the settings.
  EditWidth->setValue(480);
  EditHeight->setValue(320);
  BitBtn1 = NamedButton("BitBtn1", QStringLiteral("OK"), this);
  BitBtn2 = NamedButton("BitBtn2", QStringLiteral("Cancel"), this);
  BitBtn1->setDefault(true);

  auto* fields = new QGridLayout;
  fields->addWidget(NamedLabel("Label3", QStringLiteral("Width"), this), 0, 0);
  fields->addWidget(EditWidth, 0, 1);
  fields->addWidget(NamedLabel("Label4", QStringLiteral("Height"), this), 1, 0);
  fields->addWidget(EditHeight, 1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(TabControl1);
  layout->addLayout(fields);
  layout->addLayout(ButtonRow(BitBtn1, BitBtn2));

  // A tab change reloads the fields, discarding anything typed on the previous tab.
  connect(TabControl1, &QTabBar::currentChanged, this, [this] { LoadSizes(); });
  connect(BitBtn1, &QPushButton::clicked, this, [this] { Confirm(); });
  connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
  // Localisation runs last, once every named child exists.
  LocalizeWindow(this);
}

void TNewWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Reloading on every show picks up the current clipboard and any size saved by an earlier
  // Confirm.
  LoadSizes();
}

void TNewWindow::LoadSizes() {
  int tab = TabControl1->currentIndex();
  // Without a picture size on the clipboard, the bar falls back to tab 0 with its signals blocked,
  // so LoadSizes is not re-entered and tab 0's preset loads instead. A missing setting gives 480
  // by 320.
  if (tab == kClipboardTab) {
    // The size only: read from the picture's header, never by decoding
    // another program's picture on the window's thread.
    const QMimeData* offer = QGuiApplication::clipboard()->mimeData();
    const std::optional<QSize> size = offer ? ClipboardPictureSize(*offer) : std::nullopt;
    if (size) {
      EditWidth->setValue(size->width());
      EditHeight->setValue(size->height());
    } else {
      const QSignalBlocker block(TabControl1);
      TabControl1->setCurrentIndex(0);
      tab = 0;
    }
  }
  // The clipboard tab already has its size in the fields.
  if (tab == kClipboardTab) return;
  const std::string n = std::to_string(tab);
  EditWidth->setValue(settings_.ReadInteger(kQuilloramaKey, "NewWidth" + n).value_or(480));
  EditHeight->setValue(settings_.ReadInteger(kQuilloramaKey, "NewHeight" + n).value_or(320));
}

int TNewWindow::ChosenWidth() const {
  return std::min(EditWidth->value(), kMaxPixelField);
}
int TNewWindow::ChosenHeight() const {
  return std::min(EditHeight->value(), kMaxPixelField);
}

void TNewWindow::Confirm() {
  // Text still being typed counts as entered.
  EditWidth->interpretText();
  EditHeight->interpretText();
  // The confirmed size becomes the stored size of the tab it was confirmed on.
  const std::string n = std::to_string(TabControl1->currentIndex());
  settings_.WriteInteger(kQuilloramaKey, "NewWidth" + n, ChosenWidth());
  settings_.WriteInteger(kQuilloramaKey, "NewHeight" + n, ChosenHeight());
  accept();
}

// ---------------------------------------------------------------------------
// Canvas size

TSizeWindow::TSizeWindow(QWidget* parent) : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("TSizeWindow"));
  setModal(true);
  EditWidth = new SizeEdit(kMaxPixelField, this);
  EditWidth->setObjectName(QStringLiteral("EditWidth"));
  EditHeight = new SizeEdit(kMaxPixelField, this);
  EditHeight->setObjectName(QStringLiteral("EditHeight"));
  BitBtn1 = NamedButton("BitBtn1", QStringLiteral("OK"), this);
  BitBtn2 = NamedButton("BitBtn2", QStringLiteral("Cancel"), this);
  BitBtn1->setDefault(true);

  auto* fields = new QGridLayout;
  fields->addWidget(NamedLabel("LabelWidth", QStringLiteral("Width"), this), 0, 0);
  fields->addWidget(EditWidth, 0, 1);
  fields->addWidget(NamedLabel("LabelHeight", QStringLiteral("Height"), this), 1, 0);
  fields->addWidget(EditHeight, 1, 1);

  Anchors = new QButtonGroup(this);
  auto* grid = new QGridLayout;
  // Button i sits at row i / 3, column i % 3 and has group id i, so i = 4 (RadioButton5) is the
  // middle cell, which is checked by default.
  for (int i = 0; i < 9; ++i) {
    RadioButtons[i] = new QRadioButton(this);
    RadioButtons[i]->setObjectName(QStringLiteral("RadioButton%1").arg(i + 1));
    Anchors->addButton(RadioButtons[i], i);
    grid->addWidget(RadioButtons[i], i / 3, i % 3);
  }
  RadioButtons[4]->setChecked(true);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(fields);
  layout->addLayout(grid);
  layout->addLayout(ButtonRow(BitBtn1, BitBtn2));
  // interpretText commits half-typed text before accept, so ChosenWidth and ChosenHeight see it.
  connect(BitBtn1, &QPushButton::clicked, this, [this] {
    EditWidth->interpretText();
    EditHeight->interpretText();
    accept();
  });
  connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
  LocalizeWindow(this);
}

void TSizeWindow::LoadFrom(const QString& documentName, int width, int height) {
  setWindowTitle(CanvasDialogCaption(LocalizedTexts().TxtResizeTitle, documentName, width, height));
  EditWidth->setValue(width);
  EditHeight->setValue(height);
}

int TSizeWindow::ChosenWidth() const {
  return EditWidth->value();
}
int TSizeWindow::ChosenHeight() const {
  return EditHeight->value();
}

// Indexes run row by row from the top left: 0 is top left, 4 is the centre and 8 is bottom right.
int TSizeWindow::Anchor() const {
  for (int i = 0; i < 9; ++i)
    if (RadioButtons[i]->isChecked()) return i;
  return 4;
}

// ---------------------------------------------------------------------------
// Resolution

void SyncAspect(ResoFields& f, int paperWidth, int paperHeight, bool fixedRatio, bool lastAxisX) {
  // A canvas without a size leaves the fields alone. Each per-cent is first capped so its pixel
  // result fits kMaxPixelField. With the fixed ratio, the axis not edited last is then derived: on
  // a 400 by 300 canvas with pixelX 200 edited, pixelY becomes trunc(200 / 400 * 300) = 150 and
  // perY takes perX. Last, all four are clamped to their field ranges.
  if (paperWidth <= 0 || paperHeight <= 0) return;
  const double pw = paperWidth;
  const double ph = paperHeight;
  if (TruncI(pw * f.perX / 100.0) > kMaxPixelField) f.perX = TruncI(kMaxPixelField / pw * 100.0);
  if (TruncI(ph * f.perY / 100.0) > kMaxPixelField) f.perY = TruncI(kMaxPixelField / ph * 100.0);
  if (fixedRatio) {
    if (lastAxisX) {
      f.pixelY = TruncI(f.pixelX / pw * ph);
      f.perY = f.perX;
    } else {
      f.pixelX = TruncI(f.pixelY / ph * pw);
      f.perX = f.perY;
    }
  }
  // The up-downs keep their ranges.
  f.pixelX = std::clamp(f.pixelX, 1, kMaxPixelField);
  f.pixelY = std::clamp(f.pixelY, 1, kMaxPixelField);
  f.perX = std::clamp(f.perX, 1, kMaxPercentField);
  f.perY = std::clamp(f.perY, 1, kMaxPercentField);
}

TResoWindow::TResoWindow(QWidget* parent) : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("TResoWindow"));
  setModal(true);
  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  auto* pixelPage = new QWidget;
  pixelPage->setObjectName(QStringLiteral("TabSheet1"));
  auto* perPage = new QWidget;
  perPage->setObjectName(QStringLiteral("TabSheet2"));
  EditPixelX = new SizeEdit(kMaxPixelField, pixelPage);
  EditPixelX->setObjectName(QStringLiteral("EditPixelX"));
  EditPixelY = new SizeEdit(kMaxPixelField, pixelPage);
  EditPixelY->setObjectName(QStringLiteral("EditPixelY"));
  EditPerX = new SizeEdit(kMaxPercentField, perPage);
  EditPerX->setObjectName(QStringLiteral("EditPerX"));
  EditPerY = new SizeEdit(kMaxPercentField, perPage);
  EditPerY->setObjectName(QStringLiteral("EditPerY"));
  // Both per-cent fields start at 100; pixel fields are set by LoadFrom.
  EditPerX->setValue(100);
  EditPerY->setValue(100);

  auto* pixelGrid = new QGridLayout(pixelPage);
  pixelGrid->addWidget(NamedLabel("LabelWidth", QStringLiteral("NewWidth"), pixelPage), 0, 0);
  pixelGrid->addWidget(EditPixelX, 0, 1);
  pixelGrid->addWidget(NamedLabel("LabelHeight", QStringLiteral("NewHeight"), pixelPage), 1, 0);
  pixelGrid->addWidget(EditPixelY, 1, 1);
  auto* perGrid = new QGridLayout(perPage);
  perGrid->addWidget(NamedLabel("LabelWidth2", QStringLiteral("NewWidth"), perPage), 0, 0);
  perGrid->addWidget(EditPerX, 0, 1);
  perGrid->addWidget(new QLabel(QStringLiteral("%"), perPage), 0, 2);
  perGrid->addWidget(NamedLabel("LabelHeight2", QStringLiteral("NewHeight"), perPage), 1, 0);
  perGrid->addWidget(EditPerY, 1, 1);
  perGrid->addWidget(new QLabel(QStringLiteral("%"), perPage), 1, 2);
  PageControl1->addTab(pixelPage, QStringLiteral("pixel"));
  PageControl1->addTab(perPage, QStringLiteral("%"));

  CheckFixed = new QCheckBox(this);
  CheckFixed->setObjectName(QStringLiteral("CheckFixed"));
  CheckFixed->setChecked(true);
  BitBtn1 = NamedButton("BitBtn1", QStringLiteral("OK"), this);
  BitBtn2 = NamedButton("BitBtn2", QStringLiteral("Cancel"), this);
  BitBtn1->setDefault(true);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PageControl1);
  layout->addWidget(CheckFixed);
  layout->addWidget(NamedLabel("LabelCaution", QString(), this));
  layout->addLayout(ButtonRow(BitBtn1, BitBtn2));

  // Focusing a field records its axis. An arrow step records the axis and syncs, and a typed key
  // syncs using the axis recorded on focus.
  const auto hook = [this](SizeEdit* edit, bool axisX) {
    connect(edit, &SizeEdit::entered, this, [this, axisX] { LastAxisX = axisX; });
    connect(edit, &SizeEdit::stepped, this, [this, axisX] {
      LastAxisX = axisX;
      Sync();
    });
    connect(edit, &SizeEdit::edited, this, [this] { Sync(); });
  };
  hook(EditPixelX, true);
  hook(EditPerX, true);
  hook(EditPixelY, false);
  hook(EditPerY, false);
  connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
  connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
  LocalizeWindow(this);
}

ResoFields TResoWindow::Fields() const {
  return {EditPixelX->value(), EditPixelY->value(), EditPerX->value(), EditPerY->value()};
}

void TResoWindow::SetFields(const ResoFields& f) {
  // Signals are blocked while the four values are written, so none of the fields' signals fire for
  // these changes.
  for (SizeEdit* e : {EditPixelX, EditPixelY, EditPerX, EditPerY}) e->blockSignals(true);
  EditPixelX->setValue(f.pixelX);
  EditPixelY->setValue(f.pixelY);
  EditPerX->setValue(f.perX);
  EditPerY->setValue(f.perY);
  for (SizeEdit* e : {EditPixelX, EditPixelY, EditPerX, EditPerY}) e->blockSignals(false);
}

void TResoWindow::Sync() {
  // Before LoadFrom the paper width is 0, and edits are not synced.
  if (paperWidth_ <= 0) return;
  ResoFields f = Fields();
  SyncAspect(f, paperWidth_, paperHeight_, CheckFixed->isChecked(), LastAxisX);
  SetFields(f);
}

void TResoWindow::LoadFrom(const QString& documentName, int width, int height) {
  setWindowTitle(
      CanvasDialogCaption(LocalizedTexts().TxtResolutionTitle, documentName, width, height));
  paperWidth_ = width;
  paperHeight_ = height;
  SetFields({width, height, 100, 100});
  // loaded_ is the baseline ChosenSize compares against to tell whether anything was changed.
  loaded_ = Fields();
}

std::optional<std::pair<int, int>> TResoWindow::ChosenSize() const {
  if (paperWidth_ <= 0 || paperHeight_ <= 0) return std::nullopt;
  const ResoFields f = Fields();
  // Only the current page counts. The pixel page gives the pixel fields; the per-cent page scales
  // the paper, so 640 wide at 150% gives trunc(960.0) = 960. Unchanged fields give nullopt.
  const bool pixelPage = PageControl1->currentIndex() == 0;
  if (pixelPage ? (f.pixelX == loaded_.pixelX && f.pixelY == loaded_.pixelY)
                : (f.perX == loaded_.perX && f.perY == loaded_.perY))
    return std::nullopt;
  int w = f.pixelX;
  int h = f.pixelY;
  if (!pixelPage) {
    w = TruncI(static_cast<double>(paperWidth_) * f.perX / 100.0);
    h = TruncI(static_cast<double>(paperHeight_) * f.perY / 100.0);
  }
  // A resample needs a pixel on each axis and stays within the layer limit.
  w = std::clamp(w, 1, kMaxCanvasSide);
  h = std::clamp(h, 1, kMaxCanvasSide);
  // A size that clamping brings back to the canvas's own also gives nullopt.
  if (w == paperWidth_ && h == paperHeight_) return std::nullopt;
  return std::make_pair(w, h);
}

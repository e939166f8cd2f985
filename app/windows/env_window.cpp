/*
 * Builds the preferences dialog (a JPEG quality slider, its percent label, and OK and Cancel
 * buttons) and keeps seven stored settings in step with the settings store. The constructor reads
 * all seven and the destructor writes them all back. OK also stores the quality at once,
 * recomposites the active document and reopens the tablet. Whenever the dialog appears, the slider
 * shows the accepted quality, so moves made before a Cancel are not kept.
 */
#include "app/windows/env_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/document.h"
#include "app/core/localization.h"
#include "app/windows/window_texts.h"
#include "app/core/program_state.h"
#include "engine/paper.h"
#include "platform/screen_metrics.h"
#include "platform/settings.h"

// A missing value gives kDefaultJpegQuality, while stored values outside the range are clamped: a
// stored 0 becomes 1 and 250 becomes 100.
int ReadJpegQuality(const SettingsStore& settings) {
  const auto stored = settings.ReadInteger(kQuilloramaKey, "JpegQuality");
  return stored ? std::clamp(*stored, 1, 100) : TEnvWindow::kDefaultJpegQuality;
}

TEnvWindow::TEnvWindow(ProgramState& program, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint),
      program_(program) {
  setObjectName("TEnvWindow");
  setWindowTitle(QString::fromUtf8("환경설정"));
  setAttribute(Qt::WA_InputMethodEnabled, false);

  LabelJpeg = new QLabel(QString::fromUtf8("JPEG저장품질"), this);
  LabelJpeg->setObjectName("LabelJpeg");
  Label2 = new QLabel(this);
  Label2->setObjectName("Label2");
  TrackBarJpeg = new QSlider(Qt::Horizontal, this);
  TrackBarJpeg->setObjectName("TrackBarJpeg");
  TrackBarJpeg->setRange(1, 100);
  TrackBarJpeg->setTickPosition(QSlider::TicksBelow);
  TrackBarJpeg->setTickInterval(10);
  BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
  BitBtn1->setObjectName("BitBtn1");
  BitBtn1->setDefault(true);
  BitBtn2 = new QPushButton(QStringLiteral("Cancel"), this);
  BitBtn2->setObjectName("BitBtn2");

  auto* top = new QHBoxLayout;
  top->addWidget(LabelJpeg);
  top->addStretch();
  top->addWidget(Label2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(BitBtn1);
  buttons->addWidget(BitBtn2);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(TrackBarJpeg);
  layout->addLayout(buttons);
  setFixedSize(300, 130);

  connect(TrackBarJpeg, &QSlider::valueChanged, this, &TEnvWindow::TrackBarJpegChange);
  connect(BitBtn1, &QPushButton::clicked, this, &TEnvWindow::BitBtn1Click);
  connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

  // Each setting that is not stored keeps its in-class default, because value_or falls back on the
  // member's current value.
  const SettingsStore& s = program_.Settings();
  JpegQuality = ReadJpegQuality(s);
  GridWidth = s.ReadInteger(kQuilloramaKey, "GridWidth").value_or(GridWidth);
  TabletCorrect = s.ReadBool(kQuilloramaKey, "TabletCorrect").value_or(TabletCorrect);
  TabletCorrectX = s.ReadInteger(kQuilloramaKey, "TabletCorrectX").value_or(TabletCorrectX);
  TabletCorrectY = s.ReadInteger(kQuilloramaKey, "TabletCorrectY").value_or(TabletCorrectY);
  TabletCorrectWidth =
      s.ReadInteger(kQuilloramaKey, "TabletCorrectWidth").value_or(TabletCorrectWidth);
  TabletCorrectHeight =
      s.ReadInteger(kQuilloramaKey, "TabletCorrectHeight").value_or(TabletCorrectHeight);
  // The label is filled by a direct call because setValue emits no valueChanged when JpegQuality
  // equals the slider's starting value of 1 (the bottom of its range), and the label would then
  // stay empty.
  TrackBarJpeg->setValue(JpegQuality);
  TrackBarJpegChange(TrackBarJpeg->value());
  LocalizeWindow(this);
}

// Every value is written back, including the grid width and tablet area that no control changes,
// so a dialog closed without OK still stores what it read.
TEnvWindow::~TEnvWindow() {
  SettingsStore& s = program_.Settings();
  s.WriteInteger(kQuilloramaKey, "JpegQuality", JpegQuality);
  s.WriteInteger(kQuilloramaKey, "GridWidth", GridWidth);
  s.WriteBool(kQuilloramaKey, "TabletCorrect", TabletCorrect);
  s.WriteInteger(kQuilloramaKey, "TabletCorrectX", TabletCorrectX);
  s.WriteInteger(kQuilloramaKey, "TabletCorrectY", TabletCorrectY);
  s.WriteInteger(kQuilloramaKey, "TabletCorrectWidth", TabletCorrectWidth);
  s.WriteInteger(kQuilloramaKey, "TabletCorrectHeight", TabletCorrectHeight);
}

QRect TEnvWindow::TabletArea() const {
  return TabletCorrect
             ? QRect(TabletCorrectX, TabletCorrectY, TabletCorrectWidth, TabletCorrectHeight)
             : QRect(0, 0, 100, 100);
}

int TEnvWindow::ShowCentred() {
  // Centres the dialog on the full-screen work area; for example, a 1920 x 1040 area puts the 300
  // x 130 dialog at (810, 455).
  move(FullScreenClientWidth() / 2 - width() / 2, FullScreenClientHeight() / 2 - height() / 2);
  return exec();
}

void TEnvWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Drops any slider move left by a Cancel, so each showing starts from the quality last accepted.
  TrackBarJpeg->setValue(JpegQuality);
}

void TEnvWindow::TrackBarJpegChange(int position) {
  Label2->setText(QStringLiteral("[%1%]").arg(position));
}

void TEnvWindow::BitBtn1Click() {
  JpegQuality = TrackBarJpeg->value();
  program_.Settings().WriteInteger(kQuilloramaKey, "JpegQuality", JpegQuality);
  // Only an active document whose paper is initialized is recomposited and redrawn.
  if (Document* d = program_.ActiveDocument(); d && d->Paper.IsInitialized()) {
    d->Paper.RecompositeAll();
    d->Redraw();
  }
  // Only a present tablet is reopened; LastTabletArea is set between Close and Open, so it already
  // holds the new area when the tablet opens again.
  TWinTab32& tablet = program_.Tablet;
  if (tablet.Present) {
    tablet.Close();
    LastTabletArea = TabletArea();
    tablet.Open();
  }
  accept();
}

/*
 * Builds the modal dialog asked before an event file is imported: two radio buttons choose
 * recorded or scaled replay, and a group holds a five-entry factor list with OK and Cancel below.
 * Scale turns the checked button and list index into a number through ReplayScaleFor, and
 * AskPlaybackOptions returns that number only on OK.
 */
#include "app/windows/playback_options.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/core/file_commands.h"
#include "app/core/localization.h"
#include "app/windows/window_texts.h"

TFormEventMul::TFormEventMul(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TFormEventMul"));
  setModal(true);
  auto* group = new QGroupBox(this);
  group->setObjectName(QStringLiteral("RadioGroup1"));
  RadioRecorded = new QRadioButton(QStringLiteral("Replay at the recorded size"), group);
  RadioRecorded->setObjectName(QStringLiteral("RadioRecorded"));
  RadioScaled = new QRadioButton(QStringLiteral("Replay scaled"), group);
  RadioScaled->setObjectName(QStringLiteral("RadioScaled"));
  RadioRecorded->setChecked(true);
  auto* groupLayout = new QVBoxLayout(group);
  groupLayout->addWidget(RadioRecorded);
  groupLayout->addWidget(RadioScaled);

  GroupBox1 = new QGroupBox(this);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  ComboBox1 = new QComboBox(GroupBox1);
  ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
  ComboBox1->setEditable(false);
  for (const char* item : {"0.5", "2.0", "3.0", "4.0", "5.0"})
    ComboBox1->addItem(QString::fromLatin1(item));
  // Index 1 preselects "2.0".
  ComboBox1->setCurrentIndex(1);
  auto* warning1 = new QLabel(GroupBox1);
  warning1->setObjectName(QStringLiteral("Label1"));
  auto* warning2 = new QLabel(GroupBox1);
  warning2->setObjectName(QStringLiteral("Label2"));
  auto* boxLayout = new QVBoxLayout(GroupBox1);
  boxLayout->addWidget(ComboBox1);
  boxLayout->addWidget(warning1);
  boxLayout->addWidget(warning2);
  // Set by hand because RadioScaled starts unchecked and its toggled signal, connected below,
  // fires only on a change.
  GroupBox1->setEnabled(false);

  BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
  BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  BitBtn1->setDefault(true);
  BitBtn2 = new QPushButton(QStringLiteral("Cancel"), this);
  BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(BitBtn1);
  buttons->addWidget(BitBtn2);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addWidget(GroupBox1);
  layout->addLayout(buttons);

  // The factor list is usable exactly when scaled replay is chosen.
  connect(RadioScaled, &QRadioButton::toggled, GroupBox1, &QWidget::setEnabled);
  connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
  connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
  LocalizeWindow(this);
}

double TFormEventMul::Scale() const {
  // The index, not the shown text, is passed, so the order of the list's items must stay as
  // ReplayScaleFor reads them.
  return ReplayScaleFor(RadioScaled->isChecked(), ComboBox1->currentIndex());
}

std::optional<double> AskPlaybackOptions(QWidget* parent) {
  TFormEventMul dialog(parent);
  dialog.activateWindow();
  // Cancel, Escape or closing the window all end exec as Rejected; the scale is read while the
  // stack dialog still exists.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Scale();
}

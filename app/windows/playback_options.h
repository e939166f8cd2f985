// The playback options asked before an event file is imported: replay at
// the recorded size, or scaled by one of five factors.
#pragma once
#include <QDialog>
#include <optional>

class QComboBox;
class QGroupBox;
class QPushButton;
class QRadioButton;

class TFormEventMul : public QDialog {
  Q_OBJECT
 public:
  explicit TFormEventMul(QWidget* parent = nullptr);
  // The replay scale the choices give.
  double Scale() const;

  QRadioButton* RadioRecorded = nullptr;  // item 0 of the radio group
  QRadioButton* RadioScaled = nullptr;    // item 1
  QGroupBox* GroupBox1 = nullptr;
  QComboBox* ComboBox1 = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QPushButton* BitBtn2 = nullptr;
};

// Shows the dialog modally; the scale on OK, nullopt on Cancel.
std::optional<double> AskPlaybackOptions(QWidget* parent);

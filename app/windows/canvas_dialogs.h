// The three canvas dialogs: a new canvas (with its size presets), the canvas
// size with the nine anchors, and the resolution. The dialogs only collect a
// size; the main window records and applies it, so the rules here can be
// tested without a document.
#pragma once
#include <QDialog>
#include <QSpinBox>
#include <optional>

#include "app/core/document.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTabBar;
class QTabWidget;
class SettingsStore;

inline constexpr int kMaxPercentField = 1600;
// The largest canvas a layer stack holds (the tile grid).
inline constexpr int kMaxCanvasSide = 6399;

// The rule a size edit applies on every key release: an empty text gives 1,
// one to four digits give their value, five or more give the field's maximum.
// The result always lies in 1..maximum; text that is not digits gives 1.
int ApplyLengthRule(const QString& text, int maximum);

// An edit with an up-down that takes digits only (typed or pasted) and
// applies the length rule, so a fifth digit turns the value into the maximum
// rather than being refused.
class SizeEdit : public QSpinBox {
  Q_OBJECT
 public:
  explicit SizeEdit(int maximum, QWidget* parent = nullptr);

 signals:
  // The user changed the value by typing (after the length rule) or by the
  // arrows; not emitted for setValue from code.
  void edited();
  void entered();
  // An arrow click or key changed the value.
  void stepped();

 protected:
  QValidator::State validate(QString& input, int& pos) const override;
  int valueFromText(const QString& text) const override;
  void fixup(QString& input) const override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 public:
  void stepBy(int steps) override;
  // The edit inside (for tests and key forwarding).
  QLineEdit* Edit() const { return lineEdit(); }
};

// The new-canvas dialog: five presets and the clipboard's size.
class TNewWindow : public QDialog {
  Q_OBJECT
 public:
  explicit TNewWindow(SettingsStore& settings, QWidget* parent = nullptr);
  static constexpr int kClipboardTab = 5;

  // Loads the sizes of the selected tab (activation and tab change).
  void LoadSizes();
  int ChosenWidth() const;
  int ChosenHeight() const;

  QTabBar* TabControl1 = nullptr;
  SizeEdit* EditWidth = nullptr;
  SizeEdit* EditHeight = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QPushButton* BitBtn2 = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Confirm();
  SettingsStore& settings_;
};

// The canvas-size dialog.
class TSizeWindow : public QDialog {
  Q_OBJECT
 public:
  explicit TSizeWindow(QWidget* parent = nullptr);
  // Caption and fields for the active document.
  void LoadFrom(const QString& documentName, int width, int height);
  int ChosenWidth() const;
  int ChosenHeight() const;
  // 0..8 from RadioButton1..9; 4 when none is checked.
  int Anchor() const;

  SizeEdit* EditWidth = nullptr;
  SizeEdit* EditHeight = nullptr;
  QRadioButton* RadioButtons[9] = {};
  QButtonGroup* Anchors = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QPushButton* BitBtn2 = nullptr;
};

struct ResoFields {
  int pixelX = 1, pixelY = 1, perX = 100, perY = 100;
};
// Keeps the two pages consistent after an edit of a PW x PH canvas: the
// per-cent width or height is cut so the result stays within 5000 pixels,
// and with the fixed ratio the other axis follows the one edited last.
void SyncAspect(ResoFields& fields, int paperWidth, int paperHeight, bool fixedRatio,
                bool lastAxisX);

// The resolution dialog.
class TResoWindow : public QDialog {
  Q_OBJECT
 public:
  explicit TResoWindow(QWidget* parent = nullptr);
  void LoadFrom(const QString& documentName, int width, int height);
  // The new size, or nullopt when OK would leave the canvas as it is (the
  // fields still hold what was loaded, or the size is the canvas's own).
  // Each axis is at least 1 and at most the layer limit.
  std::optional<std::pair<int, int>> ChosenSize() const;

  ResoFields Fields() const;
  void SetFields(const ResoFields& fields);
  void Sync();

  QTabWidget* PageControl1 = nullptr;
  SizeEdit* EditPixelX = nullptr;
  SizeEdit* EditPixelY = nullptr;
  SizeEdit* EditPerX = nullptr;
  SizeEdit* EditPerY = nullptr;
  QCheckBox* CheckFixed = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QPushButton* BitBtn2 = nullptr;
  bool LastAxisX = true;

 private:
  int paperWidth_ = 0, paperHeight_ = 0;
  ResoFields loaded_;
};

// "Title - name W*H", the caption of the size and resolution dialogs.
QString CanvasDialogCaption(const QString& title, const QString& documentName, int width,
                            int height);


// TEnvWindow: the preferences dialog. It shows the JPEG save quality and
// keeps two stored settings that have no controls: the grid width and the
// tablet correction area. Values are read at creation and written back when
// the dialog goes; OK also stores the quality at once, since the file
// commands read it from the settings.
#pragma once
#include <QDialog>
#include <QRect>

class QLabel;
class QPushButton;
class QSlider;
class ProgramState;
class SettingsStore;

// The stored quality within 1..100 (a damaged value must not reach the
// slider or the JPEG writer); 80 when none is stored.
int ReadJpegQuality(const SettingsStore& settings);

class TEnvWindow : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kDefaultJpegQuality = 80;

  TEnvWindow(ProgramState& program, QWidget* parent);
  ~TEnvWindow() override;

  int JpegQuality = kDefaultJpegQuality;
  int GridWidth = 25;
  bool TabletCorrect = false;
  int TabletCorrectX = 0;
  int TabletCorrectY = 0;
  int TabletCorrectWidth = 100;
  int TabletCorrectHeight = 100;

  // The area the tablet context is opened with: the correction area when
  // TabletCorrect is set, else (0, 0, 100, 100).
  QRect TabletArea() const;
  // The area the last OK passed on to the tablet (the platform's context
  // takes no area, so it is kept for whoever opens the tablet).
  QRect LastTabletArea;

  // In the middle of the full-screen work area, then modal (the File menu's
  // preferences item); the dialog's result.
  int ShowCentred();

  QSlider* TrackBarJpeg = nullptr;
  QLabel* LabelJpeg = nullptr;
  QLabel* Label2 = nullptr;
  QPushButton* BitBtn1 = nullptr;  // OK
  QPushButton* BitBtn2 = nullptr;  // Cancel

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void TrackBarJpegChange(int position);
  void BitBtn1Click();

  ProgramState& program_;
};

// TToolWindow: what every floating tool window of the program shares. A tool
// window is a Qt::Tool child of the main window that stays on top, keeps the
// input method off, hands every key (TAB included: there is no focus chain)
// to the one shortcut handler, publishes the hints of its controls to the
// hint line, and takes its place from its default place (computed from the
// screen metrics by the window itself) and then the stored values.
#pragma once
#include <QString>
#include <QWidget>
#include <optional>

class ProgramState;

class TToolWindow : public QWidget {
  Q_OBJECT

 public:
  // formName is the window's class name, which the localisation finds it by.
  TToolWindow(ProgramState& program, QWidget* frame, const char* formName);

  ProgramState& Program() const { return program_; }

  // The outer size (frame included) that the default places are computed
  // from; before the window is shown the frame is not known and the client
  // size stands in.
  QSize OuterSize() const;
  // Moves the window's outer top-left corner to (left, top).
  void MoveOuterTo(int left, int top);

  // Places the window at its default place, then at the stored left and top
  // (names under the program's key) where present. Sizeable windows also
  // read their stored width and height (empty names: fixed size).
  void RestorePlace(const char* leftName, const char* topName, const char* widthName = nullptr,
                    const char* heightName = nullptr, QSize defaultSize = {});
  // Writes the place back (the window's destruction).
  void StorePlace(const char* leftName, const char* topName, const char* widthName = nullptr,
                  const char* heightName = nullptr) const;

  // A control's hint: its tool tip, and the hint line while the mouse is on
  // it.
  void SetHint(QWidget* control, const QString& text);

  // Each window's own default place.
  virtual void SetDefaultPosition() = 0;

 protected:
  // A client size that the user cannot change.
  void SetFixedClientSize(int width, int height);
  void keyPressEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool) override { return false; }
  bool eventFilter(QObject* watched, QEvent* event) override;
  void childEvent(QChildEvent* event) override;

 private:
  ProgramState& program_;
};

// TLayerWindow: the floating list of the active document's layers, top layer
// first, one drawn row per layer (visibility, mode, thumbnail, opacity knob),
// with the window's own menus for the layer commands and filters.
//
// Every change is first recorded in the active drawing window's event
// streams, exactly as the replay reads it back, and then made on the layer
// stack: the structure of the stack and the selection go to stream 0, the
// edits of one layer to the document's own stream. In a network room the
// structure commands are off and a member may select, drag and filter only
// its own layers.
#pragma once
#include <QPointer>
#include <QTimer>
#include <array>

#include "app/core/document.h"
#include "app/windows/tool_window.h"
#include "engine/px.h"

class QAction;
class QMenu;
class QMenuBar;
class QScrollBar;
class QStatusBar;
class Document;
class TPaintBox;
class TPaper;
struct PaintBoxMouse;

// What a room member may touch. A local document belongs wholly to its user.
// In a room the stack holds Members x (layers per member) layers, member k
// owning the k-th run of them.
int RoomLayersPerMember(const TPaper& paper);
// The layer belongs to another member of the room (false in a local document).
bool IsOtherMembersLayer(const TPaper& paper, int layer);

// The enabled items of the three menus for a document (nullptr: none).
struct LayerMenuEnabling {
  bool NewLayer = false;  // the three new-layer items
  bool Delete = false;
  bool Combine = false;
  bool Copy = false;
  bool CombineLower = false;
  bool Filters = false;
  bool operator==(const LayerMenuEnabling&) const = default;
};
LayerMenuEnabling LayerMenuEnablingFor(Document* doc);

// The opacity a knob drag at list x gives.
uint8_t KnobOpacityAt(int x);

class TLayerWindow : public TToolWindow {
  Q_OBJECT

 public:
  static constexpr int kRowWidth = 175;
  static constexpr int kRowHeight = 50;
  static constexpr int kWindowWidth = 210;
  static constexpr int kStatusHeight = 19;
  static constexpr int kScrollWidth = 16;
  static constexpr int kGap = 20;
  static constexpr TPixel kListColor = 0xFF808080;

  TLayerWindow(ProgramState& program, QWidget* frame);
  ~TLayerWindow() override;

  // Redraws the list for the active document, or clears it without one.
  void RedrawList();
  void RedrawList(Document* doc);
  void ClearList();
  // The layer under list point y (-1 outside the rows) and the y inside its
  // row.
  int HitTestRow(int y, int& rowY) const;
  static int HitTestRow(int y, int count, int scroll, int& rowY);
  void DrawLayerRow(const TPaper& paper, TPX& dest, int layer, int top) const;
  void BlitList();
  void SetDefaultPosition() override;
  // The tick's memory figures: the caption and the status line.
  void ShowMemory(const QString& caption, const QString& status);
  // No document left: the status line empty, the caption without figures.
  void ClearMemory();

  // Menu commands (the menu items run these).
  void NewLayer(uint8_t mode);
  void DeleteLayer();
  void CombineVisible();
  void CopyLayer();
  void CombineLower();
  using Filter = LayerFilter;
  void ApplyFilter(Filter filter);

  // The list's image and widgets (tests read them).
  const TPX& ListBuffer() const { return listBuffer_; }
  TPaintBox* List() const { return list_; }
  QScrollBar* ScrollBar() const { return scrollBar_; }
  QStatusBar* StatusBar() const { return status_; }
  QMenuBar* MenuBar() const { return menuBar_; }
  QMenu* Menu(const char* name) const;
  QAction* Item(const char* name) const;
  int ListHeight() const;

  bool OpacityDrag = false;
  bool ReorderDrag = false;
  int DragX = 0, DragY = 0;
  int DragLayer = 0;
  QTimer Timer1;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void BuildMenus();
  void BuildImages();
  // Combine the visible layers, or the current one into the one below.
  void Merge(bool lower);
  void UpdateMenus();
  void Layout();
  void MouseDown(const PaintBoxMouse& m);
  void MouseMove(const PaintBoxMouse& m);
  void MouseUp(const PaintBoxMouse& m);
  void AutoScroll();
  // Ends a drag that lost its release: an opacity drag is recorded in its
  // own document as a release would, a reorder drag is dropped.
  void EndDrags();
  void GiveFocusBack();
  Document* Active() const;
  void Unchanged(Document& d);
  // A drawing window went: the list follows once it is gone.
  void DocumentGone();

  TPX listBuffer_{kWindowWidth, 100};
  TPX rowTemplate_{125, kRowHeight};
  TPX dragRowImage_{kRowWidth, kRowHeight};
  std::array<TPX, 6> icons_;
  // The device ratio the row images were drawn at (0: not drawn yet).
  double imagesRatio_ = 0;
  QPointer<Document> dragWindow_;
  TPaintBox* list_ = nullptr;
  QScrollBar* scrollBar_ = nullptr;
  QStatusBar* status_ = nullptr;
  QMenuBar* menuBar_ = nullptr;
  bool redrawing_ = false;
};

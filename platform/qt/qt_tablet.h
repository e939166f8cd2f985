// Feeds the tablet seam (platform/tablet.h) from Qt's tablet events through
// an application event filter. The filter never consumes or accepts a tablet
// event: Qt makes up mouse presses only for unaccepted tablet events, and the
// drawing window starts its strokes from those presses.
#pragma once
#include <QObject>

#include "platform/tablet.h"

class QEvent;

class QtTablet : public QObject {
  Q_OBJECT

 public:
  // Installs the filter on the application; the tablet object must outlive
  // this one. The context starts closed.
  explicit QtTablet(TabletSink& tablet, QObject* parent = nullptr);
  ~QtTablet() override;
  QtTablet(const QtTablet&) = delete;
  QtTablet& operator=(const QtTablet&) = delete;

  void Open() { tablet_.Open(); }
  void Close() { tablet_.Close(); }
  // Opens the context while the application is active and closes it while it
  // is not (the main window does this itself; the probe uses this).
  void FollowApplicationState();

  // Handles one event seen by the filter: True for a pen packet that was
  // stored. Qt shows a tablet event first to the window and then to each
  // widget on its way; only the window's copy counts, so every packet is
  // taken once.
  bool HandleEvent(QObject* receiver, QEvent* event);

 signals:
  // A pen packet was stored: the tablet object holds its values.
  void Packet();
  void ProximityChanged(bool inProximity);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TabletSink& tablet_;
};

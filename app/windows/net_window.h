// TNetWindow: the tool window a room starts from. Three pages: the server's
// (user name, password, "대기"), the client's (address, user name, password,
// "접속") and the settings (canvas size, port, members, layers per member).
// It owns the room (TNetRoom) and its transport, drives the handshake from
// its 250 ms timer, and serves the room as its host: it makes the room
// document's drawing window through the frame, locks its controls while a
// room runs and shows the room's traffic in its caption.
//
// The address, both user names and the canvas size are kept in the settings
// ("NetIP", "NetClientUser", "NetServerUser", "NetWidth", "NetHeight"); the
// port, the member count, the layers and the passwords are not.
#pragma once
#include <QTimer>
#include <functional>
#include <memory>

#include "app/room/net_room.h"
#include "app/windows/tool_window.h"

class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class TDrawWindow;

// Lines kept until the chat window takes the log over.
class TRoomLogLines : public IRoomLog {
 public:
  void ClearLog() override { Lines.clear(); }
  void AddLine(const std::string& utf8) override { Lines.push_back(utf8); }
  void SetMembers(const std::vector<std::string>& lines) override { Members = lines; }
  std::vector<std::string> Lines;
  std::vector<std::string> Members;
};

class TNetWindow : public TToolWindow, private IRoomHost {
  Q_OBJECT

 public:
  // `newDrawWindow` makes an empty drawing window as the frame's active MDI
  // child (the frame's call); `transport` nullptr: TCP on every IPv4 address.
  // `log` and `lobby`: the chat window and the lobby channel (nullptr: kept
  // here, and nobody told).
  TNetWindow(ProgramState& program, QWidget* frame, std::function<TDrawWindow*()> newDrawWindow,
             std::unique_ptr<ITransport> transport = nullptr, IRoomLog* log = nullptr,
             ILobbyNotifier* lobby = nullptr);
  ~TNetWindow() override;

  TNetRoom& Room() { return *room_; }
  TRoomLogLines& Log() { return log_; }

  // ButtonStandbyClick / ButtonConnectClick.
  void StartServer();
  void StartClient();
  void StopNetwork() { room_->StopNetwork(); }
  TRoomSettings Settings() const;
  void ApplySettings(const TRoomSettings& settings);

  QTimer& Timer1() { return timer_; }
  QTabWidget* Pages() const { return pages_; }
  QLineEdit* EditIP() const { return editIP_; }
  QPushButton* ButtonStandby() const { return buttonStandby_; }
  QPushButton* ButtonConnect() const { return buttonConnect_; }

  void SetDefaultPosition() override;

 private:
  void ReadStored();
  void WriteStored() const;
  void SetControlsEnabled(bool enabled);

  // IRoomHost.
  Document* NewRoomDocument() override;
  void RoomDocumentBuilt(Document& d) override;
  bool RunHeld(Document& d, const std::function<bool()>& work) override;
  void CloseRoomDocument(Document& d) override;
  void SetTickMode(bool active) override;
  void LockControls(bool locked) override;
  void ShowNetWindow(bool visible) override;
  void SetNetCaption(const std::string& text) override;
  void ShowInfo(const std::string& text) override;
  std::string AskEventFileName() override;

  std::function<TDrawWindow*()> newDrawWindow_;
  std::unique_ptr<ITransport> transport_;
  TRoomLogLines log_;
  ILobbyNotifier noLobby_;
  std::unique_ptr<TNetRoom> room_;
  QTimer timer_;
  QTabWidget* pages_ = nullptr;
  QLineEdit* editServerUser_ = nullptr;
  QLineEdit* editServerPassword_ = nullptr;
  QLineEdit* editIP_ = nullptr;
  QLineEdit* editClientUser_ = nullptr;
  QLineEdit* editClientPassword_ = nullptr;
  QPushButton* buttonStandby_ = nullptr;
  QPushButton* buttonConnect_ = nullptr;
  QSpinBox* spinWidth_ = nullptr;
  QSpinBox* spinHeight_ = nullptr;
  QSpinBox* spinPort_ = nullptr;
  QSpinBox* spinMembers_ = nullptr;
  QSpinBox* spinLayers_ = nullptr;
};

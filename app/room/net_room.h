// TNetRoom: the current network room of this copy, one object (tests run
// several in one process). It holds the room record (server flag, phase,
// handshake step, socket, bytes of the own stream sent, canvas shape) and
// NetRR, runs the join handshake on the network window's 250 ms timer, builds
// the room document, and does the tick's room steps: receive and replay the
// members' events, merge them into the room's record, send the own events;
// then the leave path when the room document closes.
//
// It reaches windows only through the interfaces below: the room document's
// window (IRoomHost), the chat window's panes (IRoomLog) and the lobby
// program (ILobbyNotifier). The room document is a drawing window's state.
//
// Members are outside input: each member stream is read through a framer
// that passes whole events only, and only what that member may do (its own
// layers for pixels). A stream that breaks the rules stops being replayed
// on every copy at the same event, so the copies stay equal.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/member_framer.h"
#include "net/my_socket.h"
#include "net/transport.h"
#include "net/wire_text.h"

class Document;
class WindowSurface;

enum TRoomPhase : uint8_t { rpNone = 0, rpJoining = 1, rpInRoom = 2, rpServerLost = 3 };
// jsBusy: logins from this address are not taken for now (a wrong password
// came from it a moment ago); try again later.
enum TJoinStatus : int32_t { jsOk = 0, jsRoomFull = -1, jsBadPassword = -2, jsBusy = -3 };
inline constexpr int32_t NetProtocolVersion = 10007;

// The chat window's two panes. Lines are plain text (never markup).
class IRoomLog {
 public:
  virtual ~IRoomLog() = default;
  virtual void ClearLog() = 0;
  virtual void AddLine(const std::string& utf8) = 0;
  // The member list, one line each, top to bottom.
  virtual void SetMembers(const std::vector<std::string>& lines) = 0;
};

// What the lobby program is told (a no-op where there is no lobby).
class ILobbyNotifier {
 public:
  virtual ~ILobbyNotifier() = default;
  virtual void MemberJoined() {}
  virtual void MemberLeft() {}
  virtual void ServerClosed() {}
};

// The windows around the room: the room document's drawing window, the
// network window's controls, message boxes and the save dialog.
class IRoomHost {
 public:
  virtual ~IRoomHost() = default;
  // A new, empty, active drawing window for the room document; nullptr
  // when none can be made.
  virtual Document* NewRoomDocument() = 0;
  // The document has its shape: place the window, fit and lay out the view,
  // set the caption, show it in the layer window.
  virtual void RoomDocumentBuilt(Document&) {}
  // Replayed events paint on the document's own surface and it shows what
  // they change (Document::Surface, Document::Refresh).
  // A member's heavy event (a whole-layer fill, a huge polygon): work
  // applies it and composes the picture. Run beside the window with the
  // document held where there is a window; inline here. work's result.
  virtual bool RunHeld(Document&, const std::function<bool()>& work) { return work(); }
  // The server is lost: close the room document's window soon (not from
  // inside the tick); its destruction runs the leave path.
  virtual void CloseRoomDocument(Document&) {}
  virtual void SetTickMode(bool /*active*/) {}
  // The network window's buttons and edits disabled and its timer running
  // (true), or enabled and stopped (false).
  virtual void LockControls(bool /*locked*/) {}
  virtual void ShowNetWindow(bool /*visible*/) {}
  virtual void SetNetCaption(const std::string&) {}
  virtual void ShowInfo(const std::string&) {}
  // The event save dialog; an empty answer is a cancel.
  virtual std::string AskEventFileName() { return {}; }
};

struct TRoomSettings {
  uint16_t Port = wire::kDefaultPort;
  std::string ServerUser = "HOST";
  std::string ServerPassword;
  std::string Address = "127.0.0.1";
  std::string ClientUser = "GUEST";
  std::string ClientPassword;
  int32_t Width = 600;
  int32_t Height = 600;
  int32_t MaxMembers = 3;
  int32_t LayersPerMember = 2;
};

class TNetRoom {
 public:
  static constexpr uint32_t kTimerMs = 250;
  static constexpr int32_t kMaxSide = 3000;
  // Bytes of one member's events taken ahead of their replay at most; the
  // rest waits in the socket (see Collect).
  static constexpr int64_t kReplayAhead = 1024 * 1024;

  TNetRoom(ITransport& transport, IRoomHost& host, IRoomLog& log, ILobbyNotifier& lobby,
           WireText text = WireText::FromSettings());
  ~TNetRoom();
  TNetRoom(const TNetRoom&) = delete;
  TNetRoom& operator=(const TNetRoom&) = delete;

  // The room record.
  bool IsServer = false;
  TRoomPhase RoomPhase = rpNone;
  int32_t JoinStep = 0;
  std::unique_ptr<TMySocket> RoomSocket;
  int64_t SentUpTo = 0;
  int32_t RoomWidth = 0, RoomHeight = 0;
  int32_t MaxMembers = 0, LayersPerMember = 0;
  // The member slot the receive step visited last.
  uint32_t NetRR = 0;

  // Starting and ending. StartServer gives false (the platform's report in
  // the log, the controls enabled) when it cannot listen.
  bool StartServer(const TRoomSettings& settings);
  void StartClient(const TRoomSettings& settings);
  void StopNetwork();
  // The 250 ms handshake step.
  void TimerStep();

  // The room document, while the room has one.
  Document* Doc() const { return doc_; }
  bool IsRoomDocument(const Document& d) const { return doc_ == &d; }

  // The tick's steps on the room document (any other document: nothing).
  // In the room phase: the own stream is the document's own slot.
  bool InRoom(const Document& d) const;
  // Receive and replay one paced step; false when the server is lost (the
  // window is being closed and the tick must stop).
  bool Receive(Document& d, int own);
  void Merge(Document& d);
  void Send(Document& d, int own);
  // The network window's caption: "<Server> SEND:120 RECV:340 SYNC:100[%]".
  std::string Caption(const Document& d) const;

  // The leave path, from the room document's destruction (before the
  // document goes), or from any document's while the server is lost.
  bool NeedsLeavePath(const Document& d) const;
  void LeaveRoom(Document& d);

  // The chat window's panes and the lobby, once they exist.
  void SetLog(IRoomLog& log) { log_ = &log; }
  void SetLobby(ILobbyNotifier& lobby) { lobby_ = &lobby; }

  // Chat: sends a line to everybody and logs it, once the socket is logged in
  // (false otherwise; the line is then discarded).
  bool SendChat(const std::string& text);
  std::string OwnName() const { return ownName_; }

  // A member stream stopped being replayed because it broke the rules.
  bool StreamBroken(int slot) const { return framers_[static_cast<size_t>(slot)].Broken(); }
  const TMemberFramer& Framer(int slot) const { return framers_[static_cast<size_t>(slot)]; }

  // Replay pacing: 8, 4 and 2 ms for 2, 3 and 4 members.
  static uint32_t StepInterval(int32_t maxMembers);
  // The pace keeps up with a member only while it draws no faster than it
  // clears. Once a member's unreplayed steps are more than the pace clears
  // in kCatchUpFromMs, its replay takes as many steps per tick as it needs
  // to clear what is waiting within kCatchUpWithinMs of its arrival, until
  // nothing waits; then the pace alone again. Only when steps are taken
  // changes: the events, their order and the document stay the same.
  static constexpr uint32_t kCatchUpFromMs = 250;
  static constexpr uint32_t kCatchUpWithinMs = 500;
  // Replay steps the pace gives one member a second.
  static int64_t PacedStepsPerSecond(int32_t maxMembers);
  // A member's replay steps waiting (events, and a stroke's points).
  int64_t WaitingSteps(int slot) const { return catchUp_[static_cast<size_t>(slot)].Backlog; }
  bool CatchingUp(int slot) const { return catchUp_[static_cast<size_t>(slot)].Active; }
  // "<Server> SEND:120 RECV:340 SYNC:100[%]".
  static std::string CaptionText(bool server, uint64_t sent, uint64_t received, int sync);
  // Control characters of peer text become spaces, so a peer cannot forge
  // log lines.
  static std::string PlainLine(const std::string& text);

 private:
  void ServerTimer();
  // The server's side of the join, from the timer and from the tick between
  // the host's strokes.
  void ServerJoinStep();
  void SendReply(int32_t slot, int32_t status);
  void AnswerLockedOut();
  void ClientTimer();
  bool ReadReply();
  bool BuildRoomDocument(int32_t ownSlot);
  void ResetOwnLayers(Document& d, int32_t ownSlot);
  void SyncLayersFor(Document& d, int32_t newcomer);
  // Appends the own layers' settings to the own stream.
  void SyncOwnLayers(Document& d, int own);
  void ChatReceived();
  void MembersChanged();
  void AnnounceDepartures();
  // Moves a member's received bytes through its framer into its stream.
  void Collect(Document& d, int slot);
  void StreamBrokeNotice(int slot);
  void LayerRefusedNotice(int slot);
  bool Draining(const Document& d, int slot) const;
  // One replay step of a member; false when none was taken (the event
  // waits). With `refreshLater`, a wanted refresh is left to the caller.
  bool PlayOneStep(Document& d, int slot, bool* refreshLater = nullptr);
  // The steps beyond the pace for members whose replay fell behind.
  void CatchUp(Document& d, int own, int members);

  ITransport& transport_;
  IRoomHost& host_;
  IRoomLog* log_;
  ILobbyNotifier* lobby_;
  WireText text_;
  Document* doc_ = nullptr;
  std::string ownName_;
  std::string roomPassword_;
  int32_t joinSlot_ = 0;
  std::array<TMemberFramer, 4> framers_{};
  std::array<bool, 4> brokenNoticed_{};
  std::array<bool, 4> overflowNoticed_{};
  std::array<bool, 4> layerNoticed_{};
  std::array<uint64_t, 4> layerRefusedBefore_{};  // the framer's count when the slot changed hands
  struct TCatchUp {
    int64_t Backlog = 0;   // replay steps waiting in the member's stream
    bool Active = false;   // taking steps beyond the pace
    bool Arrived = false;  // steps came since the rate was set
    int64_t Rate = 0;      // steps a second while active
    uint32_t Since = 0;    // when the rate was set
    int64_t Taken = 0;     // catch-up steps taken since then
  };
  std::array<TCatchUp, 4> catchUp_{};
  // Client: a slot that a newcomer has taken and whose first events have
  // not come yet; the own layers are sent again once they have.
  std::array<bool, 4> newcomer_{};
  std::array<bool, wire::kSlotCount> wasInUse_{};
  bool resyncOwnLayers_ = false;
  std::vector<uint8_t> collectBuffer_;
  // Server: the join being handled is that of this holder of joinSlot_.
  uint32_t joinGeneration_ = 0;
  std::array<std::string, 4> names_{};
  // The own stream's event being sent in several packets (bytes left).
  int64_t bigEventLeft_ = 0;
  bool leaving_ = false;
};

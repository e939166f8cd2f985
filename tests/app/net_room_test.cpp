// Whole rooms in one process: a server and clients, each with its own room
// document, over the fake network (with a fake clock) and over real loopback
// sockets. They join, draw at the same time, and once the room settles every
// copy's layers and composite are the same, and every copy's merged record
// replays alone into those layers. Refusals, a silent connection, a hostile
// member, a member leaving and the server leaving take their paths.
#include "app/room/net_room.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <thread>

#include "app/core/document.h"
#include "app/core/localization.h"
#include "app/windows/window_texts.h"
#include "app/windows/long_work.h"
#include "engine/channel.h"
#include "engine/event_file.h"
#include "engine/event_replay.h"
#include "engine/layer_stack.h"
#include "engine/selection.h"
#include "engine/stroke.h"
#include "net/fake_transport.h"
#include "net/qt_transport.h"
#include "platform/clock.h"

namespace {

struct Log : IRoomLog {
  std::vector<std::string> lines;
  std::vector<std::string> members;
  void ClearLog() override { lines.clear(); }
  void AddLine(const std::string& l) override { lines.push_back(l); }
  void SetMembers(const std::vector<std::string>& m) override { members = m; }
  bool Has(const std::string& l) const {
    return std::find(lines.begin(), lines.end(), l) != lines.end();
  }
};

struct Lobby : ILobbyNotifier {
  int joined = 0, left = 0, closed = 0;
  void MemberJoined() override { ++joined; }
  void MemberLeft() override { ++left; }
  void ServerClosed() override { ++closed; }
};

// A room host without windows: the room document is a plain state.
struct Host : IRoomHost {
  std::unique_ptr<Document> doc;
  bool locked = false;
  bool closeAsked = false;
  std::vector<std::string> infos;
  std::string saveAs;
  Document* NewRoomDocument() override {
    doc = std::make_unique<Document>();
    return doc.get();
  }
  void CloseRoomDocument(Document&) override { closeAsked = true; }
  // How a heavy event is run; inline when unset.
  std::function<bool(Document&, const std::function<bool()>&)> held;
  bool RunHeld(Document& d, const std::function<bool()>& work) override {
    return held ? held(d, work) : work();
  }
  void LockControls(bool l) override { locked = l; }
  void ShowInfo(const std::string& t) override { infos.push_back(t); }
  std::string AskEventFileName() override { return saveAs; }
};

// One running copy of the program, reduced to its room.
struct Copy {
  Copy(ITransport& t) : room(t, host, log, lobby, WireText("CP949")) {}
  Host host;
  Log log;
  Lobby lobby;
  TNetRoom room;
  TStroke brush;
  Document* Doc() { return room.Doc(); }
  TLayerMng& Layers() { return *Doc()->Paper.Layers; }
  int Own() { return Doc() && room.InRoom(*Doc()) ? Doc()->OwnIndex() : 0; }
  TEventPacket& OwnStream() { return Doc()->Packets[static_cast<size_t>(Own())]; }

  // The tick's room steps in their order.
  void Tick() {
    Document* d = Doc();
    if (!d) return;
    const int own = Own();
    if (!room.Receive(*d, own)) return;
    if (d->Packets[static_cast<size_t>(own)].InStroke) return;
    room.Merge(*d);
    room.Send(*d, own);
  }

  // Drawing as the pen handling and the tools record it.
  void StrokeBegin(float x, float y) {
    TPaper& p = Doc()->Paper;
    brush.SetLayerIndex(p.Layers->CurrentLayer());
    ApplyRecordedSettings(brush);
    float fx = x, fy = y, fp = 0.75f;
    ApplyRecordedPoint(fx, fy, fp);
    ASSERT_TRUE(p.BeginStroke(brush, fx, fy, fp));
    OwnStream().AddStrokeBegin(brush, fx, fy, fp);
  }
  void StrokeTo(float x, float y, float pressure = 0.5f) {
    ApplyRecordedPoint(x, y, pressure);
    Doc()->Paper.StrokeTo(brush, nullptr, x, y, pressure);
    OwnStream().AddStrokePoint(x, y, pressure);
  }
  void StrokeEnd(float x, float y) {
    float fp = 0;
    ApplyRecordedPoint(x, y, fp);
    OwnStream().AddStrokePoint(x, y, 0);
    Doc()->Paper.StrokeTo(brush, nullptr, x, y, 0);
    OwnStream().AddStrokeEnd();
    TPaperRect rect;
    Doc()->Paper.EndStroke(brush, nullptr, rect);
  }
  void Line(int x1, int y1, int x2, int y2) {
    brush.SetLayerIndex(Layers().CurrentLayer());
    ApplyRecordedSettings(brush);
    OwnStream().AddLine(brush, x1, y1, x2, y2);
    Doc()->Paper.DrawLine(brush, nullptr, x1, y1, x2, y2);
  }
  void FillRect(int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    const int l = Layers().CurrentLayer();
    Layers().PushUndoRect(l, x, y, w, h);
    OwnStream().AddFillRect(static_cast<uint8_t>(l), x, y, w, h, r, g, b);
    Layers().FillRect(l, x, y, w, h, (TPixel{r} << 16) | (TPixel{g} << 8) | b);
  }
  void FillPolygon(std::vector<TPoint> pts, uint8_t r, uint8_t g, uint8_t b) {
    const int l = Layers().CurrentLayer();
    int32_t bx = 0, by = 0, bw = 0, bh = 0;
    PointsBounds(pts, bx, by, bw, bh);
    Layers().PushUndoRect(l, bx, by, bw, bh);
    std::vector<EventPoint> ev;
    for (auto& p : pts) ev.push_back({p.X, p.Y});
    OwnStream().AddFillPolygon(static_cast<uint8_t>(l), ev, r, g, b);
    Layers().FillPolygon(l, *Doc()->Paper.Selection, pts, (TPixel{r} << 16) | (TPixel{g} << 8) | b);
  }
  void Offset(int dx, int dy) {
    const int l = Layers().CurrentLayer();
    Layers().PushUndoFull(l);
    Layers().Offset(l, dx, dy);
    OwnStream().AddOffsetLayer(static_cast<uint8_t>(l), dx, dy);
  }
  void Opacity(int layer, uint8_t v) {
    OwnStream().AddLayerOpacity(static_cast<uint8_t>(layer), v);
    Layers().SetOpacity(layer, v);
  }
  void Select(int layer) {
    OwnStream().AddSelectLayer(static_cast<uint8_t>(layer));
    Layers().SelectLayer(layer);
  }
  void Undo() {
    const int l = Layers().CurrentLayer();
    OwnStream().AddUndo(static_cast<uint8_t>(l));
    int x = 0, y = 0, w = 0, h = 0;
    Layers().Undo(l, x, y, w, h);
  }
};

uint64_t HashLayers(TPaper& p) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
  TLayerMng& layers = *p.Layers;
  mix(static_cast<uint64_t>(layers.LayerCount()));
  for (int i = 0; i < layers.LayerCount(); ++i) {
    mix(layers.GetMode(i));
    mix(layers.GetOpacity(i));
    mix(layers.GetVisible(i));
    const TBlockImage* img = layers.GetLayerImage(i);
    for (int y = 0; y < p.Height(); ++y)
      for (int x = 0; x < p.Width(); ++x) mix(img->GetPixel(x, y));
  }
  return h;
}

uint64_t HashComposite(TPaper& p) {
  p.RecompositeAll();
  uint64_t h = 1469598103934665603ull;
  for (int y = 0; y < p.Height(); ++y)
    for (int x = 0; x < p.Width(); ++x) h = (h ^ p.Composite.GetPixel(x, y)) * 1099511628211ull;
  return h;
}

// The record replayed alone into a local document.
uint64_t ReplayRecord(const TEventPacket& record) {
  TEventPacket events;
  events.Buffer.Reserve(record.Buffer.DataSize());
  events.Buffer.WriteBuffer(record.Buffer.Memory(), record.Buffer.DataSize());
  TPaper paper;
  TStroke stroke;
  for (int guard = 0; guard < 10000000; ++guard) {
    bool refresh = false;
    uint16_t code = 0;
    const bool more = PlayEvent(paper, events, stroke, nullptr, refresh, code);
    if (!more || (events.Buffer.Remaining() == 0 && !events.InStroke)) break;
  }
  return paper.IsInitialized() ? HashLayers(paper) : 0;
}

enum class Net { Fake, Loopback };

class Room : public ::testing::TestWithParam<Net> {
 protected:
  Room() {
    // The notices are checked in the program's own language unless a test
    // chooses another.
    Localize(langNative);
    if (GetParam() == Net::Fake) {
      clock_ = std::make_unique<FakeClock>(5000);
      scoped_ = std::make_unique<ScopedClock>(*clock_);
      transport_ = std::make_unique<FakeTransport>(net_, "10.0.0.1");
    } else {
      transport_ = std::make_unique<QtTransport>(QHostAddress(QHostAddress::LocalHost));
    }
    settings_.Port = 0;
    settings_.ServerPassword = "pw";
    settings_.ClientPassword = "pw";
    settings_.Width = 160;
    settings_.Height = 120;
    settings_.MaxMembers = 4;
    settings_.LayersPerMember = 2;
  }
  ~Room() override {
    copies_.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  Copy& NewCopy(ITransport* transport = nullptr) {
    copies_.push_back(std::make_unique<Copy>(transport ? *transport : *transport_));
    timerDue_.push_back(0);
    return *copies_.back();
  }
  void Drop(Copy& c) {
    for (size_t i = 0; i < copies_.size(); ++i)
      if (copies_[i].get() == &c) {
        copies_.erase(copies_.begin() + static_cast<std::ptrdiff_t>(i));
        timerDue_.erase(timerDue_.begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
  }
  Copy& StartServer() {
    Copy& s = NewCopy();
    EXPECT_TRUE(s.room.StartServer(settings_));
    port_ = s.room.RoomSocket->ListenPort();
    return s;
  }
  Copy& StartClient(const std::string& name, const std::string& password = "pw",
                    ITransport* from = nullptr) {
    Copy& c = NewCopy(from);
    TRoomSettings t = settings_;
    t.Port = port_;
    t.ClientUser = name;
    t.ClientPassword = password;
    c.room.StartClient(t);
    return c;
  }

  // One turn: events delivered, every copy's timer step and tick (but a
  // paused copy's: its window is not active, nothing it queued goes out).
  void Turn(const Copy* paused = nullptr) {
    if (GetParam() == Net::Fake) {
      net_.Pump();
      clock_->Advance(3);
    } else {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    for (size_t i = 0; i < copies_.size(); ++i) {
      Copy* c = copies_[i].get();
      if (c == paused) continue;
      // The network window's timer: every turn, or at its own period.
      const uint32_t now = timeGetTime();
      if (timerMs_ == 0 || static_cast<int32_t>(now - timerDue_[i]) >= 0) {
        c->room.TimerStep();
        timerDue_[i] = now + timerMs_;
      }
      c->Tick();
    }
  }
  bool Until(const std::function<bool()>& done, int fakeTurns = 20000,
             const Copy* paused = nullptr) {
    QElapsedTimer t;
    t.start();
    for (int i = 0; !done(); ++i) {
      if (GetParam() == Net::Fake ? i > fakeTurns : t.elapsed() > 60000) return false;
      Turn(paused);
    }
    return true;
  }
  bool JoinedAndUnlocked(Copy& c, Copy& server) {
    return Joined(c) && server.room.RoomPhase == rpInRoom && !server.room.RoomSocket->AcceptLock();
  }
  bool Joined(Copy& c) { return c.room.RoomPhase == rpInRoom && c.Doc() && !c.room.IsServer; }
  // Nothing left to send, relay or replay anywhere.
  bool Settled() {
    for (auto& c : copies_) {
      Document* d = c->Doc();
      if (!d || !c->room.RoomSocket) continue;
      TMySocket& s = *c->room.RoomSocket;
      if (c->room.SentUpTo != c->OwnStream().Buffer.DataSize()) return false;
      for (int k = 0; k < 4; ++k) {
        if (k == c->Own()) continue;
        const TEventPacket& p = d->Packets[static_cast<size_t>(k)];
        if (p.InStroke || p.Buffer.Remaining() > 0 || s.MemberDataAvailable(k) > 0) return false;
        if (d->SyncPos[static_cast<size_t>(k)] != static_cast<uint32_t>(p.Buffer.ReadPos()))
          return false;
      }
    }
    return true;
  }
  bool SettleFor(int quietTurns) {
    int quiet = 0;
    return Until([&] {
      quiet = Settled() ? quiet + 1 : 0;
      return quiet >= quietTurns;
    });
  }

  std::unique_ptr<FakeClock> clock_;
  std::unique_ptr<ScopedClock> scoped_;
  FakeNetwork net_;
  std::unique_ptr<ITransport> transport_;
  TRoomSettings settings_;
  uint16_t port_ = 0;
  std::vector<std::unique_ptr<Copy>> copies_;
  uint32_t timerMs_ = 0;  // 0: the timer step runs every turn
  std::vector<uint32_t> timerDue_;
};

TEST_P(Room, FourCopiesJoinDrawAtOnceAndEndEqual) {
  Copy& server = StartServer();
  ASSERT_NE(port_, 0);
  EXPECT_TRUE(server.log.Has("< 서버대기 >"));
  EXPECT_TRUE(server.host.locked);
  EXPECT_EQ(server.log.members, std::vector<std::string>{"@HOST"});
  ASSERT_EQ(server.Layers().LayerCount(), 8);
  EXPECT_EQ(server.Layers().CurrentLayer(), 0);
  std::vector<Copy*> clients;
  for (const char* name : {"ONE", "TWO", "THREE"}) {
    Copy& c = StartClient(name);
    ASSERT_TRUE(Until([&] {
      return Joined(c) && server.room.RoomPhase == rpInRoom &&
             !server.room.RoomSocket->AcceptLock();
    })) << name;
    clients.push_back(&c);
  }
  for (int i = 0; i < 3; ++i) {
    Copy& c = *clients[static_cast<size_t>(i)];
    EXPECT_EQ(c.Doc()->OwnIndex(), i + 1);
    EXPECT_EQ(c.Layers().LayerCount(), 8);
    EXPECT_EQ(c.Layers().CurrentLayer(), (i + 1) * 2);
    for (const char* line :
         {"< 서버인식 >", "< 캔버스  정보얻음 >", "<레이어장수: 2[장/명]>", "<접속완료>"})
      EXPECT_TRUE(c.log.Has(line)) << line;
    EXPECT_FALSE(c.host.locked == false);
  }
  EXPECT_TRUE(server.log.Has("ONE(127.0.0.1) 가 입장.현재2명.") ||
              server.log.Has("ONE(10.0.0.1) 가 입장.현재2명."));
  ASSERT_TRUE(Until([&] { return clients[2]->log.members.size() == 4; }));
  EXPECT_EQ(clients[2]->log.members, (std::vector<std::string>{"THREE", "TWO", "ONE", "@HOST"}));
  // Lobby: a room of 4 reports from the second join on.
  EXPECT_EQ(server.lobby.joined, 2);
  ASSERT_TRUE(SettleFor(10));

  // Everybody draws at the same time; strokes stay open across turns.
  std::vector<Copy*> all = {&server, clients[0], clients[1], clients[2]};
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < all.size(); ++i) {
      Copy& c = *all[i];
      const float base = 10.0f + 30.0f * static_cast<float>(i);
      c.brush.SetColor(0x102030u * static_cast<uint32_t>(i + 1 + round));
      c.StrokeBegin(base, 10.0f + 20.0f * round);
    }
    for (int p = 1; p <= 12; ++p) {
      for (size_t i = 0; i < all.size(); ++i)
        all[i]->StrokeTo(10.0f + 30.0f * static_cast<float>(i) + 2.0f * static_cast<float>(p),
                         12.0f + 20.0f * round + static_cast<float>(p));
      Turn();
    }
    for (size_t i = 0; i < all.size(); ++i)
      all[i]->StrokeEnd(40.0f + 30.0f * static_cast<float>(i), 30.0f + 20.0f * round);
    Turn();
  }
  for (size_t i = 0; i < all.size(); ++i) {
    Copy& c = *all[i];
    const int first = c.Doc()->OwnIndex() * 2;
    const int x = 5 + 35 * static_cast<int>(i);
    c.Line(x, 100, x + 25, 70);
    c.FillRect(x, 80, 20, 15, 200, 40, static_cast<uint8_t>(i * 50));
    c.Select(first + 1);
    c.FillPolygon({{x, 40}, {x + 20, 45}, {x + 5, 70}}, 10, 200, 90);
    c.Offset(3, -2);
    c.Undo();
    c.Offset(1, 1);
    c.Opacity(first, static_cast<uint8_t>(120 + i));
    // Honest copies may set visibility and opacity of others' layers (two
    // members setting one layer at once would each see their own last).
    c.Opacity((first + 3) % 8, static_cast<uint8_t>(200 + i));
  }
  ASSERT_TRUE(SettleFor(20));
  const uint64_t layers = HashLayers(server.Doc()->Paper);
  const uint64_t composite = HashComposite(server.Doc()->Paper);
  for (Copy* c : all) {
    EXPECT_EQ(HashLayers(c->Doc()->Paper), layers);
    EXPECT_EQ(HashComposite(c->Doc()->Paper), composite);
    EXPECT_EQ(ReplayRecord(c->Doc()->MergedRecord), layers);
    for (int k = 0; k < 4; ++k) EXPECT_FALSE(c->room.StreamBroken(k));
  }
  // Something was drawn on every member's layers.
  TPaper& p = server.Doc()->Paper;
  for (int k = 0; k < 4; ++k) {
    bool drawn = false;
    for (int y = 0; y < p.Height() && !drawn; ++y)
      for (int x = 0; x < p.Width() && !drawn; ++x)
        drawn = p.Layers->GetLayerImage(k * 2)->GetPixel(x, y) != 0xFFFFFFFFu;
    EXPECT_TRUE(drawn) << k;
  }
  const std::string caption = server.room.Caption(*server.Doc());
  EXPECT_EQ(caption.rfind("<Server> SEND:", 0), 0u) << caption;
  EXPECT_NE(caption.find("SYNC:100[%]"), std::string::npos) << caption;

  // A fourth client finds the room full; the room goes on.
  Copy& late = StartClient("LATE");
  ASSERT_TRUE(Until([&] { return late.room.RoomPhase == rpNone; }));
  EXPECT_TRUE(late.log.Has("<  인원 꽉참  >"));
  EXPECT_FALSE(late.host.locked);
  EXPECT_EQ(late.Doc(), nullptr);
  EXPECT_EQ(server.room.RoomPhase, rpInRoom);
  clients[0]->FillRect(0, 0, 10, 10, 1, 2, 3);
  server.FillRect(0, 0, 10, 10, 4, 5, 6);
  ASSERT_TRUE(SettleFor(20));
  EXPECT_EQ(HashLayers(clients[2]->Doc()->Paper), HashLayers(server.Doc()->Paper));

  // A member leaves: its last strokes still reach everybody, the server
  // announces it.
  Copy& two = *clients[1];
  two.FillRect(50, 50, 30, 30, 9, 9, 9);
  ASSERT_TRUE(Until([&] { return two.room.SentUpTo == two.OwnStream().Buffer.DataSize(); }));
  for (int i = 0; i < 30; ++i) Turn();  // its packets are on their way
  two.room.LeaveRoom(*two.Doc());
  EXPECT_EQ(two.room.RoomPhase, rpNone);
  EXPECT_EQ(two.room.RoomSocket, nullptr);
  ASSERT_TRUE(Until([&] { return server.log.Has("<TWO 가 퇴실:현재 3명>"); }));
  EXPECT_EQ(server.lobby.left, 1 + 1);  // the refused one, then TWO
  ASSERT_TRUE(SettleFor(20));
  EXPECT_EQ(HashLayers(clients[0]->Doc()->Paper), HashLayers(server.Doc()->Paper));
  EXPECT_EQ(HashLayers(clients[2]->Doc()->Paper), HashLayers(server.Doc()->Paper));

  // The server leaves: every client finds it lost, is told, may save.
  QTemporaryDir dir;
  const std::string saved = (dir.path() + "/one.wpe").toStdString();
  clients[0]->host.saveAs = saved;
  server.room.LeaveRoom(*server.Doc());
  EXPECT_TRUE(server.log.Has("<서버접속끝>"));
  EXPECT_EQ(server.lobby.closed, 1);
  for (Copy* c : {clients[0], clients[2]}) {
    ASSERT_TRUE(Until([&] { return c->host.closeAsked; }));
    EXPECT_EQ(c->room.RoomPhase, rpServerLost);
    Document& d = *c->host.doc;
    EXPECT_FALSE(d.Networked());
    EXPECT_TRUE(c->room.NeedsLeavePath(d));
    c->room.LeaveRoom(d);
    EXPECT_EQ(c->host.infos.front(), "서버다운되어 접속을 끊습니다.");
    EXPECT_EQ(c->room.RoomPhase, rpNone);
  }
  EXPECT_EQ(clients[0]->host.infos.back(), "이벤트파일을 저장했습니다.");
  EXPECT_EQ(clients[2]->host.infos.size(), 1u);  // cancelled: nothing saved
  TEventPacket loaded;
  ASSERT_TRUE(LoadFromFile(loaded, saved));
  EXPECT_EQ(ReplayRecord(loaded), HashLayers(clients[0]->host.doc->Paper));
}

TEST_P(Room, AWrongPasswordShowsItsNoticeAndUnlocks) {
  StartServer();
  Copy& c = StartClient("BAD", "nope");
  ASSERT_TRUE(Until([&] { return c.room.RoomPhase == rpNone; }));
  EXPECT_TRUE(c.log.Has("<   암호가 맞지않음     >"));
  EXPECT_FALSE(c.log.Has("<  인원 꽉참  >"));
  EXPECT_FALSE(c.host.locked);
  EXPECT_EQ(c.Doc(), nullptr);
}

struct Silent : IConnectionHandler {
  void OnConnected(IConnection&) override {}
  void OnReadable(IConnection& c) override {
    uint8_t b[4096];
    while (c.Read(b, sizeof b) > 0) {
    }
  }
  void OnDisconnected(IConnection&) override { closed = true; }
  void OnConnectFailed(IConnection&, const std::string&) override {}
  bool closed = false;
};

// A connection that never logs in holds nothing: the server stays in the
// room, its strokes and everybody's keep flowing, another newcomer gets in,
// and the silent one is dropped at its deadline.
TEST_P(Room, ASilentConnectionHoldsNoTrafficAndNoJoin) {
  Copy& server = StartServer();
  Copy& one = StartClient("ONE");
  ASSERT_TRUE(Until([&] { return JoinedAndUnlocked(one, server); }));
  Silent silent;
  std::string error;
  auto conn = transport_->Connect(GetParam() == Net::Fake ? "10.0.0.1" : "127.0.0.1", port_,
                                  &silent, error);
  ASSERT_TRUE(Until([&] { return server.room.RoomSocket->MemberCount() == 3; }));
  one.FillRect(5, 5, 20, 20, 1, 100, 1);
  server.FillRect(60, 5, 20, 20, 100, 1, 1);
  ASSERT_TRUE(Until([&] {
    return one.Layers().GetLayerImage(0)->GetPixel(70, 10) ==
               server.Layers().GetLayerImage(0)->GetPixel(70, 10) &&
           server.Layers().GetLayerImage(2)->GetPixel(10, 10) ==
               one.Layers().GetLayerImage(2)->GetPixel(10, 10);
  }));
  EXPECT_EQ(server.room.RoomPhase, rpInRoom);
  EXPECT_FALSE(server.room.RoomSocket->AcceptLock());
  // Strangers are nobody's business: the member lists do not show them.
  EXPECT_EQ(one.log.members, (std::vector<std::string>{"ONE", "@HOST"}));
  Copy& two = StartClient("TWO");
  ASSERT_TRUE(Until([&] { return JoinedAndUnlocked(two, server); }));
  EXPECT_EQ(two.Doc()->OwnIndex(), 3);  // slot 2 is the silent connection's
  if (GetParam() == Net::Fake) {
    clock_->Advance(TMySocket::kHandshakeDeadlineMs + 1);
    ASSERT_TRUE(Until([&] { return silent.closed; }));
  }
  two.FillRect(100, 50, 10, 10, 3, 3, 3);
  ASSERT_TRUE(SettleFor(20));
  EXPECT_EQ(HashLayers(one.Doc()->Paper), HashLayers(server.Doc()->Paper));
  EXPECT_EQ(server.Layers().GetLayerImage(6)->GetPixel(105, 55) & 0xFFFFFFu, 0x030303u);
}

// A member that logs in properly and then sends what no honest copy sends:
// events on others' layers, an empty stroke, structure events, a flood and
// an undefined code. Nothing of it reaches others' layers; its stream stops
// at the bad code on every copy, the server drops it, and the honest copies
// go on painting and stay equal.
TEST_P(Room, AHostileMemberCannotCrashStallOrDesyncTheRoom) {
  Copy& server = StartServer();
  Copy& one = StartClient("ONE");
  ASSERT_TRUE(Until([&] { return Joined(one) && !server.room.RoomSocket->AcceptLock(); }));
  TMySocket hostile(*transport_, WireText("CP949"));
  hostile.Connect(GetParam() == Net::Fake ? "10.0.0.1" : "127.0.0.1", port_, "EVIL", "pw");
  ASSERT_TRUE(Until([&] {
    hostile.Flush();
    return hostile.MyId() == 2 &&
           server.room.RoomSocket->MemberAdmission(2) == TAdmission::Admitted &&
           server.room.RoomPhase == rpInRoom;
  }));
  TEventPacket evil;
  evil.AddFillRect(0, 0, 0, 160, 120, 255, 0, 0);  // the server's layer
  evil.AddFillRect(2, 0, 0, 160, 120, 255, 0, 0);  // slot 1's layer
  evil.AddClearLayer(3);
  evil.AddLayerOpacity(200, 5);                    // a layer the room does not have
  evil.AddFillRect(4, 10, 10, 10, 10, 0, 0, 255);  // its own: allowed
  evil.AddNewLayer(0);
  evil.AddRotateRight();
  for (int i = 0; i < 300; ++i) evil.AddFillRect(5, i % 100, 0, 3, 3, 9, 9, 9);
  const uint8_t undefined[] = {0x34, 0x12, 1, 2, 3, 4, 5, 6};
  evil.Buffer.WriteBuffer(undefined, sizeof undefined);
  evil.AddFillRect(4, 0, 0, 160, 120, 0, 255, 0);  // after the bad code: never applied
  const uint8_t* bytes = evil.Buffer.Memory();
  const int32_t size = evil.Buffer.DataSize();
  int32_t sent = 0;
  one.FillRect(30, 30, 40, 40, 0, 0, 200);
  ASSERT_TRUE(Until([&] {
    if (sent < size) sent += hostile.SendData(-1, bytes + sent, std::min(size - sent, 1000));
    hostile.Flush();
    return sent == size && !server.room.RoomSocket->MemberInUse(2);
  }));
  server.FillRect(100, 60, 30, 30, 50, 50, 50);
  ASSERT_TRUE(SettleFor(30));
  for (Copy* c : {&server, &one}) {
    EXPECT_TRUE(c->log.Has("<EVIL : 잘못된 이벤트, 재생중지>"));
    // Its events on others' and missing layers are noted once.
    EXPECT_EQ(std::count(c->log.lines.begin(), c->log.lines.end(),
                         "<EVIL : 남의 레이어나 없는 레이어에 보낸 이벤트는 버림>"),
              1);
    EXPECT_EQ(c->room.Framer(2).DroppedEvents(), 6u);
    EXPECT_EQ(c->room.Framer(2).LayerRefusedEvents(), 4u);
    EXPECT_EQ(c->room.Framer(2).PassedEvents(), 301u);
    TLayerMng& l = c->Layers();
    EXPECT_EQ(l.LayerCount(), 8);
    EXPECT_EQ(l.GetLayerImage(0)->GetPixel(5, 100) & 0xFFFFFFu, 0xFFFFFFu);  // untouched
    EXPECT_EQ(l.GetLayerImage(2)->GetPixel(5, 5) & 0xFFFFFFu, 0xFFFFFFu);
    EXPECT_EQ(l.GetLayerImage(4)->GetPixel(15, 15) & 0xFFFFFFu, 0x0000FFu);
    EXPECT_EQ(l.GetLayerImage(4)->GetPixel(50, 50) & 0xFFFFFFu, 0xFFFFFFu);
  }
  EXPECT_TRUE(server.log.Has("<EVIL 가 퇴실:현재 2명>"));
  EXPECT_EQ(HashLayers(one.Doc()->Paper), HashLayers(server.Doc()->Paper));
  EXPECT_EQ(ReplayRecord(one.Doc()->MergedRecord), HashLayers(one.Doc()->Paper));
}

TEST(RoomSteps, PacingCaptionAndPlainLines) {
  EXPECT_EQ(TNetRoom::StepInterval(2), 8u);
  EXPECT_EQ(TNetRoom::StepInterval(3), 4u);
  EXPECT_EQ(TNetRoom::StepInterval(4), 2u);
  EXPECT_EQ(TNetRoom::CaptionText(true, 120, 340, 100), "<Server> SEND:120 RECV:340 SYNC:100[%]");
  // A client whose two peers' streams are replayed to 50 % and 100 %.
  FakeNetwork net;
  FakeTransport t(net, "10.0.0.1");
  Host host;
  Log log;
  Lobby lobby;
  TNetRoom room(t, host, log, lobby, WireText("CP949"));
  Document d;
  d.Paper.SetMembers(3);
  for (int k : {1, 2}) {
    for (int i = 0; i < 4; ++i) d.Packets[k].AddSelectLayer(1);
    d.Packets[k].Buffer.SetReadPos(k == 1 ? 6 : 12);
  }
  EXPECT_EQ(room.Caption(d), "<Client> SEND:0 RECV:0 SYNC:75[%]");
  EXPECT_EQ(TNetRoom::PlainLine("a\r\nb\tc"), "a  b c");
}

// The fake network only: these count steps against the fake clock.
class FakeRoom : public Room {};

TEST_P(FakeRoom, OneReplayStepPerIntervalAndOwnEventsWaitForTheStrokesEnd) {
  settings_.MaxMembers = 2;
  Copy& server = StartServer();
  Copy& one = StartClient("ONE");
  ASSERT_TRUE(Until([&] { return Joined(one) && server.room.RoomPhase == rpInRoom; }));
  ASSERT_TRUE(SettleFor(5));
  // Thirty small events from the server reach the client at once: less than
  // the pace clears in a quarter of a second, so the pace holds.
  for (int i = 0; i < 30; ++i) server.Opacity(0, static_cast<uint8_t>(i));
  for (int i = 0; i < 100 && one.room.RoomSocket->MemberDataAvailable(0) < 30 * 4; ++i) {
    net_.Pump();
    server.Tick();
  }
  ASSERT_EQ(one.room.RoomSocket->MemberDataAvailable(0), 30 * 4);
  const int32_t start = one.Doc()->Packets[0].Buffer.ReadPos();
  // Ticks every millisecond for 80 ms: one step per 8 ms.
  for (int i = 0; i < 80; ++i) {
    clock_->Advance(1);
    one.Tick();
  }
  const int32_t steps = (one.Doc()->Packets[0].Buffer.ReadPos() - start) / 4;
  EXPECT_GE(steps, 9);
  EXPECT_LE(steps, 10);

  // The own stroke open: the server's events still replay; nothing of the
  // own stream is merged or sent until the stroke ends.
  ASSERT_TRUE(SettleFor(5));
  const int64_t sentBefore = one.room.SentUpTo;
  const int32_t mergedBefore = one.Doc()->MergedRecord.Buffer.DataSize();
  one.StrokeBegin(20, 20);
  constexpr int kPoints = 1661;  // 27 + 6 * 1661 = 9993 bytes
  for (int i = 1; i < kPoints; ++i) one.StrokeTo(20.0f + static_cast<float>(i % 80), 30.0f);
  server.FillRect(0, 0, 30, 30, 1, 2, 3);
  const int32_t replayedBefore = one.Doc()->Packets[0].Buffer.ReadPos();
  for (int i = 0; i < 50; ++i) Turn();
  EXPECT_GT(one.Doc()->Packets[0].Buffer.ReadPos(), replayedBefore);
  EXPECT_EQ(one.room.SentUpTo, sentBefore);
  EXPECT_EQ(one.Doc()->MergedRecord.Buffer.DataSize(), mergedBefore);
  one.StrokeEnd(90, 90);
  one.OwnStream().AddLayerVisible(2, true);
  one.OwnStream().AddSelectLayer(2);
  ASSERT_EQ(one.OwnStream().Buffer.DataSize() - sentBefore, 10000);
  // 10000 bytes leave as 4080, 4080 and 1840 over three ticks.
  std::vector<int64_t> sent;
  for (int i = 0; i < 3; ++i) {
    const int64_t before = one.room.SentUpTo;
    one.Tick();
    sent.push_back(one.room.SentUpTo - before);
  }
  EXPECT_EQ(sent, (std::vector<int64_t>{4080, 4080, 1840}));
  ASSERT_TRUE(SettleFor(20));
  EXPECT_EQ(HashLayers(one.Doc()->Paper), HashLayers(server.Doc()->Paper));
}

// A join while the server's own stroke is open: the layer sync for the
// newcomer waits for the stroke's end, so the server's stream stays whole.
TEST_P(FakeRoom, AJoinDuringTheServersStrokeKeepsItsStreamWhole) {
  Copy& server = StartServer();
  server.StrokeBegin(10, 10);
  for (int i = 1; i < 30; ++i) server.StrokeTo(10.0f + static_cast<float>(i), 12.0f);
  Copy& one = StartClient("ONE");
  ASSERT_TRUE(Until([&] { return server.room.JoinStep == 1; }));
  for (int i = 0; i < 100; ++i) Turn();
  // The wait is the host's: it never ends the join, however long it takes.
  clock_->Advance(TMySocket::kHandshakeDeadlineMs + 5000);
  for (int i = 0; i < 100; ++i) Turn();
  EXPECT_EQ(server.room.JoinStep, 1);
  EXPECT_FALSE(Joined(one));
  EXPECT_EQ(one.room.RoomPhase, rpJoining);
  server.StrokeEnd(50, 50);
  ASSERT_TRUE(Until([&] { return Joined(one) && server.room.RoomPhase == rpInRoom; }));
  // Every event of the server's stream is whole and defined.
  const TMyMemory& b = server.Doc()->Packets[0].Buffer;
  size_t pos = 0;
  int events = 0;
  while (pos < static_cast<size_t>(b.DataSize())) {
    const PacketExtent e = MeasurePacket(b.Memory() + pos, b.DataSize() - pos);
    ASSERT_EQ(e.Status, PacketStatus::Complete) << pos;
    pos += e.Size;
    ++events;
  }
  EXPECT_EQ(events, 1 + 3 * 6);  // the stroke, then three settings for six layers
  one.FillRect(0, 0, 5, 5, 9, 9, 9);
  ASSERT_TRUE(SettleFor(20));
  for (int k = 0; k < 4; ++k) EXPECT_FALSE(one.room.StreamBroken(k));
}

// A selection is its author's own: a peer's whole-layer fill replays as if
// the receiving copy had none.
TEST_P(FakeRoom, PeersEventsReplayWithAnEmptySelection) {
  settings_.MaxMembers = 2;
  Copy& server = StartServer();
  Copy& one = StartClient("ONE");
  ASSERT_TRUE(Until([&] { return Joined(one) && server.room.RoomPhase == rpInRoom; }));
  TSelectMng& selection = *server.Doc()->Paper.Selection;
  const std::vector<TPoint> corner = {{0, 0}, {20, 0}, {0, 20}};
  selection.SetFromPolygon(selection.CurrentSlot(), corner);
  ASSERT_FALSE(selection.GetSelection().Empty);
  const int layer = one.Layers().CurrentLayer();
  one.OwnStream().AddFillLayer(static_cast<uint8_t>(layer), 10, 20, 30);
  one.Layers().PushUndoFull(layer);
  one.Layers().FillSelection(nullptr, layer, 0x0A141Eu);
  ASSERT_TRUE(SettleFor(20));
  EXPECT_EQ(server.Layers().GetLayerImage(layer)->GetPixel(100, 100) & 0xFFFFFFu, 0x0A141Eu);
  EXPECT_EQ(HashLayers(server.Doc()->Paper), HashLayers(one.Doc()->Paper));
  EXPECT_FALSE(selection.GetSelection().Empty);  // the server's own is kept
}

// A member's whole-layer fill and offset on the largest room canvas take
// long: each is applied beside the window (here a LongWork, as the window
// runs it) with the document held, and the window's timers fire meanwhile.
// While the receiving copy's own pen is down the event waits (the held
// document would never see the pen lift). The copies end equal, and the
// merged record replays to the same layers.
TEST_P(FakeRoom, AMembersHeavyEventIsAppliedBesideTheWindowAndTheCopiesStayEqual) {
  settings_.Width = settings_.Height = TNetRoom::kMaxSide;
  settings_.MaxMembers = 2;
  settings_.LayersPerMember = 1;
  Copy& server = StartServer();
  Copy& one = StartClient("ONE");
  ASSERT_TRUE(Until([&] { return JoinedAndUnlocked(one, server); }));
  LongWork work;
  int held = 0, answered = 0;
  server.host.held = [&](Document& d, const std::function<bool()>& job) {
    ++held;
    d.Busy = true;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] { answered += work.Running() ? 1 : 0; });
    probe.start(1);
    TFileProgress progress;
    const bool result = work.Run({QString(), false, false, nullptr}, progress, job);
    d.Busy = false;
    return result;
  };
  const int side = TNetRoom::kMaxSide;
  ASSERT_TRUE(server.Doc());
  server.Doc()->ButtonDown = true;
  one.FillRect(0, 0, side, side, 0x40, 0x80, 0xC0);
  one.Offset(300, -200);
  TEventPacket fill;
  fill.AddFillRect(1, 0, 0, side, side, 1, 2, 3);
  ASSERT_TRUE(IsHeavyStep(one.Doc()->Paper, fill));
  // The pen is down on the server's canvas: the fill arrives and waits.
  ASSERT_TRUE(Until([&] { return server.Doc()->Packets[1].Buffer.Remaining() > 0; }));
  for (int i = 0; i < 200; ++i) Turn();
  EXPECT_EQ(held, 0);
  EXPECT_GT(server.Doc()->Packets[1].Buffer.Remaining(), 0);
  server.Doc()->ButtonDown = false;
  ASSERT_TRUE(SettleFor(20));
  // The fill, the offset and the member's layer settings (each recomposes
  // the whole picture).
  EXPECT_GE(held, 2);
  EXPECT_GT(answered, 0);
  const uint64_t layers = HashLayers(server.Doc()->Paper);
  EXPECT_EQ(layers, HashLayers(one.Doc()->Paper));
  EXPECT_EQ(HashComposite(server.Doc()->Paper), HashComposite(one.Doc()->Paper));
  EXPECT_EQ(ReplayRecord(server.Doc()->MergedRecord), layers);
}

// A stroke of 27 + 6 * (points - 1) bytes, ended.
void LongStroke(Copy& c, int points, float y = 30.0f) {
  c.StrokeBegin(20, y);
  for (int i = 1; i < points - 1; ++i) c.StrokeTo(20.0f + static_cast<float>(i % 80), y);
  c.StrokeEnd(90, y + 10);
}

// Joins that land while a long event is being sent, from the server and
// from a member: every event queued after the newcomer's admission reaches
// it whole, also the ones packed behind a long event's last piece.
TEST_P(FakeRoom, ANewcomerGetsEveryEventAfterItsJoinAlsoBehindALongEvent) {
  Copy& server = StartServer();
  Copy& a = StartClient("A");
  ASSERT_TRUE(Until([&] { return JoinedAndUnlocked(a, server); }));
  // The server's own layer settings, which the newcomer learns from its sync.
  server.Opacity(1, 50);
  server.OwnStream().AddLayerVisible(1, false);
  server.Layers().SetVisible(1, 0);
  ASSERT_TRUE(SettleFor(5));
  Copy& b = StartClient("B");
  server.StrokeBegin(20, 20);
  ASSERT_TRUE(Until([&] { return server.room.JoinStep == 1; }));
  for (int i = 1; i < 1660; ++i) server.StrokeTo(20.0f + static_cast<float>(i % 80), 20.0f);
  server.StrokeEnd(90, 90);
  const int64_t sent = server.room.SentUpTo;
  server.Tick();  // the stroke's first 4080 bytes leave before the reply
  ASSERT_EQ(server.room.SentUpTo - sent, 4080);
  ASSERT_TRUE(Until([&] { return JoinedAndUnlocked(b, server); }));
  ASSERT_TRUE(SettleFor(10));
  EXPECT_EQ(b.Layers().GetOpacity(1), 50);
  EXPECT_EQ(b.Layers().GetVisible(1), 0);

  // A member's long stroke: its first packet reaches the server before C is
  // admitted, the rest after, with A's next change packed behind its end.
  LongStroke(a, 1661);
  const int64_t aSent = a.room.SentUpTo;
  a.Tick();
  a.room.RoomSocket->Flush();
  ASSERT_EQ(a.room.SentUpTo - aSent, 4080);
  Copy& c = StartClient("C");
  ASSERT_TRUE(Until([&] { return JoinedAndUnlocked(c, server); }, 20000, &a));
  a.Opacity(2, 77);
  ASSERT_TRUE(SettleFor(20));
  for (Copy* copy : {&server, &a, &b, &c}) {
    EXPECT_EQ(copy->Layers().GetOpacity(2), 77) << copy->room.OwnName();
    EXPECT_EQ(copy->Layers().GetOpacity(1), 50) << copy->room.OwnName();
    for (int k = 0; k < 4; ++k) EXPECT_FALSE(copy->room.StreamBroken(k)) << k;
  }
}

// A member without a user name leaves in the middle of its stroke and a new
// member takes its slot: every copy starts the slot's stream afresh, so the
// newcomer's events are its own, not the rest of the old stroke.
TEST_P(FakeRoom, ASlotOfANamelessMemberThatLeftMidEventStartsAfreshForTheNext) {
  Copy& server = StartServer();
  Copy& a = StartClient("");
  ASSERT_TRUE(Until([&] { return JoinedAndUnlocked(a, server); }));
  Copy& b = StartClient("B");
  ASSERT_TRUE(Until([&] { return JoinedAndUnlocked(b, server); }));
  ASSERT_TRUE(SettleFor(5));
  EXPECT_TRUE(b.room.RoomSocket->MemberInUse(1));
  LongStroke(a, 1661);
  a.Tick();
  a.room.RoomSocket->Flush();
  for (int i = 0; i < 30; ++i) Turn(&a);  // the first piece is everywhere
  ASSERT_GT(b.Doc()->Packets[1].Buffer.DataSize() + b.room.Framer(1).PendingBytes(), 0u);
  a.room.LeaveRoom(*a.Doc());
  ASSERT_TRUE(Until([&] { return server.log.Has("< 가 퇴실:현재 2명>"); }));
  Copy& c = StartClient("C");
  ASSERT_TRUE(Until([&] { return JoinedAndUnlocked(c, server); }));
  ASSERT_EQ(c.Doc()->OwnIndex(), 1);
  c.FillRect(10, 10, 30, 30, 200, 0, 0);
  ASSERT_TRUE(SettleFor(20));
  for (Copy* copy : {&server, &b, &c}) {
    EXPECT_EQ(copy->Layers().GetLayerImage(2)->GetPixel(20, 20) & 0xFFFFFFu, 0xC80000u)
        << copy->room.OwnName();
    EXPECT_FALSE(copy->room.StreamBroken(1));
  }
  EXPECT_EQ(HashLayers(b.Doc()->Paper), HashLayers(server.Doc()->Paper));
  EXPECT_EQ(HashLayers(c.Doc()->Paper), HashLayers(server.Doc()->Paper));
}

// A member changes its own layer while the server still replays its earlier
// events, and a newcomer joins meanwhile: the join's layer sync must not put
// back the old value anywhere.
TEST_P(FakeRoom, AJoinsLayerSyncDoesNotUndoAChangeStillOnItsWay) {
  Copy& server = StartServer();
  Copy& a = StartClient("A");
  ASSERT_TRUE(Until([&] { return JoinedAndUnlocked(a, server); }));
  ASSERT_TRUE(SettleFor(5));
  // Enough events that the server's replay of them takes a second or two.
  for (int i = 0; i < 600; ++i) a.FillRect(i % 100, (i / 100) * 10, 5, 5, 1, 2, 3);
  a.Opacity(2, 100);
  a.OwnStream().AddLayerVisible(3, false);
  a.Layers().SetVisible(3, 0);
  Copy& b = StartClient("B");
  ASSERT_TRUE(Until([&] { return JoinedAndUnlocked(b, server); }));
  EXPECT_NE(server.Layers().GetOpacity(2), 100);  // the join came first
  ASSERT_TRUE(SettleFor(20));
  for (Copy* copy : {&server, &a, &b}) {
    EXPECT_EQ(copy->Layers().GetOpacity(2), 100) << copy->room.OwnName();
    EXPECT_EQ(copy->Layers().GetVisible(3), 0) << copy->room.OwnName();
  }
}

// A member that logs in and sends data addressed to one member only: no
// copy takes it, so the copies stay equal.
TEST_P(FakeRoom, DataAddressedToOneMemberReachesNoDocument) {
  Copy& server = StartServer();
  Copy& one = StartClient("ONE");
  ASSERT_TRUE(Until([&] { return JoinedAndUnlocked(one, server); }));
  Copy& two = StartClient("TWO");
  ASSERT_TRUE(Until([&] { return JoinedAndUnlocked(two, server); }));
  TMySocket odd(*transport_, WireText("CP949"));
  odd.Connect("10.0.0.1", port_, "ODD", "pw");
  ASSERT_TRUE(Until([&] {
    odd.Flush();
    return odd.MyId() == 3 && server.room.RoomSocket->MemberAdmission(3) == TAdmission::Admitted &&
           server.room.RoomPhase == rpInRoom;
  }));
  TEventPacket ev;
  ev.AddFillRect(6, 0, 0, 50, 50, 0, 0, 255);  // its own layer, to slot 1 and to the server
  ASSERT_GT(odd.SendData(1, ev.Buffer.Memory(), ev.Buffer.DataSize()), 0);
  ASSERT_GT(odd.SendData(0, ev.Buffer.Memory(), ev.Buffer.DataSize()), 0);
  TEventPacket all;
  all.AddFillRect(6, 100, 0, 10, 10, 0, 255, 0);  // to everybody: taken
  odd.SendData(-1, all.Buffer.Memory(), all.Buffer.DataSize());
  ASSERT_TRUE(Until([&] {
    odd.Flush();
    return (two.Layers().GetLayerImage(6)->GetPixel(105, 5) & 0xFFFFFFu) == 0x00FF00u &&
           (one.Layers().GetLayerImage(6)->GetPixel(105, 5) & 0xFFFFFFu) == 0x00FF00u;
  }));
  ASSERT_TRUE(SettleFor(20));
  for (Copy* copy : {&server, &one, &two})
    EXPECT_EQ(copy->Layers().GetLayerImage(6)->GetPixel(10, 10) & 0xFFFFFFu, 0xFFFFFFu)
        << copy->room.OwnName();
  EXPECT_EQ(HashLayers(one.Doc()->Paper), HashLayers(server.Doc()->Paper));
  EXPECT_EQ(HashLayers(two.Doc()->Paper), HashLayers(server.Doc()->Paper));
}

// One member sends big events non-stop while the server's replay does not
// keep up (its window is not active): every copy keeps only a bounded amount
// ahead of its replay, the server stops reading the sender instead, nobody
// is cut off and, once the server replays again, nothing has been lost.
TEST_P(FakeRoom, AMemberSendingNonStopIsHeldBackAndMemoryStaysBounded) {
  settings_.MaxMembers = 3;
  Copy& server = StartServer();
  Copy& a = StartClient("A");
  ASSERT_TRUE(Until([&] { return JoinedAndUnlocked(a, server); }));
  Copy& b = StartClient("B");
  ASSERT_TRUE(Until([&] { return JoinedAndUnlocked(b, server); }));
  ASSERT_TRUE(SettleFor(5));
  // Events of 3.2 KB that cost little to replay (a polygon of 400 points in
  // a corner).
  std::vector<TPoint> corner;
  for (int i = 0; i < 400; ++i) corner.push_back({2 + i % 3, 2 + (i / 3) % 3});
  const int64_t bound = TNetRoom::kReplayAhead + 8192;
  bool held = false;
  int64_t mostAhead = 0, mostHeld = 0;
  constexpr int kEvents = 4000;  // at most; until the server holds the sender back
  int queued = 0;
  auto watch = [&] {
    held = held || server.room.RoomSocket->MemberReadHeld(1);
    for (Copy* c : {&server, &b}) {
      mostAhead = std::max<int64_t>(mostAhead, c->Doc()->Packets[1].Buffer.Remaining());
      mostHeld = std::max(mostHeld, c->room.RoomSocket->HeldBytes());
    }
  };
  ASSERT_TRUE(Until(
      [&] {
        for (int i = 0; i < 4 && queued < kEvents && !held; ++i, ++queued)
          a.FillPolygon(corner, static_cast<uint8_t>(queued), 9, 9);
        watch();
        return held || queued == kEvents;
      },
      20000, &server));
  ASSERT_TRUE(held);
  // Some more from the sender while it is held back, then everybody replays.
  for (int i = 0; i < 100; ++i, ++queued) a.FillPolygon(corner, 7, 9, static_cast<uint8_t>(i));
  for (int i = 0; i < 300; ++i) {
    Turn(&server);
    watch();
  }
  ASSERT_TRUE(Until([&] {
    watch();
    return Settled();
  }));
  EXPECT_GT(queued, 500);
  EXPECT_LE(mostAhead, bound);
  EXPECT_LE(mostHeld, 3 * TMySocket::kStreamHold);
  EXPECT_EQ(server.room.RoomSocket->NextDeparture(), nullptr);
  EXPECT_TRUE(server.room.RoomSocket->MemberInUse(1));
  const uint64_t layers = HashLayers(server.Doc()->Paper);
  EXPECT_EQ(HashLayers(a.Doc()->Paper), layers);
  EXPECT_EQ(HashLayers(b.Doc()->Paper), layers);
}

// A connection that logs in like a member, then sends what the test says
// (or reads and sends nothing more).
struct RawMember : IConnectionHandler {
  explicit RawMember(std::string name) : name(std::move(name)) {}
  std::string name;
  std::unique_ptr<IConnection> conn;
  std::vector<uint8_t> in;
  int32_t slot = 0;
  bool closed = false;
  void Send(int32_t kind, int32_t sender, int32_t target, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> frame(16 + payload.size());
    wire::PutHeader(frame.data(), {kind, sender, target, static_cast<int32_t>(payload.size())});
    std::copy(payload.begin(), payload.end(), frame.begin() + 16);
    conn->Send(frame.data(), static_cast<int64_t>(frame.size()));
  }
  void Login() {
    std::vector<uint8_t> login(32, 0);
    std::copy(name.begin(), name.end(), login.begin());
    login[16] = 'p';
    login[17] = 'w';
    Send(pkLogin, slot, 0, login);
  }
  void OnConnected(IConnection&) override {}
  void OnReadable(IConnection& c) override {
    uint8_t b[4096];
    for (int64_t n; (n = c.Read(b, sizeof b)) > 0;) in.insert(in.end(), b, b + n);
    while (in.size() >= 16) {
      const PacketHeader h = wire::GetHeader(in.data());
      if (in.size() < size_t(16 + h.Length)) break;
      if (h.Kind == pkWelcome) {
        slot = wire::GetInt32(in.data() + 16);
        Login();
      }
      in.erase(in.begin(), in.begin() + 16 + h.Length);
    }
  }
  void OnDisconnected(IConnection&) override { closed = true; }
  void OnConnectFailed(IConnection&, const std::string&) override {}
};

// A member that stops reading slows only itself: the others' events go
// round at their pace meanwhile.
TEST_P(FakeRoom, AMemberThatStopsReadingSlowsOnlyItself) {
  Copy& server = StartServer();
  Copy& a = StartClient("A");
  ASSERT_TRUE(Until([&] { return JoinedAndUnlocked(a, server); }));
  Copy& b = StartClient("B");
  ASSERT_TRUE(Until([&] { return JoinedAndUnlocked(b, server); }));
  RawMember deaf("D");
  std::string error;
  deaf.conn = transport_->Connect("10.0.0.1", port_, &deaf, error);
  ASSERT_TRUE(Until([&] {
    return server.room.RoomSocket->MemberAdmission(3) == TAdmission::Admitted &&
           server.room.RoomPhase == rpInRoom;
  }));
  ASSERT_TRUE(SettleFor(5));
  static_cast<FakeConnection&>(*deaf.conn).PeerEnd()->stalled = true;
  std::vector<TPoint> zigzag;
  for (int i = 0; i < 400; ++i) zigzag.push_back({i % 2 ? 10 : 150, 5 + i * 110 / 400});
  for (int round = 0; round < 3; ++round) {
    // About 200 KB from A, then a mark: it reaches B in the time its replay
    // takes, not after a stall.
    for (int i = 0; i < 64; ++i) a.FillPolygon(zigzag, 1, 2, static_cast<uint8_t>(i));
    a.FillRect(120 + round * 10, 100, 5, 5, 250, 0, 0);
    const uint32_t start = timeGetTime();
    ASSERT_TRUE(Until([&] {
      return (b.Layers().GetLayerImage(2)->GetPixel(122 + round * 10, 102) & 0xFFFFFFu) ==
             0xFA0000u;
    }));
    EXPECT_LT(timeGetTime() - start, 2000u) << round;
    EXPECT_FALSE(server.room.RoomSocket->MemberReadHeld(1));
  }
  EXPECT_FALSE(deaf.closed);  // far below its cut-off
  ASSERT_TRUE(SettleFor(10));
  EXPECT_EQ(HashLayers(a.Doc()->Paper), HashLayers(server.Doc()->Paper));
  EXPECT_EQ(HashLayers(b.Doc()->Paper), HashLayers(server.Doc()->Paper));
}

// A newcomer that goes right after its reply, before the join's last step:
// the next one gets in at once, not after the accept lock's 30 s.
TEST_P(FakeRoom, ANewcomerLeavingAfterItsReplyDoesNotLockTheNextOneOut) {
  Copy& server = StartServer();
  Copy& b = StartClient("B");
  // The server's timer alone: the reply goes, the join's last step waits.
  for (int i = 0; i < 2000 && server.room.JoinStep != 2; ++i) {
    net_.Pump();
    clock_->Advance(3);
    server.room.TimerStep();
    b.room.TimerStep();
  }
  ASSERT_EQ(server.room.JoinStep, 2);
  b.room.StopNetwork();
  Copy& c = StartClient("C");
  ASSERT_TRUE(Until([&] { return JoinedAndUnlocked(c, server); }, 2000));  // 6 s
  EXPECT_TRUE(server.log.Has("C(10.0.0.1) 가 입장.현재2명."));
}

// Replay steps go to members with something to replay: a member with
// nothing waiting never takes the step from another, whatever the tick.
TEST_P(FakeRoom, AnIdleMemberDoesNotStarveAnotherOfReplaySteps) {
  settings_.MaxMembers = 3;
  Copy& server = StartServer();
  Copy& a = StartClient("A");
  ASSERT_TRUE(Until([&] { return JoinedAndUnlocked(a, server); }));
  Copy& b = StartClient("B");
  ASSERT_TRUE(Until([&] { return JoinedAndUnlocked(b, server); }));
  ASSERT_TRUE(SettleFor(5));
  for (uint32_t first : {0u, 1u, 2u}) {
    for (int i = 0; i < 40; ++i) a.Opacity(2, static_cast<uint8_t>(i + first));
    for (int i = 0; i < 100 && server.room.RoomSocket->MemberDataAvailable(1) < 40 * 4; ++i) {
      net_.Pump();
      a.Tick();
    }
    ASSERT_EQ(server.room.RoomSocket->MemberDataAvailable(1), 40 * 4);
    server.room.NetRR = first;
    const int32_t start = server.Doc()->Packets[1].Buffer.ReadPos();
    // A tick every 2 ms for 80 ms: one step per 4 ms, all of them A's.
    for (int i = 0; i < 40; ++i) {
      clock_->Advance(2);
      server.Tick();
    }
    const int32_t steps = (server.Doc()->Packets[1].Buffer.ReadPos() - start) / 4;
    EXPECT_GE(steps, 19) << first;
    ASSERT_TRUE(SettleFor(5));
  }
}

// The notices a room writes and shows follow the interface language: in
// English none holds Hangul, in Korean they are the texts they always were.
TEST_P(FakeRoom, TheRoomsNoticesFollowTheLanguage) {
  struct Expected {
    const Copy* where;
    bool info;  // a message, not a log line
    const char* korean;
    const char* english;
  };
  for (TUiLanguage language : {langEnglish, langNative}) {
    SCOPED_TRACE(language == langEnglish ? "English" : "Korean");
    copies_.clear();
    timerDue_.clear();
    Localize(language);
    settings_.MaxMembers = 3;
    Copy& server = StartServer();
    Copy& one = StartClient("ONE");
    ASSERT_TRUE(Until([&] { return JoinedAndUnlocked(one, server); }));
    Copy& two = StartClient("TWO");
    ASSERT_TRUE(Until([&] { return JoinedAndUnlocked(two, server); }));
    Copy& late = StartClient("LATE");
    ASSERT_TRUE(Until([&] { return late.room.RoomPhase == rpNone; }));
    ASSERT_TRUE(Until([&] {
      return server.room.RoomPhase == rpInRoom && !server.room.RoomSocket->AcceptLock();
    }));
    Copy& bad = StartClient("BAD", "nope");
    ASSERT_TRUE(Until([&] { return bad.room.RoomPhase == rpNone; }));
    two.room.LeaveRoom(*two.Doc());
    ASSERT_TRUE(Until([&] {
      return server.log.Has(language == langEnglish ? "<TWO left: now 2 members>"
                                                    : "<TWO 가 퇴실:현재 2명>");
    }));
    QTemporaryDir dir;
    one.host.saveAs = (dir.path() + "/one.wpe").toStdString();
    server.room.LeaveRoom(*server.Doc());
    ASSERT_TRUE(Until([&] { return one.host.closeAsked; }));
    one.room.LeaveRoom(*one.host.doc);
    Copy& lone = StartClient("LONE");
    ASSERT_TRUE(Until([&] { return lone.room.RoomPhase == rpNone; }));

    const Expected expected[] = {
        {&server, false, "< 서버대기 >", "< Standing by >"},
        {&server, false, "ONE(10.0.0.1) 가 입장.현재2명.", "ONE(10.0.0.1) joined. Now 2 members."},
        {&server, false, "<서버접속끝>", "<Server connection ended>"},
        {&one, false, "<서버에 접속  (127.0.0.1) >", "<Connecting to the server (127.0.0.1) >"},
        {&one, false, "< 서버인식 >", "< Server found >"},
        {&one, false, "< 캔버스  정보얻음 >", "< Canvas received >"},
        {&one, false, "<레이어장수: 2[장/명]>", "<Layers: 2 [per member]>"},
        {&one, false, "<접속완료>", "<Connected>"},
        {&bad, false, "<   암호가 맞지않음     >", "< Wrong password >"},
        {&late, false, "<  인원 꽉참  >", "< The room is full >"},
        {&one, true, "서버다운되어 접속을 끊습니다.", "The server is down; disconnecting."},
        {&one, true, "이벤트파일을 저장했습니다.", "Exported event file."},
        {&lone, false, "< 접속할수없음 >", "< Cannot connect >"},
    };
    for (const Expected& e : expected) {
      const std::string text = language == langEnglish ? e.english : e.korean;
      const auto& lines = e.info ? e.where->host.infos : e.where->log.lines;
      EXPECT_NE(std::find(lines.begin(), lines.end(), text), lines.end())
          << text << " | " << (lines.empty() ? std::string() : lines.back());
    }
    if (language == langEnglish) {
      for (const auto& c : copies_)
        for (const auto* lines : {&c->log.lines, &c->host.infos})
          for (const std::string& line : *lines)
            for (QChar ch : QString::fromStdString(line))
              EXPECT_FALSE(ch.unicode() >= 0xAC00 && ch.unicode() <= 0xD7A3) << line;
    }
  }
  Localize(langNative);
}

// While the server applies a member's heavy event beside its window, with
// its document held for as long as that takes (here until the room has
// moved on), its socket and its network timer go on: what another member
// draws and says is read and relayed to the others, who replay it
// meanwhile; a newcomer's login is read and its join waits for the
// document. Nothing reaches the held document's streams until it is free,
// nobody is cut off, and the copies end equal.
TEST_P(Room, TheRoomGoesOnWhileTheServerHoldsAHeavyEvent) {
  settings_.Width = settings_.Height = TNetRoom::kMaxSide;
  settings_.MaxMembers = 4;
  settings_.LayersPerMember = 1;
  Copy& server = StartServer();
  Copy& a = StartClient("A");
  ASSERT_TRUE(Until([&] { return JoinedAndUnlocked(a, server); }));
  Copy& b = StartClient("B");
  ASSERT_TRUE(Until([&] { return JoinedAndUnlocked(b, server); }));
  ASSERT_TRUE(SettleFor(5));
  Copy& c = NewCopy();  // started during the hold
  std::atomic<bool> relayed{false}, chatRead{false}, loginRead{false};
  bool waiting = false, untouched = true;
  int held = 0;
  LongWork work;
  server.host.held = [&](Document& d, const std::function<bool()>& job) {
    TFileProgress progress;
    if (held++ > 0) return work.Run({QString(), false, false, nullptr}, progress, job);
    d.Busy = true;
    const int32_t bStream = d.Packets[2].Buffer.DataSize();
    b.FillRect(10, 10, 4, 4, 0xFA, 0, 0);
    EXPECT_TRUE(b.room.SendChat("held"));
    TRoomSettings t = settings_;
    t.Port = port_;
    t.ClientUser = "C";
    c.room.StartClient(t);
    // The other copies run on, each in its own process in the program; the
    // server's network timer fires as it does in the wait's event loop.
    QTimer others;
    QObject::connect(&others, &QTimer::timeout, [&] {
      if (GetParam() == Net::Fake) {
        net_.Pump();
        clock_->Advance(3);
      }
      for (auto& copy : copies_) {
        copy->room.TimerStep();
        if (copy.get() != &server) copy->Tick();
      }
      TMySocket& s = *server.room.RoomSocket;
      waiting = waiting || s.MemberDataAvailable(2) > 0;
      untouched = untouched && d.Packets[2].Buffer.DataSize() == bStream;
      if ((a.Layers().GetLayerImage(2)->GetPixel(11, 11) & 0xFFFFFFu) == 0xFA0000u) relayed = true;
      if (server.log.Has("[B] held") && a.log.Has("[B] held")) chatRead = true;
      if (s.MemberInUse(3) && s.MemberLoggedIn(3)) loginRead = true;
    });
    others.start(1);
    const bool result = work.Run({QString(), false, false, nullptr}, progress, [&] {
      const bool r = job();
      QElapsedTimer wait;
      wait.start();
      while (!(relayed && chatRead && loginRead) && wait.elapsed() < 60000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return r;
    });
    others.stop();
    EXPECT_EQ(c.room.RoomPhase, rpJoining);  // its join waited for the document
    d.Busy = false;
    return result;
  };
  const int side = TNetRoom::kMaxSide;
  a.FillRect(0, 0, side, side, 0x40, 0x80, 0xC0);
  ASSERT_TRUE(Until([&] { return held > 0 && !server.Doc()->Busy; }));
  EXPECT_TRUE(relayed);
  EXPECT_TRUE(chatRead);
  EXPECT_TRUE(loginRead);
  EXPECT_TRUE(waiting);
  EXPECT_TRUE(untouched);
  ASSERT_TRUE(Until([&] { return JoinedAndUnlocked(c, server); }));
  ASSERT_TRUE(SettleFor(20));
  EXPECT_EQ(server.room.RoomSocket->NextDeparture(), nullptr);
  EXPECT_EQ(server.Layers().GetLayerImage(2)->GetPixel(11, 11) & 0xFFFFFFu, 0xFA0000u);
  // (The newcomer has only what came after its join.)
  const uint64_t layers = HashLayers(server.Doc()->Paper);
  for (Copy* copy : {&a, &b}) EXPECT_EQ(HashLayers(copy->Doc()->Paper), layers) << copy->room.OwnName();
  for (int k = 0; k < 4; ++k) EXPECT_FALSE(c.room.StreamBroken(k)) << k;
}

// A pen giving a sample every turn (3 ms: 333 a second), in strokes of 150
// samples with a turn's pause between them.
struct FastPen {
  static constexpr int kSamples = 150;
  int at = 0;
  int strokes = 0;
  // Draws one sample; true while it rests between strokes (for good once
  // `stop` is set).
  bool Step(Copy& c, int row, bool stop) {
    if (at == kSamples) {
      if (stop) return true;
      at = 0;
      ++strokes;
      return false;
    }
    const float x = 20.0f + 2.0f * static_cast<float>(at % 60);
    const float y = 10.0f + static_cast<float>(row + strokes % 20);
    if (at == 0)
      c.StrokeBegin(x, y);
    else if (at == kSamples - 1)
      c.StrokeEnd(x, y);
    else
      c.StrokeTo(x, y);
    ++at;
    return false;
  }
};

// How far each copy's replay of each member trails the arrival of that
// member's bytes there.
struct LagWatch {
  struct Track {
    int32_t seen = 0;
    std::deque<std::pair<int32_t, uint32_t>> waiting;  // stream size, when it arrived
  };
  std::map<std::pair<const Copy*, int>, Track> tracks;
  uint32_t most = 0;
  void Watch(const std::vector<Copy*>& copies) {
    const uint32_t now = timeGetTime();
    for (Copy* c : copies) {
      Document* d = c->Doc();
      if (!d) continue;
      for (int k = 0; k < 4; ++k) {
        if (k == c->Own()) continue;
        const TEventPacket& p = d->Packets[static_cast<size_t>(k)];
        Track& t = tracks[{c, k}];
        if (p.Buffer.DataSize() > t.seen) t.waiting.emplace_back(t.seen = p.Buffer.DataSize(), now);
        while (!t.waiting.empty() && p.Buffer.ReadPos() >= t.waiting.front().first && !p.InStroke)
          t.waiting.pop_front();
        if (!t.waiting.empty()) most = std::max(most, now - t.waiting.front().second);
      }
    }
  }
};

// Everybody draws faster than the pace replays (333 samples a second against
// 125 or 166): while little waits the pace holds, beyond that each copy takes
// as many steps as it needs. No copy trails what it has received by a
// second, every copy settles soon after the last stroke, and the copies and
// their records end equal.
TEST_P(FakeRoom, EveryCopyKeepsUpWithPensFasterThanThePace) {
  for (int members : {2, 4}) {
    SCOPED_TRACE(members);
    copies_.clear();
    timerDue_.clear();
    settings_.MaxMembers = members;
    timerMs_ = TNetRoom::kTimerMs;
    Copy& server = StartServer();
    std::vector<Copy*> all = {&server};
    for (int i = 1; i < members; ++i) {
      Copy& c = StartClient("M" + std::to_string(i));
      ASSERT_TRUE(Until([&] { return JoinedAndUnlocked(c, server); }));
      all.push_back(&c);
    }
    ASSERT_TRUE(SettleFor(5));
    std::vector<FastPen> pens(all.size());
    LagWatch lag;
    const uint32_t start = timeGetTime();
    for (bool drawing = true; drawing;) {
      const bool stop = timeGetTime() - start >= 6000;
      drawing = false;
      for (size_t i = 0; i < all.size(); ++i)
        drawing = !pens[i].Step(*all[i], 25 * static_cast<int>(i), stop) || drawing;
      Turn();
      lag.Watch(all);
    }
    // Settled: nothing left anywhere for 20 turns in a row.
    const uint32_t last = timeGetTime();
    uint32_t settled = 0;
    int quiet = 0;
    ASSERT_TRUE(Until([&] {
      lag.Watch(all);
      if (!Settled()) quiet = 0;
      if (quiet++ == 0) settled = timeGetTime();
      return quiet > 20;
    }));
    EXPECT_LT(settled - last, 1500u);
    EXPECT_LT(lag.most, 1000u);
    EXPECT_GT(pens[0].strokes, 10);
    const uint64_t layers = HashLayers(server.Doc()->Paper);
    for (Copy* c : all) {
      EXPECT_EQ(HashLayers(c->Doc()->Paper), layers) << c->room.OwnName();
      EXPECT_EQ(ReplayRecord(c->Doc()->MergedRecord), layers) << c->room.OwnName();
    }
  }
}

// A host drawing strokes with a few milliseconds between them: a newcomer is
// admitted at the host's next pen-up, not when the network window's timer
// happens to fall between two strokes.
TEST_P(FakeRoom, ANewcomerIsAdmittedWhileTheHostDrawsWithoutPause) {
  settings_.MaxMembers = 3;
  timerMs_ = TNetRoom::kTimerMs;
  Copy& server = StartServer();
  FastPen pen;
  for (int i = 0; i < 100; ++i) {
    pen.Step(server, 0, false);
    Turn();
  }
  for (int round = 0; round < 3; ++round) {
    Copy& c = StartClient("NEW");
    const uint32_t start = timeGetTime();
    ASSERT_TRUE(Until(
        [&] {
          pen.Step(server, 0, false);
          return Joined(c);
        },
        4000))
        << round;
    EXPECT_LT(timeGetTime() - start, 1000u) << round;
    for (int i = 0; i < 200; ++i) {
      pen.Step(server, 0, false);
      Turn();
    }
    if (round == 2) break;
    c.room.LeaveRoom(*c.Doc());
    Drop(c);
    for (int i = 0; i < 20; ++i) {
      pen.Step(server, 0, false);
      Turn();
    }
  }
  while (!pen.Step(server, 0, true)) Turn();
  Copy& newcomer = *copies_.back();
  newcomer.FillRect(10, 10, 40, 40, 9, 8, 7);
  ASSERT_TRUE(SettleFor(20));
  // It has what came after its join (not the picture before it), whole.
  const int own = newcomer.Doc()->OwnIndex() * 2;
  for (int x = 0; x < 160; x += 7)
    for (int y = 0; y < 120; y += 5)
      ASSERT_EQ(newcomer.Layers().GetLayerImage(own)->GetPixel(x, y),
                server.Layers().GetLayerImage(own)->GetPixel(x, y));
  EXPECT_EQ(server.Layers().GetLayerImage(own)->GetPixel(20, 20) & 0xFFFFFFu, 0x090807u);
  for (int k = 0; k < 4; ++k) EXPECT_FALSE(newcomer.room.StreamBroken(k)) << k;
}

// A stranger tries a wrong password every second from one address: it is
// refused once with its reason and then told the room is busy, while honest
// newcomers from another address get in at once, every time.
TEST_P(FakeRoom, WrongPasswordsFromOneAddressKeepOutOnlyThatAddress) {
  settings_.MaxMembers = 4;
  timerMs_ = TNetRoom::kTimerMs;
  FakeTransport strangers(net_, "10.0.0.66");
  Copy& server = StartServer();
  Copy* guess = nullptr;
  int tries = 0, badPassword = 0, busy = 0;
  uint32_t nextTry = timeGetTime();
  auto attack = [&] {
    if (guess && guess->room.RoomPhase == rpNone) {
      badPassword += guess->log.Has("<   암호가 맞지않음     >");
      busy += guess->log.Has("< 접속이 많음, 잠시후 다시 접속 >");
      Drop(*guess);
      guess = nullptr;
    }
    if (!guess && static_cast<int32_t>(timeGetTime() - nextTry) >= 0) {
      guess = &StartClient("GUESS", "guess" + std::to_string(tries++), &strangers);
      nextTry += 1000;
    }
  };
  Copy* honest = nullptr;
  for (int round = 0; round < 6; ++round) {
    // Somewhere between two guesses.
    const uint32_t at = timeGetTime() + 150 + 130 * static_cast<uint32_t>(round);
    ASSERT_TRUE(Until([&] {
      attack();
      return static_cast<int32_t>(timeGetTime() - at) >= 0;
    }));
    if (honest) {
      honest->room.LeaveRoom(*honest->Doc());
      Drop(*honest);
    }
    Copy& h = StartClient("H" + std::to_string(round));
    const uint32_t start = timeGetTime();
    ASSERT_TRUE(Until(
        [&] {
          attack();
          return Joined(h);
        },
        1000))
        << round;
    EXPECT_LT(timeGetTime() - start, 1000u) << round;
    honest = &h;
  }
  EXPECT_GE(tries, 5);
  EXPECT_EQ(badPassword, 1);
  EXPECT_GE(busy, 3);
  honest->FillRect(10, 10, 20, 20, 1, 2, 3);
  server.FillRect(50, 50, 20, 20, 4, 5, 6);
  ASSERT_TRUE(SettleFor(20));
  EXPECT_EQ(HashLayers(honest->Doc()->Paper), HashLayers(server.Doc()->Paper));
}

// Two hundred quick tries, one after another and overlapping: some go before
// any answer, the others are answered (admitted, or refused with a reason)
// within two seconds and go at once.
TEST_P(FakeRoom, EveryQuickLoginGetsAnAnswer) {
  settings_.MaxMembers = 4;
  timerMs_ = TNetRoom::kTimerMs;
  Copy& server = StartServer();
  struct Try {
    Copy* copy;
    uint32_t start;
    uint32_t dropAfter;  // 0: waits for its answer
  };
  std::vector<Try> live;
  int answered = 0, unanswered = 0;
  uint32_t slowest = 0;
  uint32_t next = timeGetTime();
  for (int i = 0; i < 200 || !live.empty();) {
    if (i < 200 && static_cast<int32_t>(timeGetTime() - next) >= 0) {
      Copy& c = StartClient("Q" + std::to_string(i));
      live.push_back({&c, timeGetTime(), i % 4 == 0 ? 3u + static_cast<uint32_t>(i % 30) : 0u});
      next += 30 + static_cast<uint32_t>((i * 37) % 70);
      ++i;
    }
    Turn();
    const uint32_t now = timeGetTime();
    for (size_t t = 0; t < live.size();) {
      Copy& c = *live[t].copy;
      const bool answer = Joined(c) || c.log.Has("<  인원 꽉참  >") ||
                          c.log.Has("<   암호가 맞지않음     >") ||
                          c.log.Has("< 접속이 많음, 잠시후 다시 접속 >");
      const uint32_t waited = now - live[t].start;
      bool gone = true;
      if (answer) {
        ++answered;
        slowest = std::max(slowest, waited);
      } else if (live[t].dropAfter != 0) {
        gone = waited >= live[t].dropAfter;
      } else if (c.room.RoomPhase == rpNone || waited > 2000) {
        ++unanswered;
      } else {
        gone = false;
      }
      if (!gone) {
        ++t;
        continue;
      }
      if (c.Doc())
        c.room.LeaveRoom(*c.Doc());
      else
        c.room.StopNetwork();
      Drop(c);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(t));
    }
  }
  EXPECT_EQ(unanswered, 0);
  EXPECT_GE(answered, 140);
  EXPECT_LT(slowest, 2000u);
  // The room is as it was: a newcomer gets in and the copies agree.
  for (int i = 0; i < 100; ++i) Turn();
  Copy& last = StartClient("LAST");
  ASSERT_TRUE(Until([&] { return JoinedAndUnlocked(last, server); }));
  last.FillRect(5, 5, 30, 30, 7, 8, 9);
  ASSERT_TRUE(SettleFor(20));
  EXPECT_EQ(HashLayers(last.Doc()->Paper), HashLayers(server.Doc()->Paper));
}

// A member that sends a stroke under another member's number, chats as the
// server, or logs in a second time, is cut off, and the server's chat log
// names it. Nothing of what it forged reaches any copy.
TEST_P(FakeRoom, AMemberSendingAsAnotherOrLoggingInTwiceIsCutOffAndNamed) {
  Copy& server = StartServer();
  Copy& one = StartClient("ONE");
  ASSERT_TRUE(Until([&] { return JoinedAndUnlocked(one, server); }));
  TEventPacket forged;
  forged.AddFillRect(2, 0, 0, 160, 120, 255, 0, 0);  // on ONE's layer, as ONE
  const std::vector<uint8_t> fill(forged.Buffer.Memory(),
                                  forged.Buffer.Memory() + forged.Buffer.DataSize());
  for (int way = 0; way < 3; ++way) {
    const std::string name = way == 0 ? "EVIL" : way == 1 ? "LOUD" : "TWICE";
    SCOPED_TRACE(name);
    RawMember evil(name);
    std::string error;
    evil.conn = transport_->Connect("10.0.0.1", port_, &evil, error);
    ASSERT_TRUE(Until([&] {
      return evil.slot > 0 &&
             server.room.RoomSocket->MemberAdmission(evil.slot) == TAdmission::Admitted &&
             server.room.RoomPhase == rpInRoom && !server.room.RoomSocket->AcceptLock();
    }));
    if (way == 0)
      evil.Send(pkData, 1, -1, fill);
    else if (way == 1)
      evil.Send(pkChat, 0, -1, {'h', 'i'});
    else
      evil.Login();
    ASSERT_TRUE(Until([&] { return evil.closed; }, 2000));
    EXPECT_TRUE(server.log.Has("<" + name + " : 다른 멤버로 보내어 연결을 끊음>"));
    ASSERT_TRUE(Until([&] { return !server.room.RoomSocket->MemberInUse(evil.slot); }));
  }
  one.FillRect(100, 100, 10, 10, 1, 1, 1);
  ASSERT_TRUE(SettleFor(20));
  EXPECT_FALSE(one.log.Has("[HOST] hi"));
  for (Copy* c : {&server, &one})
    EXPECT_EQ(c->Layers().GetLayerImage(2)->GetPixel(5, 5) & 0xFFFFFFu, 0xFFFFFFu);
  EXPECT_EQ(HashLayers(one.Doc()->Paper), HashLayers(server.Doc()->Paper));
}

INSTANTIATE_TEST_SUITE_P(Transports, FakeRoom, ::testing::Values(Net::Fake),
                         [](const auto&) { return std::string("Fake"); });

INSTANTIATE_TEST_SUITE_P(Transports, Room, ::testing::Values(Net::Fake, Net::Loopback),
                         [](const auto& info) {
                           return info.param == Net::Fake ? "Fake" : "Loopback";
                         });

}  // namespace

// One copy of the program reduced to its room, headless, for the test that
// runs a room across processes: it holds the single-instance lock of its
// runtime folder, takes its launch from a lobby through the lobby channel,
// runs the real room (handshake, exchange, replay) over TCP and draws a
// scripted stroke sequence on its own layer when told to. Not a feature.
//
//   quillorama-room-copy [--loopback] [--strokes N] [--points P] [--timeout-ms T]
//
// stdout, one line each: "READY" (the lobby channel listens), "LOG <line>"
// (the chat log), "INROOM <slot> <port>", "STROKE <n>" (the own n-th stroke ended), "DRAWN", "SAVED
// <layers hash> <mask of painted layers>", "REFUSED <why>", "SERVERLOST". stdin commands: "draw"
// (the script once more; each run ends with its own mark), "clear" (empties the own layers),
// "save PATH" (once every member's drawing of as many runs has arrived and is replayed, writes the
// document file), "quit". The copy ends by itself after the timeout (exit code 4) or when stdin
// closes.
#include <unistd.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "app/core/document.h"
#include "app/room/lobby_channel.h"
#include "app/core/localization.h"
#include "app/room/net_room.h"
#include "app/core/single_instance.h"
#include "engine/blend_tables.h"
#include "engine/block.h"
#include "engine/document_file.h"
#include "engine/event_packet.h"
#include "engine/event_replay.h"
#include "engine/layer_stack.h"
#include "net/qt_transport.h"

namespace {

// Every member ends each run of its script by setting its last own layer to
// this opacity plus the run's number; a copy knows a member's drawing has
// arrived when it sees it.
constexpr uint8_t kDoneOpacity = 200;

void Say(const std::string& line) {
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

class RoomCopy : public QObject, private IRoomHost, private IRoomLog {
 public:
  RoomCopy(const QString& folder, bool loopback, int strokes, int points)
      : transport_(loopback ? QHostAddress(QHostAddress::LocalHost)
                            : QHostAddress(QHostAddress::AnyIPv4)),
        lobby_(folder),
        room_(transport_, *this, *this, lobby_),
        strokes_(strokes),
        points_(points) {
    connect(&lobby_, &TLobbyChannel::LaunchRequested, this, &RoomCopy::Launch);
    connect(&lobby_, &TLobbyChannel::Refused, this, [](TLobbyRefusal why, const QString& name) {
      Say("REFUSED " + std::to_string(static_cast<int>(why)) + " " + name.toStdString());
    });
    handshake_.setInterval(TNetRoom::kTimerMs);
    connect(&handshake_, &QTimer::timeout, this, [this] { room_.TimerStep(); });
    tick_.setInterval(1);
    connect(&tick_, &QTimer::timeout, this, &RoomCopy::Tick);
    script_.setInterval(3);
    connect(&script_, &QTimer::timeout, this, &RoomCopy::ScriptStep);
  }

  bool Listen() { return lobby_.Listen(); }

  void Command(const std::string& line) {
    if (line == "draw") {
      ++runs_;
      strokesDone_ = 0;
      point_ = 0;
      drawn_ = false;
      script_.start();
    } else if (line == "clear") {
      ClearOwnLayers();
    } else if (line.rfind("save ", 0) == 0) {
      savePath_ = line.substr(5);
    } else if (line == "quit") {
      Quit();
    }
  }

  void Quit() {
    if (quitting_) return;
    quitting_ = true;
    if (Document* d = room_.Doc()) room_.LeaveRoom(*d);
    room_.StopNetwork();
    // The last notices to the lobby go out before the copy ends.
    QTimer::singleShot(300, qApp, [] { QCoreApplication::exit(0); });
  }

 private:
  void Launch(const TLobbyLaunch& launch) {
    if (room_.RoomSocket) {
      Say("REFUSED busy");
      return;
    }
    const TRoomSettings s = LaunchSettings(launch, TRoomSettings{});
    if (launch.IsServer) {
      if (!room_.StartServer(s)) return;
    } else {
      room_.StartClient(s);
    }
    handshake_.start();
  }

  int Own() const {
    Document* d = room_.Doc();
    return d && room_.InRoom(*d) ? d->OwnIndex() : 0;
  }

  void Tick() {
    Document* d = room_.Doc();
    if (!d) return;
    if (!announced_ && room_.InRoom(*d)) {
      announced_ = true;
      Say("INROOM " + std::to_string(d->OwnIndex()) + " " +
          std::to_string(room_.IsServer ? room_.RoomSocket->ListenPort() : 0));
    }
    const int own = Own();
    if (!room_.Receive(*d, own)) return;
    if (d->Packets[static_cast<size_t>(own)].InStroke) return;
    room_.Merge(*d);
    room_.Send(*d, own);
    if (!savePath_.empty() && Settled(*d)) Save(*d);
  }

  // The own script is done and sent, every member in the room has finished
  // its script here, and nothing is left to replay.
  bool Settled(Document& d) {
    if (!drawn_ || !room_.RoomSocket) return false;
    TMySocket& s = *room_.RoomSocket;
    const int own = Own();
    if (room_.SentUpTo != d.Packets[static_cast<size_t>(own)].Buffer.DataSize()) return false;
    TLayerMng& layers = *d.Paper.Layers;
    for (int k = 0; k < d.Paper.Members && k < Document::kStreams; ++k) {
      if (k == own) continue;
      const TEventPacket& p = d.Packets[static_cast<size_t>(k)];
      if (p.InStroke || p.Buffer.Remaining() > 0 || s.MemberDataAvailable(k) > 0) return false;
      if (s.MemberInUse(k) && layers.GetOpacity(DoneLayer(k)) != DoneOpacity()) return false;
    }
    return true;
  }

  int DoneLayer(int slot) const { return slot * room_.LayersPerMember + room_.LayersPerMember - 1; }
  uint8_t DoneOpacity() const { return static_cast<uint8_t>(kDoneOpacity + runs_); }

  void ClearOwnLayers() {
    Document* d = room_.Doc();
    if (!d || !room_.InRoom(*d) || point_ != 0) return;
    TLayerMng& layers = *d->Paper.Layers;
    for (int j = 0; j < room_.LayersPerMember; ++j) {
      const int i = d->OwnIndex() * room_.LayersPerMember + j;
      d->OwnStream().AddClearLayer(static_cast<uint8_t>(i));
      layers.PushUndoFull(i);
      layers.ClearLayer(i);
    }
    Say("CLEARED");
  }

  void Save(Document& d) {
    const std::string path = savePath_;
    savePath_.clear();
    TEventPacket events;
    events.Buffer.Reserve(d.MergedRecord.Buffer.DataSize());
    events.Buffer.WriteBuffer(d.MergedRecord.Buffer.Memory(), d.MergedRecord.Buffer.DataSize());
    if (!SaveToFile(d.Paper, std::filesystem::path(path), events)) {
      Say("SAVEFAILED");
      return;
    }
    // The layers' hash and which layers hold paint, so a caller sees that
    // the copies agree on a picture that is not empty.
    TLayerMng& layers = *d.Paper.Layers;
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&](uint64_t v) { hash = (hash ^ v) * 1099511628211ull; };
    uint32_t painted = 0;
    for (int i = 0; i < layers.LayerCount(); ++i) {
      mix(layers.GetMode(i));
      mix(layers.GetOpacity(i));
      mix(layers.GetVisible(i));
      const TBlockImage* image = layers.GetLayerImage(i);
      for (int y = 0; y < d.Paper.Height(); ++y)
        for (int x = 0; x < d.Paper.Width(); ++x) {
          const uint32_t px = image->GetPixel(x, y);
          mix(px);
          if ((px & 0xFFFFFF) != 0xFFFFFF) painted |= 1u << i;
        }
    }
    char line[64];
    std::snprintf(line, sizeof line, "SAVED %016llx %u", static_cast<unsigned long long>(hash),
                  painted);
    Say(line);
  }

  // The scripted drawing: strokes of `points_` samples at pseudo-random
  // places on the own first layer, one sample per step, then the end mark.
  void ScriptStep() {
    Document* d = room_.Doc();
    // The host goes on drawing while it handles a join, as a user would.
    if (!d || (!room_.InRoom(*d) && !room_.IsServer)) return;
    TPaper& p = d->Paper;
    TEventPacket& own = d->OwnStream();
    if (strokesDone_ == strokes_) {
      script_.stop();
      const int l = DoneLayer(d->OwnIndex());
      own.AddLayerOpacity(static_cast<uint8_t>(l), DoneOpacity());
      p.Layers->SetOpacity(l, DoneOpacity());
      drawn_ = true;
      Say("DRAWN");
      return;
    }
    if (point_ == 0) {
      seed_ = seed_ * 1103515245u + 12345u + static_cast<uint32_t>(d->OwnIndex());
      brush_.SetKind(strokesDone_ % 3 == 2 ? bkWc : bkPen);
      brush_.SetColor((seed_ >> 8) & 0xFFFFFF);
      brush_.SetWidth(static_cast<float>(2 + (seed_ >> 4) % 12));
      brush_.SetLayerIndex(p.Layers->CurrentLayer());
      ApplyRecordedSettings(brush_);
      x_ = static_cast<float>((seed_ >> 3) % static_cast<uint32_t>(p.Width()));
      y_ = static_cast<float>((seed_ >> 13) % static_cast<uint32_t>(p.Height()));
      float fx = x_, fy = y_, fp = 0.75f;
      ApplyRecordedPoint(fx, fy, fp);
      if (!p.BeginStroke(brush_, fx, fy, fp)) return;
      own.AddStrokeBegin(brush_, fx, fy, fp);
      point_ = 1;
      return;
    }
    x_ += static_cast<float>(static_cast<int>((seed_ >> (point_ % 16)) % 9) - 4);
    y_ += static_cast<float>(static_cast<int>((seed_ >> ((point_ + 5) % 16)) % 9) - 4);
    float fx = x_, fy = y_;
    if (point_ < points_) {
      float fp = 0.3f + 0.05f * static_cast<float>(point_ % 10);
      ApplyRecordedPoint(fx, fy, fp);
      p.StrokeTo(brush_, nullptr, fx, fy, fp);
      own.AddStrokePoint(fx, fy, fp);
      ++point_;
      return;
    }
    LiftRecordedPen(p, own, brush_, nullptr, fx, fy);
    point_ = 0;
    ++strokesDone_;
    Say("STROKE " + std::to_string(strokesDone_));
  }

  // IRoomHost.
  Document* NewRoomDocument() override {
    doc_ = std::make_unique<Document>();
    announced_ = false;
    return doc_.get();
  }
  void SetTickMode(bool active) override {
    if (active)
      tick_.start();
    else
      tick_.stop();
  }
  void LockControls(bool locked) override {
    if (!locked) handshake_.stop();
  }
  void CloseRoomDocument(Document& d) override {
    Say("SERVERLOST");
    QTimer::singleShot(0, this, [this, &d] { room_.LeaveRoom(d); });
  }
  void ShowInfo(const std::string& text) override { Say("INFO " + text); }

  // IRoomLog.
  void ClearLog() override {}
  void AddLine(const std::string& utf8) override { Say("LOG " + utf8); }
  void SetMembers(const std::vector<std::string>& lines) override {
    std::string all;
    for (const std::string& l : lines) all += (all.empty() ? "" : ",") + l;
    Say("MEMBERS " + all);
  }

  QtTransport transport_;
  TLobbyChannel lobby_;
  TNetRoom room_;
  std::unique_ptr<Document> doc_;
  QTimer handshake_, tick_, script_;
  TStroke brush_;
  int strokes_ = 0, points_ = 0;
  int strokesDone_ = 0, point_ = 0, runs_ = 0;
  uint32_t seed_ = 1;
  float x_ = 0, y_ = 0;
  bool announced_ = false;
  bool drawn_ = false;
  bool quitting_ = false;
  std::string savePath_;
};

}  // namespace

int main(int argc, char** argv) {
  BuildBlendTables();
  QCoreApplication app(argc, argv);
  // The room's notices come in the program's own language, as they do in
  // the program before anybody chooses another.
  LocalizeTexts(langNative);
  bool loopback = false;
  int strokes = 8, points = 24, timeoutMs = 60000;
  for (int i = 1; i < argc; ++i) {
    const bool more = i + 1 < argc;
    if (!std::strcmp(argv[i], "--loopback"))
      loopback = true;
    else if (!std::strcmp(argv[i], "--strokes") && more)
      strokes = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--points") && more)
      points = std::max(2, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--timeout-ms") && more)
      timeoutMs = std::atoi(argv[++i]);
    else
      return 2;
  }

  SingleInstance instance;
  if (!instance.BecomeFirst()) {
    Say("NOTFIRST");
    return 3;
  }
  RoomCopy copy(SingleInstance::DefaultFolder(), loopback, strokes, points);
  if (!copy.Listen()) {
    Say("NOLOBBY");
    return 3;
  }
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  std::string pending;
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buf[4096];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      input.setEnabled(false);
      copy.Quit();
      return;
    }
    pending.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      copy.Command(line);
    }
  });
  // Bounded in time whatever happens.
  QTimer::singleShot(timeoutMs, &app, [] {
    Say("TIMEOUT");
    QCoreApplication::exit(4);
  });
  Say("READY");
  return app.exec();
}

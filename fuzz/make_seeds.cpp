// Writes the seed corpus of every fuzz target into the folder given (the
// repository's fuzz/corpus), each seed a small valid input made by the
// program's own writers. Run by hand when a format changes; the seeds are
// committed.
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QString>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/room/lobby_channel.h"
#include "engine/document_file.h"
#include "engine/event_file.h"
#include "engine/event_packet.h"
#include "engine/layer_stack.h"
#include "engine/paper.h"
#include "engine/picture_files.h"
#include "engine/px.h"
#include "engine/stroke_settings.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/room_support.h"
#include "net/wire.h"
#include "platform/clock.h"
#include "platform/qt/qt_settings.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// The corpus folder from the command line, set by main before any Put; every seed lands in
// g_root/target/name.
fs::path g_root;

// Creates the target's folder on demand and truncates the file, so a second run replaces a seed
// instead of appending to it.
void Put(const std::string& target, const std::string& name, const Bytes& bytes) {
  const fs::path dir = g_root / target;
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Reads the whole file in binary; istreambuf_iterator takes every byte, whitespace included, so a
// saved file comes back exactly as written.
Bytes ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Copies the packet from the start of its memory for DataSize() bytes, whatever its read position.
Bytes StreamBytes(const TEventPacket& e) {
  return Bytes(e.Buffer.Memory(), e.Buffer.Memory() + e.Buffer.DataSize());
}

// ApplyRecordedSettings runs after kind, width and layer are set, so it works on the settings as
// they will be recorded.
TStrokeSettings Brush(TBrushKind kind, float width, int layer) {
  TStrokeSettings b;
  b.SetKind(kind);
  b.SetWidth(width);
  b.SetLayerIndex(layer);
  ApplyRecordedSettings(b);
  return b;
}

// One stroke of many points and one polygon of many corners: the fuzzer's
// mutations only grow inputs slowly past the longest seed, and long packets
// take paths (counts, splitting, caps) that short ones miss. For a canvas of
// 64 x 48.
void AddLongPackets(TEventPacket& e) {
  // Operator precedence makes x = 2 + (i * 7 % 60) and y = 2 + (i * 13 % 44), so x stays in 2..61
  // and y in 2..45 on the 64 x 48 canvas; for i = 9 the point is (5, 31) with pressure 0.9.
  e.AddStrokeBegin(Brush(bkPen, 3, 0), 2, 2, 0.5f);
  for (int i = 0; i < 1000; ++i)
    e.AddStrokePoint(float(2 + i * 7 % 60), float(2 + i * 13 % 44), float(i % 10) / 10);
  e.AddStrokeEnd();
  std::vector<EventPoint> zigzag;
  // Odd corners sit at x = 62 and even ones at x = 1; y climbs by integer division from 1 to 1 +
  // 499 * 46 / 500 = 46, inside the 48 rows.
  for (int i = 0; i < 500; ++i) zigzag.push_back({i % 2 ? 62 : 1, 1 + i * 46 / 500});
  e.AddFillPolygon(0, zigzag, 30, 60, 90);
}

// Small streams that reach every kind of event.
std::vector<std::pair<std::string, TEventPacket>> Streams() {
  // The reference that add returns points into out and is only good until the next add, since
  // emplace_back may move the vector; each block below uses its packet before the next one is
  // added.
  std::vector<std::pair<std::string, TEventPacket>> out;
  auto add = [&](const std::string& name) -> TEventPacket& {
    out.emplace_back(name, TEventPacket{});
    return out.back().second;
  };
  {
    TEventPacket& e = add("strokes");
    e.AddNewPaper(40, 30);
    // One stroke per brush kind, all with the same three points, width and layer, so every kind's
    // recording is reached.
    for (int k = 0; k < kBrushKindCount; ++k) {
      e.AddStrokeBegin(Brush(TBrushKind(k), 3, 0), 5, 5, 0.5f);
      e.AddStrokePoint(20, 9, 0.8f);
      e.AddStrokePoint(33, 25, 1.0f);
      e.AddStrokeEnd();
    }
    e.AddLine(Brush(bkPen, 2, 0), 1, 1, 38, 28);
    e.AddUndo(0);
  }
  {
    TEventPacket& e = add("layers");
    e.AddNewPaper(30, 20);
    e.AddNewLayer(1);
    e.AddNewLayer(2);
    // The arguments are layer, x, y, width, height and then red, green and blue, as the pairs in
    // DocumentSeeds and JoinSeed show (1, 2, 3 beside 0x010203, and 200, 10, 10 beside 0xC80A0A).
    e.AddFillRect(1, 2, 2, 10, 8, 200, 10, 10);
    e.AddEraseRect(1, 4, 4, 3, 3);
    e.AddCopyLayer(1);
    e.AddMoveLayer(3, 0);
    e.AddLayerOpacity(1, 128);
    e.AddLayerMode(2, 0);
    e.AddLayerVisible(0, false);
    e.AddLayerSolo(1);
    e.AddSelectLayer(2);
    e.AddCombLower(2);
    e.AddCombine();
    e.AddDeleteLayer(0);
    e.AddClearLayerUndo(0);
  }
  {
    TEventPacket& e = add("whole");
    e.AddNewPaper(20, 16);
    e.AddFillLayer(0, 1, 2, 3);
    e.AddLayerUpsideDown(0);
    e.AddLayerMirror(0);
    e.AddLayerRot180(0);
    e.AddLayerNegaposi(0);
    e.AddOffsetLayer(0, 3, -2);
    e.AddClearLayer(0);
    e.AddUndo(0);
    e.AddUndo(0);
  }
  {
    TEventPacket& e = add("polygons");
    e.AddNewPaper(32, 32);
    const EventPoint tri[] = {{2, 2}, {30, 5}, {12, 29}};
    e.AddFillPolygon(0, tri, 9, 99, 199);
    const EventPoint star[] = {{16, 0}, {20, 30}, {0, 10}, {31, 10}, {12, 30}};
    e.AddErasePolygon(0, star);
  }
  {
    TEventPacket& e = add("canvas");
    e.AddNewPaper(24, 18);
    e.AddPaperColor(10, 20, 30);
    e.AddFillRect(0, 1, 1, 5, 5, 0, 0, 0);
    e.AddPaperResize(30, 20, 4);
    e.AddPaperResolution(15, 10);
    e.AddRotateRight();
    e.AddRotateLeft();
    e.AddVFlip();
    e.AddHFlip();
    e.AddRotate180();
    e.AddNegaPosi();
    e.AddClearUndo();
  }
  {
    TEventPacket& e = add("long_packets");
    e.AddNewPaper(64, 48);
    AddLongPackets(e);
  }
  // The end mark goes on last, after all of a stream's events.
  for (auto& [name, e] : out) e.AddEndMark();
  return out;
}

// Each document seed is saved to the same scratch path and read back at once, before the next one
// is saved there.
void DocumentSeeds() {
  const fs::path tmp = fuzz::Scratch() / "seed.wpb";
  {
    TPaper doc;
    doc.Init("NONAME", 3, 2);
    TEventPacket events;
    events.AddNewPaper(3, 2);
    events.AddFillRect(0, 0, 0, 2, 1, 1, 2, 3);
    // The pixels are filled with the colour the recorded event names (1, 2, 3 as 0x010203), so
    // file and history agree.
    doc.Layers->FillRect(0, 0, 0, 2, 1, 0x010203);
    SaveToFile(doc, tmp, events);
    Put("document_file", "small", ReadAll(tmp));
  }
  {
    TPaper doc;
    doc.Init("NONAME", 5, 4);
    doc.Layers->AddLayer(lmAdd);
    doc.Layers->FillRect(1, 1, 1, 3, 2, 0x808080);
    doc.Layers->SetOpacity(1, 77);
    // A broken-history flag with an empty stream.
    doc.SetEventBroken(true);
    TEventPacket events;
    SaveToFile(doc, tmp, events);
    Put("document_file", "broken-two-layers", ReadAll(tmp));
  }
  {
    TPaper doc;
    doc.Init("NONAME", 2, 2);
    TEventPacket events;  // no history: no tail
    SaveToFile(doc, tmp, events);
    Put("document_file", "no-tail", ReadAll(tmp));
  }
  {
    // Two layers of varied pixels and a long history.
    TPaper doc;
    doc.Init("NONAME", 64, 48);
    doc.Layers->AddLayer(lmMultiply);
    // Rows step by 3 and alternate layers; at y = 45 the rectangle is 9 x 3 at (45, 22) on layer
    // 1, coloured 0x010203 * 45 + 0x400000 = 0x6D5A87, with no byte carrying into the next.
    for (int y = 0; y < 48; y += 3)
      doc.Layers->FillRect(y % 2, y, y / 2, 9, 3, uint32_t(0x010203 * y + 0x400000));
    TEventPacket events;
    events.AddNewPaper(64, 48);
    events.AddNewLayer(1);
    AddLongPackets(events);
    SaveToFile(doc, tmp, events);
    Put("document_file", "long_history", ReadAll(tmp));
  }
}

void PictureSeeds() {
  // Opaque pixels, with one differing pixel to tell orientation.
  TPX image(3, 2);
  image.Fill(0xFF203040);
  image.SetPixel(0, 0, 0xFFFF0000);
  Put("bmp", "24bit", EncodeBMP(image));
  // Hand-made kinds our writer does not make: 8 bits with a palette and
  // RLE8, 1 bit.
  auto header = [](int w, int h, int bits, int compression, int palette, const Bytes& pixels) {
    // A 14-byte file header and a 40-byte BITMAPINFOHEADER make 54 bytes, followed by 4 bytes per
    // palette entry; put32 writes little-endian, as the format requires.
    Bytes b(54 + 4 * palette, 0);
    auto put32 = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    put32(2, uint32_t(b.size() + pixels.size()));
    put32(10, uint32_t(b.size()));
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    b[26] = 1;
    b[28] = uint8_t(bits);
    put32(30, uint32_t(compression));
    put32(34, uint32_t(pixels.size()));
    put32(46, uint32_t(palette));
    // Distinct palette colours: entry 3 is 0xBD5D2D.
    for (int i = 0; i < palette; ++i) put32(54 + 4 * i, uint32_t(i * 0x3F1F0F));
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
  };
  // RLE8 with compression 1: {4, 1} is four pixels of index 1, {0, 0} ends the row, {2, 2} and {2,
  // 3} fill the second row's four pixels, and {0, 1} ends the bitmap.
  Put("bmp", "rle8", header(4, 2, 8, 1, 4, {4, 1, 0, 0, 2, 2, 2, 3, 0, 1}));
  // One bit per pixel with rows padded to four bytes: 0xA0 gives indices 1, 0, 1 and 0x40 gives 0,
  // 1, 0.
  Put("bmp", "1bit", header(3, 2, 1, 0, 2, {0xA0, 0, 0, 0, 0x40, 0, 0, 0}));
  // Two one-byte indices per row, then two bytes of padding to reach four.
  Put("bmp", "8bit", header(2, 2, 8, 0, 3, {0, 1, 0, 0, 2, 1, 0, 0}));

  TPX colour(9, 7);
  colour.Fill(0xFF806040);
  Bytes jpeg;
  // Two qualities and sizes, so both a normal and a tiny image reach the reader.
  EncodeJPEG(colour, 75, jpeg);
  Put("jpeg", "colour", jpeg);
  TPX tiny(1, 1);
  tiny.Fill(0xFFFFFFFF);
  EncodeJPEG(tiny, 10, jpeg);
  Put("jpeg", "tiny", jpeg);
}

// The header carries the payload's length, and the payload follows it directly.
Bytes Packet(int32_t kind, int32_t sender, int32_t target, const Bytes& payload) {
  Bytes b(wire::kHeaderSize);
  wire::PutHeader(b.data(), {kind, sender, target, int32_t(payload.size())});
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

void RoomSeeds() {
  Bytes login(wire::kLoginLength, 0);
  login[0] = 'A';
  const Bytes data = {0x00, 0x02, 40, 0, 30, 0};
  const Bytes chat = {'h', 'i'};
  Bytes server = {0x01};  // admitted first, one byte at a time
  for (const Bytes& p : {Packet(pkData, 2, -1, data), Packet(pkChat, 2, -1, chat),
                         Packet(pkKeepAlive, 2, 0, {}), Packet(pkData, 2, 1, data)})
    server.insert(server.end(), p.begin(), p.end());
  Put("room_server", "admitted", server);
  Bytes joining = {0x06};  // the login comes with the input, large pieces
  for (const Bytes& p : {Packet(pkLogin, 0, 0, login), Packet(pkData, 0, -1, data)})
    joining.insert(joining.end(), p.begin(), p.end());
  Put("room_server", "joining", joining);

  Bytes welcome(4, 0);
  welcome[0] = 1;
  // The member list holds fixed-size entries; the first byte of entry 0 and of entry 1 (at
  // kMemberEntry) each get a one-letter name.
  Bytes members(wire::kMemberListLength, 0);
  members[0] = 'H';
  members[wire::kMemberEntry] = 'A';
  Bytes client = {0x02};
  for (const Bytes& p :
       {Packet(pkWelcome, 0, 1, welcome), Packet(pkMemberList, 0, -1, members),
        Packet(pkData, 0, -1, data), Packet(pkChat, 0, -1, chat), Packet(pkKeepAlive, 0, -1, {})})
    client.insert(client.end(), p.begin(), p.end());
  Put("room_client", "welcome", client);
}

// A room as the join target sets it up (a server and an honest member), and
// a real client joining it through a forwarding end that records both
// directions: what the client sent is a seed of the serving side, what the
// server sent one of the joining side. Once in, both draw and chat.
void JoinSeed(const std::string& name, int shape, const char* password) {
  // The setup is encoded and decoded again, so the room is built from the same values the join
  // target would take from its first byte.
  const fuzz::JoinSetup setup =
      fuzz::DecodeJoinSetup(fuzz::EncodeJoinSetup(false, 0, shape, false));
  FakeClock clock(5000);
  ScopedClock scoped(clock);
  FakeNetwork net;
  FakeTransport serverHost(net, "10.0.0.1");
  fuzz::RoomCopy server(serverHost);
  const TRoomSettings settings = fuzz::JoinSettings(setup);
  if (!server.room.StartServer(settings)) std::abort();
  fuzz::RawEnd honest(net, "10.0.0.3");
  constexpr uint16_t kFront = 9002;
  // front is where the client connects; back connects onward to the room, and the two forward each
  // other's bytes.
  fuzz::RawEnd front(net, "10.0.0.9"), back(net, "10.0.0.9");
  front.Listen(kFront);
  FakeTransport clientHost(net, "10.0.0.2");
  fuzz::RoomCopy client(clientHost);
  size_t toServer = 0, toClient = 0;
  // A single step of time: the network moves, every party takes its turn, and the clock advances
  // one timer period. toServer and toClient count the bytes already forwarded, so each byte passes
  // once.
  auto turn = [&] {
    net.Pump();
    server.Turn();
    client.Turn();
    honest.Drain();
    front.Drain();
    back.Drain();
    // Bytes are passed on once the other side's connection is there.
    const auto& up = front.Received();
    if (back.Connected() && up.size() > toServer) {
      back.Send(up.data() + toServer, up.size() - toServer);
      toServer = up.size();
    }
    const auto& down = back.Received();
    if (front.Connected() && down.size() > toClient) {
      front.Send(down.data() + toClient, down.size() - toClient);
      toClient = down.size();
    }
    clock.Advance(TNetRoom::kTimerMs);
  };
  // The honest member connects and logs in before back connects, so the recorded session joins a
  // room that already holds a member.
  honest.Connect();
  for (int i = 0; i < 2; ++i) turn();
  honest.Login("B", fuzz::kRoomPassword);
  for (int i = 0; i < 6; ++i) turn();
  back.Connect();
  turn();
  TRoomSettings mine = settings;
  mine.Port = kFront;
  mine.ClientPassword = password;
  client.room.StartClient(mine);
  for (int i = 0; i < 12; ++i) turn();
  // Only a client that got in draws: with the bad password nothing is drawn. own is the first
  // layer of the member's block (OwnIndex times LayersPerMember), and each edit is both recorded
  // in the stream and applied to the pixels.
  if (Document* d = client.room.Doc(); d && client.room.InRoom(*d)) {
    const int own = d->OwnIndex() * client.room.LayersPerMember;
    d->OwnStream().AddFillRect(uint8_t(own), 2, 3, 10, 8, 200, 10, 10);
    d->Paper.Layers->FillRect(own, 2, 3, 10, 8, 0xC80A0A);
    d->OwnStream().AddLayerOpacity(uint8_t(own), 100);
    d->Paper.Layers->SetOpacity(own, 100);
    client.room.SendChat("hi");
    Document& s = *server.room.Doc();
    s.OwnStream().AddFillRect(0, 20, 10, 6, 6, 1, 2, 3);
    s.Paper.Layers->FillRect(0, 20, 10, 6, 6, 0x010203);
    server.room.SendChat("welcome");
  }
  for (int i = 0; i < 12; ++i) turn();
  // What the client sent, read from front, seeds the serving side; what the server sent, read from
  // back, seeds the joining side, each behind its own set-up byte.
  Bytes up = {fuzz::EncodeJoinSetup(false, 2, shape, false)};
  up.insert(up.end(), front.Received().begin(), front.Received().end());
  Put("room_join", "serve-" + name, up);
  Bytes down = {fuzz::EncodeJoinSetup(true, 2, 0, false)};
  down.insert(down.end(), back.Received().begin(), back.Received().end());
  Put("room_join", "join-" + name, down);
}

void LobbySeeds() {
  TLobbyLaunch server;
  server.IsServer = true;
  server.User = "HOST";
  server.Password = "secret";
  server.X = 64;
  server.Y = 48;
  server.Port = 9001;
  server.MaxConnections = 3;
  server.Layer = 2;
  server.IPAddress = "127.0.0.1";
  TLobbyLaunch client = server;
  client.IsServer = false;
  client.User = "GUEST";
  client.IPAddress = "10.0.0.5";
  const QByteArray s = fuzz::LobbyLaunchLine(server), c = fuzz::LobbyLaunchLine(client);
  auto put = [](const std::string& name, uint8_t setup, const QByteArray& bytes) {
    Bytes b = {setup};
    b.insert(b.end(), bytes.begin(), bytes.end());
    Put("lobby_channel", name, b);
  };
  // Set-up 0x03: bits 0-1 choose the largest piece size and bits 2-3 add no padding.
  put("server", 0x03, s + "\n");
  put("client", 0x03, c + "\n");
  // Two lines in small pieces, the second without its line feed; a notice
  // the program itself sends, which a lobby line may repeat.
  put("two-lines", 0x01, c + "\r\n" + s);
  // The first line padded to the size cap, and one byte past it (the set-up
  // byte's bits 2-3).
  put("at-cap", 0x07, s + "\n" + c + "\n");
  // 0x07 keeps the large pieces and pads to the cap (bits 2-3 = 1); 0x0B pads one byte past it
  // (bits 2-3 = 2).
  put("past-cap", 0x0B, s + "\n" + c + "\n");
  // Piece size 4096 and no padding; the second line is the first 40 bytes of the server line with
  // no line feed, so it stays in the buffer until the rest is taken.
  put("notice", 0x02,
      R"({"msg":"LM_MEMBERJOINED"})"
      "\n" +
          s.left(40));
}

void QtSeeds() {
  // Four bytes of length come first, with only the first one set, so a text here must stay under
  // 256 bytes.
  auto message = [](const std::string& text) {
    Bytes b(4, 0);
    b[0] = uint8_t(text.size());
    b.insert(b.end(), text.begin(), text.end());
    return b;
  };
  Put("single_instance", "path", message("/home/user/picture.wpb"));
  Put("single_instance", "front", message(""));

  const fs::path ini = fuzz::Scratch() / "seed.ini";
  {
    // The store lives in its own scope, so it is flushed and gone before the file is read back.
    QtSettingsStore store(QString::fromStdString(ini.string()));
    TStrokeSettings pen = Brush(bkPen, 7, 0);
    ScopedSettings scoped(store);
    pen.SaveSettings(bkPen, 1);
    Brush(bkWc, 12, 0).SaveSettings(bkWc, 2);
    store.WriteInteger(kQuilloramaKey, "WinLeft", 10);
    store.WriteInteger(kQuilloramaKey, "WinWidth", 800);
    store.WriteInteger(kQuilloramaKey, "WinHeight", 600);
    store.WriteBool(kQuilloramaKey, "Maximized", false);
    store.WriteString(kQuilloramaKey, "Path", "/home/user");
    store.WriteString(kQuilloramaKey, "UserName", "painter");
    store.Flush();
  }
  Put("settings", "presets", ReadAll(ini));

  // A diagonal of 12 black pixels on a transparent 16 x 16 image: i = 2 sets (1, 2), the hotspot
  // chosen below, so that the hotspot lies on the image.
  QImage arrow(16, 16, QImage::Format_ARGB32);
  arrow.fill(Qt::transparent);
  for (int i = 0; i < 12; ++i) arrow.setPixel(i / 2, i, 0xFF000000);
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "ico");
  if (writer.write(arrow)) {
    const QByteArray ico = buffer.data();
    Bytes cur(ico.begin(), ico.end());
    // In the ICO layout the type at byte 2 turns the file into a cursor (2), and the first
    // directory entry's fields at bytes 10 and 12 hold the hotspot's x and y.
    cur[2] = 2;                // a cursor
    cur[10] = 1, cur[12] = 2;  // hotspot (1, 2)
    Put("cursor", "arrow", cur);
  } else {
    // Without an ICO writer in Qt's plugins there is no cursor seed; the other seeds are still
    // written.
    std::fprintf(stderr, "no ico writer: no cursor seed\n");
  }
}

}  // namespace

// Exits with 2 and writes nothing unless exactly one folder is given.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS-FOLDER\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  fuzz::EnsureQtApplication();
  const fs::path tmp = fuzz::Scratch() / "seed.wpe";
  for (auto& [name, e] : Streams()) {
    Put("event_file", name, StreamBytes(e));
    // strokes and canvas get other scale codes than the rest, so the three replay scales each have
    // seeds.
    const int scale = name == "strokes" ? 0 : name == "canvas" ? 2 : 1;
    Bytes replay = {fuzz::EncodeReplaySetup(scale, false, 0, 1)};
    const Bytes s = StreamBytes(e);
    replay.insert(replay.end(), s.begin(), s.end());
    Put("event_replay", name, replay);
  }
  {
    // A room member's stream: edits of its own layers (2 and 3) and of
    // others', which the replay passes over.
    TEventPacket e;
    // The stroke is drawn on layer 2, one of the two permitted layers (first 2, count 2) that the
    // set-up below gives.
    e.AddStrokeBegin(Brush(bkPen, 4, 2), 10, 10, 1.0f);
    e.AddStrokePoint(60, 40, 1.0f);
    e.AddStrokeEnd();
    e.AddFillRect(3, 5, 5, 50, 40, 1, 2, 3);
    e.AddFillRect(0, 5, 5, 50, 40, 1, 2, 3);
    e.AddLayerNegaposi(1);
    e.AddSelectLayer(3);
    e.AddUndo(3);
    e.AddNewLayer(0);
    Bytes replay = {fuzz::EncodeReplaySetup(1, true, 2, 2)};
    const Bytes s = StreamBytes(e);
    replay.insert(replay.end(), s.begin(), s.end());
    Put("event_replay", "room", replay);
  }
  {
    // A blur stroke whose pressures (no GAMMA corrects them) run far outside
    // 0..1 off the picture, where the walk takes its steps in bulk.
    TEventPacket e;
    e.AddNewPaper(100, 80);
    TStrokeSettings blur = Brush(bkBlur, 28, 0);
    blur.SetEffect(18);
    // The stroke starts and stays far off the 100 x 80 picture, with pressures such as -22.1 and
    // 15.5 outside 0..1.
    e.AddStrokeBegin(blur, -848, -904, 0);
    const float points[][3] = {{-832, -904, 0},  {-840, -904, 0.75f},  {-840, -1416, -22.1f},
                               {-904, -1416, 1}, {-912, -1416, 15.5f}, {-912, -1672, 0.5f}};
    for (const auto& p : points) e.AddStrokePoint(p[0], p[1], p[2]);
    e.AddStrokeEnd();
    e.AddEndMark();
    Bytes replay = {fuzz::EncodeReplaySetup(1, false, 0, 1)};
    const Bytes s = StreamBytes(e);
    replay.insert(replay.end(), s.begin(), s.end());
    Put("event_replay", "finding-wild-pressures", replay);
  }
  DocumentSeeds();
  PictureSeeds();
  RoomSeeds();
  // Three shapes with the right password and one with a wrong one, so the refused join is recorded
  // too.
  JoinSeed("3x2", 1, fuzz::kRoomPassword);
  JoinSeed("4x3", 2, fuzz::kRoomPassword);
  JoinSeed("full", 0, fuzz::kRoomPassword);
  JoinSeed("bad-password", 1, "xx");
  LobbySeeds();
  QtSeeds();
  return 0;
}

/*
 * Builds the network tool window's three tab pages and serves as the room's host. The constructor
 * gives a TNetRoom the transport (QtTransport when none is passed), the log and the lobby, or this
 * window's own fallbacks; the timer drives the room's TimerStep, and both buttons start the room
 * with Settings() read back from the controls. Five control values are read from the stored
 * settings at construction and written back at destruction. The room calls back through the
 * private IRoomHost methods to make, lay out and close its drawing window, to run canvas work
 * held, and to lock the controls, which also starts and stops the timer.
 */
#include "app/windows/net_window.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTabWidget>

#include "app/windows/chat_window.h"
#include "app/windows/draw_window.h"
#include "app/core/localization.h"
#include "app/windows/window_texts.h"
#include "app/windows/long_work.h"
#include "app/core/program_state.h"
#include "app/core/prompts.h"
#include "engine/paper.h"
#include "net/qt_transport.h"
#include "platform/screen_metrics.h"
#include "platform/settings.h"

namespace {

constexpr int kClientWidth = 299;
constexpr int kClientHeight = 99;
// The chat window's client width: this window sits under it.
constexpr int kChatWidth = 302;

// Password edits hide their text and turn off the input method; maxLength caps what can be typed.
QLineEdit* Edit(QWidget* parent, const char* name, const QString& text, int maxLength,
                bool password = false) {
  auto* e = new QLineEdit(text, parent);
  e->setObjectName(name);
  e->setMaxLength(maxLength);
  if (password) {
    e->setEchoMode(QLineEdit::Password);
    e->setAttribute(Qt::WA_InputMethodEnabled, false);
  }
  return e;
}

// The range is set before the value because setValue clamps to the current range: under the
// default 0..99 a value of 600 would become 99.
QSpinBox* Spin(QWidget* parent, const char* name, int lo, int hi, int value) {
  auto* s = new QSpinBox(parent);
  s->setObjectName(name);
  s->setRange(lo, hi);
  s->setValue(value);
  return s;
}

QLabel* Label(QWidget* parent, const char* name, const char* text) {
  auto* l = new QLabel(QString::fromUtf8(text), parent);
  l->setObjectName(name);
  return l;
}

}  // namespace

// The fallback log_ and noLobby_ are members, so the references the room holds last as long as
// this window.
TNetWindow::TNetWindow(ProgramState& program, QWidget* frame,
                       std::function<TDrawWindow*()> newDrawWindow,
                       std::unique_ptr<ITransport> transport, IRoomLog* log, ILobbyNotifier* lobby)
    : TToolWindow(program, frame, "TNetWindow"),
      newDrawWindow_(std::move(newDrawWindow)),
      transport_(transport ? std::move(transport) : std::make_unique<QtTransport>()) {
  // IRoomHost is a private base; the reference is taken here, inside the class, where the
  // conversion is allowed.
  IRoomHost& host = *this;
  room_ =
      std::make_unique<TNetRoom>(*transport_, host, log ? *log : log_, lobby ? *lobby : noLobby_);
  setWindowTitle(QString::fromUtf8("네트웍 윈도우"));
  pages_ = new QTabWidget(this);
  pages_->setObjectName("PageControl1");

  auto* server = new QWidget;
  server->setObjectName("TabSheet2");
  auto* sl = new QGridLayout(server);
  editServerUser_ = Edit(server, "EditServerUser", "HOST", 14);
  editServerPassword_ = Edit(server, "EditServerPassword", "", 14, true);
  buttonStandby_ = new QPushButton(QString::fromUtf8("대기"), server);
  buttonStandby_->setObjectName("ButtonStandby");
  sl->addWidget(Label(server, "LabelServerUser", "유저이름"), 0, 0);
  sl->addWidget(editServerUser_, 0, 1);
  sl->addWidget(Label(server, "LabelServerPassword", "   암호"), 1, 0);
  sl->addWidget(editServerPassword_, 1, 1);
  sl->addWidget(buttonStandby_, 0, 2, 2, 1);

  auto* client = new QWidget;
  client->setObjectName("TabSheet1");
  auto* cl = new QGridLayout(client);
  editIP_ = Edit(client, "EditIP", "127.0.0.1", 15);
  // Only digits and dots make an address.
  editIP_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9.]*"), editIP_));
  editClientUser_ = Edit(client, "EditClientUser", "GUEST", 14);
  editClientPassword_ = Edit(client, "EditClientPassword", "", 14, true);
  buttonConnect_ = new QPushButton(QString::fromUtf8("접속"), client);
  buttonConnect_->setObjectName("ButtonConnect");
  cl->addWidget(Label(client, "LabelIP", "접속  IP"), 0, 0);
  cl->addWidget(editIP_, 0, 1);
  cl->addWidget(Label(client, "LabelClientUser", "유저이름"), 1, 0);
  cl->addWidget(editClientUser_, 1, 1);
  cl->addWidget(Label(client, "LabelClientPassword", "   암호"), 2, 0);
  cl->addWidget(editClientPassword_, 2, 1);
  cl->addWidget(buttonConnect_, 0, 2, 3, 1);

  auto* prefs = new QWidget;
  prefs->setObjectName("TabSheet3");
  auto* pl = new QGridLayout(prefs);
  spinWidth_ = Spin(prefs, "SpinEditNetWidth", 1, TNetRoom::kMaxSide, 600);
  spinHeight_ = Spin(prefs, "SpinEditNetHeight", 1, TNetRoom::kMaxSide, 600);
  // The 0..65535 range keeps the uint16_t cast in Settings() lossless.
  spinPort_ = Spin(prefs, "SpinEditPort", 0, 65535, wire::kDefaultPort);
  spinMembers_ = Spin(prefs, "SpinEditMaxMember", 2, 4, 3);
  spinLayers_ = Spin(prefs, "SpinEditLayer", 1, 4, 2);
  pl->addWidget(Label(prefs, "LabelNetWidth", "↔"), 0, 0);
  pl->addWidget(spinWidth_, 0, 1);
  pl->addWidget(Label(prefs, "LabelNetHeight", " ↕"), 0, 2);
  pl->addWidget(spinHeight_, 0, 3);
  pl->addWidget(Label(prefs, "LabelPort", "포트번호"), 1, 0);
  pl->addWidget(spinPort_, 1, 1);
  pl->addWidget(Label(prefs, "LabelMan", "최대인원"), 2, 0);
  pl->addWidget(spinMembers_, 2, 1);
  pl->addWidget(Label(prefs, "LabelLayer", "레이어수"), 2, 2);
  pl->addWidget(spinLayers_, 2, 3);

  pages_->addTab(server, QString::fromUtf8("서버대기"));
  pages_->addTab(client, QString::fromUtf8("클라이언트 접속"));
  pages_->addTab(prefs, QString::fromUtf8("네트웍 설정"));
  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(pages_);
  resize(kClientWidth, kClientHeight);

  // The timer is only configured here; LockControls starts it.
  timer_.setInterval(static_cast<int>(TNetRoom::kTimerMs));
  connect(&timer_, &QTimer::timeout, this, [this] { room_->TimerStep(); });
  // Standby hides this window before the server starts; Connect leaves it shown.
  connect(buttonStandby_, &QPushButton::clicked, this, [this] {
    hide();
    StartServer();
  });
  connect(buttonConnect_, &QPushButton::clicked, this, [this] { StartClient(); });
  // After every control exists: stored values replace the defaults just set, and keys that are
  // absent leave those defaults.
  ReadStored();
  PlaceAtDefault();
  LocalizeWindow(this);
}

TNetWindow::~TNetWindow() {
  // Written first, while the controls still exist; the timer is then stopped so no TimerStep
  // reaches a room being torn down, and the room is reset in the body, before the base destructor
  // deletes the child widgets.
  WriteStored();
  timer_.stop();
  room_.reset();
}

void TNetWindow::SetDefaultPosition() {
  // Under the chat window's outer frame, so its input line stays in sight.
  if (const auto* chat = parentWidget() ? parentWidget()->findChild<TChatWindow*>(
                                              QString(), Qt::FindDirectChildrenOnly)
                                        : nullptr) {
    // The window's outer top sits 10 pixels below the chat window's outer frame.
    MoveOuterTo(chat->pos().x(), chat->pos().y() + chat->OuterSize().height() + 10);
    return;
  }
  // Without one: where the chat window's lower edge would be.
  MoveOuterTo(FullScreenClientWidth() / 2 - kChatWidth / 2, FullScreenClientHeight() / 2 + 10);
}

TRoomSettings TNetWindow::Settings() const {
  TRoomSettings s;
  s.Port = static_cast<uint16_t>(spinPort_->value());
  s.ServerUser = editServerUser_->text().toStdString();
  s.ServerPassword = editServerPassword_->text().toStdString();
  s.Address = editIP_->text().toStdString();
  s.ClientUser = editClientUser_->text().toStdString();
  s.ClientPassword = editClientPassword_->text().toStdString();
  s.Width = spinWidth_->value();
  s.Height = spinHeight_->value();
  s.MaxMembers = spinMembers_->value();
  s.LayersPerMember = spinLayers_->value();
  return s;
}

// Texts set this way (a lobby launch) are not held to the edits' limits:
// the wire cuts them.
void TNetWindow::ApplySettings(const TRoomSettings& s) {
  for (QLineEdit* e :
       {editServerUser_, editServerPassword_, editIP_, editClientUser_, editClientPassword_})
    e->setMaxLength(32767);
  editServerUser_->setText(QString::fromStdString(s.ServerUser));
  editServerPassword_->setText(QString::fromStdString(s.ServerPassword));
  editIP_->setText(QString::fromStdString(s.Address));
  editClientUser_->setText(QString::fromStdString(s.ClientUser));
  editClientPassword_->setText(QString::fromStdString(s.ClientPassword));
  spinPort_->setValue(s.Port);
  spinWidth_->setValue(s.Width);
  spinHeight_->setValue(s.Height);
  spinMembers_->setValue(s.MaxMembers);
  spinLayers_->setValue(s.LayersPerMember);
}

void TNetWindow::StartServer() {
  room_->StartServer(Settings());
}

void TNetWindow::StartClient() {
  room_->StartClient(Settings());
}

// Only these five values are stored; integers read back are clamped by the spinners' ranges.
void TNetWindow::ReadStored() {
  SettingsStore& s = Program().Settings();
  if (auto v = s.ReadString(kQuilloramaKey, "NetIP")) editIP_->setText(QString::fromStdString(*v));
  if (auto v = s.ReadString(kQuilloramaKey, "NetClientUser"))
    editClientUser_->setText(QString::fromStdString(*v));
  if (auto v = s.ReadString(kQuilloramaKey, "NetServerUser"))
    editServerUser_->setText(QString::fromStdString(*v));
  if (auto v = s.ReadInteger(kQuilloramaKey, "NetWidth")) spinWidth_->setValue(*v);
  if (auto v = s.ReadInteger(kQuilloramaKey, "NetHeight")) spinHeight_->setValue(*v);
}

void TNetWindow::WriteStored() const {
  SettingsStore& s = Program().Settings();
  s.WriteString(kQuilloramaKey, "NetIP", editIP_->text().toStdString());
  s.WriteString(kQuilloramaKey, "NetClientUser", editClientUser_->text().toStdString());
  s.WriteString(kQuilloramaKey, "NetServerUser", editServerUser_->text().toStdString());
  s.WriteInteger(kQuilloramaKey, "NetWidth", spinWidth_->value());
  s.WriteInteger(kQuilloramaKey, "NetHeight", spinHeight_->value());
}

// The settings page's spinners are not in this list and stay enabled while a room runs.
void TNetWindow::SetControlsEnabled(bool enabled) {
  for (QWidget* w : std::initializer_list<QWidget*>{buttonStandby_, buttonConnect_, editServerUser_,
                                                    editServerPassword_, editIP_, editClientUser_,
                                                    editClientPassword_})
    w->setEnabled(enabled);
}

// ---------------------------------------------------------------------------
// The room's host

Document* TNetWindow::NewRoomDocument() {
  // nullptr when no factory was given or it made no window; otherwise the room gets the window's
  // document state.
  TDrawWindow* w = newDrawWindow_ ? newDrawWindow_() : nullptr;
  return w ? &w->State() : nullptr;
}

// Recomposites the paper before the preview is sized and the window refreshed, so both show the
// built layers. The frame is cascaded 16 pixels per open document, e.g. 3 documents put it at (48,
// 48), but only when it has a parent to sit in.
void TNetWindow::RoomDocumentBuilt(Document& d) {
  TDrawWindow* w = WindowOf(d);
  if (!w) return;
  TPaper& paper = d.Paper;
  paper.RecompositeAll();
  SizePreviewImage(paper);
  if (QWidget* frame = w->parentWidget(); frame && frame->parentWidget()) {
    const int n = static_cast<int>(Program().Host().Documents().size());
    frame->move(16 * n, 16 * n);
  }
  w->Refresh(true);
  // The paper in the middle of the view, as a new local canvas opens.
  w->ScrollToCanvasPoint(false, paper.Width() / 2, paper.Height() / 2);
  w->ShowCaption();
  d.NotifyChanged();
}

bool TNetWindow::RunHeld(Document& d, const std::function<bool()>& work) {
  // A document without a window, or one already busy, runs the work inline, so holds never nest on
  // the same document.
  if (!d.Window() || d.Busy) return work();
  return d.RunHeld(LongWorkLabel(LongWorkText::ChangingCanvas), work);
}

// Not from inside the tick: the window goes once the tick has returned. Its
// destruction runs the leave path (the server-down notice, the save).
void TNetWindow::CloseRoomDocument(Document& d) {
  TDrawWindow* w = WindowOf(d);
  if (!w) return;
  QPointer<TDrawWindow> guard(w);
  QTimer::singleShot(0, this, [guard]() {
    if (!guard) return;
    guard->DestroyDocument();
    if (auto* sub = qobject_cast<QMdiSubWindow*>(guard->parentWidget()))
      sub->deleteLater();
    else
      guard->deleteLater();
  });
}

void TNetWindow::SetTickMode(bool active) {
  Program().Host().SetTickMode(active);
}

// The timer runs only while the controls are locked, i.e. while the room is running.
void TNetWindow::LockControls(bool locked) {
  SetControlsEnabled(!locked);
  if (locked)
    timer_.start();
  else
    timer_.stop();
}

void TNetWindow::ShowNetWindow(bool visible) {
  setVisible(visible);
}

void TNetWindow::SetNetCaption(const std::string& text) {
  setWindowTitle(QString::fromStdString(text));
}

void TNetWindow::ShowInfo(const std::string& text) {
  Program().Ask().Inform(Program().Host().Frame(), QString::fromStdString(text));
}

// An empty string means the dialog was cancelled; a chosen name is passed through
// WithDefaultSuffix with "wpe".
std::string TNetWindow::AskEventFileName() {
  FileDialogSetup setup;
  setup.title = LocalizedTexts().TxtSaveEventTitle;
  setup.filter = LocalizedTexts().TxtEventFilter;
  setup.defaultSuffix = "wpe";
  setup.confirmOverwrite = true;
  const auto name = Program().Ask().SaveFileName(Program().Host().Frame(), setup);
  if (!name) return {};
  return WithDefaultSuffix(*name, "wpe").toStdString();
}

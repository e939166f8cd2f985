#include "app/lobby_launch.h"

#include <QPushButton>
#include <functional>
#include <memory>
#include <optional>

#include "app/windows/chat_window.h"
#include "app/core/document.h"
#include "app/room/lobby_channel.h"
#include "app/core/localization.h"
#include "app/windows/net_window.h"
#include "app/core/program_state.h"
#include "app/core/prompts.h"

namespace {

bool RoomOpen(TNetWindow& net) {
  const TNetRoom& room = net.Room();
  if (room.RoomSocket || room.Doc()) return true;
  for (Document* d : net.Program().Host().Documents())
    if (d && d->Networked()) return true;
  return false;
}

}  // namespace

bool OpenRoomFromLobby(const TLobbyLaunch& launch, TNetWindow& net, TChatWindow& chat) {
  if (RoomOpen(net)) {
    chat.AddLine(LocalizedTexts().TxtLobbyBusy.toStdString());
    return false;
  }
  TRoomSettings settings = LaunchSettings(launch, net.Settings());
  net.ApplySettings(settings);
  std::fill(settings.ServerPassword.begin(), settings.ServerPassword.end(), '\0');
  std::fill(settings.ClientPassword.begin(), settings.ClientPassword.end(), '\0');
  net.show();
  if (launch.IsServer)
    net.StartServer();
  else
    net.StartClient();
  net.hide();
  chat.show();
  return net.Room().RoomSocket != nullptr;
}

void WireChatAndLobby(TNetWindow& net, TChatWindow& chat, TLobbyChannel* lobby) {
  chat.OnSend = [&net](const std::string& text) { net.Room().SendChat(text); };
  // Standing by and connecting show the chat window, where the room reports.
  QObject::connect(net.ButtonStandby(), &QPushButton::clicked, &chat, &QWidget::show);
  QObject::connect(net.ButtonConnect(), &QPushButton::clicked, &chat, &QWidget::show);
  if (!lobby) return;
  // A box the lobby's request brought up runs its own event loop, where the
  // lobby's next lines arrive: acting on them there would stack one box in
  // another for every line. While one is up, refusals are dropped (the box
  // already says the lobby is wrong) and the newest launch waits its turn.
  struct Answering {
    bool busy = false;
    std::optional<TLobbyLaunch> waiting;
  };
  auto state = std::make_shared<Answering>();
  auto launch = std::make_shared<std::function<void(const TLobbyLaunch&)>>();
  *launch = [&net, &chat, state, next = std::weak_ptr(launch)](const TLobbyLaunch& values) {
    if (state->busy) {
      if (state->waiting) state->waiting->Wipe();
      state->waiting = values;
      return;
    }
    state->busy = true;
    OpenRoomFromLobby(values, net, chat);
    state->busy = false;
    if (!state->waiting) return;
    TLobbyLaunch later = std::move(*state->waiting);
    state->waiting.reset();
    // From the event loop, not from inside this one.
    QMetaObject::invokeMethod(
        &net,
        [next, later]() mutable {
          if (auto again = next.lock()) (*again)(later);
          later.Wipe();
        },
        Qt::QueuedConnection);
  };
  QObject::connect(lobby, &TLobbyChannel::LaunchRequested, &net,
                   [launch](const TLobbyLaunch& values) { (*launch)(values); });
  QObject::connect(lobby, &TLobbyChannel::Refused, &net,
                   [&net, state, launch](TLobbyRefusal why, const QString& name) {
                     // Only the lobby's own mistakes are shown; a stranger's
                     // or a garbled line is not worth a box.
                     if (why != TLobbyRefusal::BadValue || state->busy) return;
                     state->busy = true;
                     net.Program().Ask().Warn(net.Program().Host().Frame(),
                                              LocalizedTexts().TxtLobbyBadValue + name);
                     state->busy = false;
                     // A launch that came while the box was up goes now.
                     if (state->waiting) {
                       TLobbyLaunch later = std::move(*state->waiting);
                       state->waiting.reset();
                       (*launch)(later);
                       later.Wipe();
                     }
                   });
}

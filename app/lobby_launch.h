// What the program does with the lobby: a checked launch starts a room from
// the network window (LMOpenRoom), the chat window sends what is typed into
// it, and a launch with a bad value is reported. Apart from the frame so the
// windows are tested without a main window.
#pragma once

struct TLobbyLaunch;
class TChatWindow;
class TLobbyChannel;
class TNetWindow;

// Refused, with a notice in the chat log, while a room is open (a socket, a
// room document or any network document). Otherwise the values go into the
// network window's controls, which start the room as its buttons would, and
// the chat window shows. True when a room was started.
bool OpenRoomFromLobby(const TLobbyLaunch& launch, TNetWindow& net, TChatWindow& chat);

// Joins the chat window and the lobby channel (nullptr: none) to the
// network window. A box a lobby request brings up is the only one: while it
// is open, further refusals are dropped and the newest launch waits for it.
void WireChatAndLobby(TNetWindow& net, TChatWindow& chat, TLobbyChannel* lobby);

// Every text the program shows, in the native language (Korean) and in
// English, and the language they are shown in. The tables name windows by
// their objectName (the form class, "TQVMain") and controls by the component
// name ("FileNewItem"), so they stay plain data and a window built later only
// has to name its controls; app/windows/window_texts.h puts them in place.
#pragma once
#include <QString>
#include <optional>
#include <span>
#include <string>

class SettingsStore;

enum TUiLanguage : int { langNative = 0, langEnglish = 1 };

// The message texts and caption pieces other windows compose. All empty
// until the first Localize.
struct TLocalizedTexts {
  QString TxtCannotFindFile, TxtUnknownFormat, TxtNoExportAfter, TxtClipNotBitmap, TxtImported,
      TxtStoppedPlaying, TxtPlayingImported, TxtLayerMemory, TxtCloseApp, TxtSavedImage,
      TxtExportedEvents, TxtDangerousData, TxtCaptured, TxtResizeTitle, TxtResolutionTitle,
      TxtCloseDocument, TxtNoUndoAfter, TxtSavedSetting, TxtSizeOn, TxtSizeOff, TxtTransOn,
      TxtTransOff, TxtEdgeOn, TxtEdgeOff, TxtMinLabel, TxtWidthLabel, TxtEffectLabel, TxtEnvLabel,
      TxtSpeedLabel, TxtGammaLabel, TxtPenName, TxtWcName, TxtBlurName, TxtEraserName, TxtBlur2Name;
  // Messages for failures the program reports instead of pretending success.
  QString TxtSaveFailed, TxtCannotReadFile;
  // A lobby launch refused: a value missing or bad (the value's name
  // follows), or a room already open.
  QString TxtLobbyBadValue, TxtLobbyBusy;
  // The caption of warnings, the document reader's two warnings, the notice
  // before the crash-recovery file opens, and the layer window's combine
  // question and refusal.
  QString TxtWarningCaption, TxtWpbUnknownFormat, TxtEventsBroken, TxtRecoveryNotice,
      TxtCombineQuestion, TxtCombineRefused;
  // A document file that ends inside its layers: the notice, then the layer
  // numbers (1 is the bottom layer), then how the original is kept safe.
  QString TxtPictureIncomplete, TxtOpenedUntitled;
  // Before unsaved work is closed ("%1" is the document), and the buttons
  // of the program's own boxes and dialogs.
  QString TxtSaveChanges, TxtSaveButton, TxtDiscardButton, TxtCancelButton, TxtOkButton,
      TxtYesButton, TxtNoButton;
  // A save that wrote nothing because the name's type is unknown (the name
  // follows), and the question before a name the program completed
  // replaces a file ("%1").
  QString TxtUnknownSaveType, TxtReplaceFile;
  // The file dialogs' titles and filters ("description|patterns|...").
  QString TxtSaveCopyTitle, TxtSaveEventTitle, TxtOpenPictureFilter, TxtSavePictureFilter,
      TxtSaveCopyFilter, TxtEventFilter;
  // The layer window's status line: "Layer: " n "[KB] / Undo: " n "[KB]".
  QString TxtLayerStatus, TxtUndoStatus;
  // Room notices, each preceded by the member's name: its received data was
  // lost for lack of memory; it could not keep up and was cut off.
  QString TxtRoomDataLost, TxtRoomMemberCut;
  // Preceded by the member's name: it sent as another member (or logged in
  // twice) and was cut off; its events on others' or missing layers were
  // dropped. A newcomer told to try again later.
  QString TxtRoomForged, TxtRoomForeignLayers, TxtRoomBusy;
  // The room's notices in the chat log and its messages. "%1" is the
  // server's address, the member count or the layers per member; a
  // member's name goes in front of the join, leave and bad-event notices.
  QString TxtRoomStandby, TxtRoomConnecting, TxtRoomJoined, TxtRoomLeft, TxtRoomCannotConnect,
      TxtRoomServerFound, TxtRoomConnected, TxtRoomOtherVersion, TxtRoomFull, TxtRoomBadPassword,
      TxtRoomCanvasReceived, TxtRoomLayers, TxtRoomBadEvent, TxtRoomServerDown,
      TxtRoomConnectionEnded, TxtRoomExportedEvents;
};

const TLocalizedTexts& LocalizedTexts();
// The language of the last LocalizeTexts (native before the first).
TUiLanguage CurrentLanguage();

struct TextEntry {
  const char* key;
  const char* native;
  const char* english;
  QString TLocalizedTexts::*field;
};
std::span<const TextEntry> LocalizedTextTable();

enum class TextProperty { Caption, Hint, Value };
// One text of a window: component nullptr is the window's own caption. A
// Value row is a text the window composes itself (read with WindowText).
struct WindowTextEntry {
  const char* window;
  const char* component;
  TextProperty property;
  const char* native;
  const char* english;
};
std::span<const WindowTextEntry> WindowTextTable();

struct HelpLine {
  const char* native;
  const char* english;
};
// The shortcut help, 28 lines.
std::span<const HelpLine> HelpLines();

// Sets the language and the message texts for it. Localize
// (app/windows/window_texts.h) also puts it in every window that exists.
void LocalizeTexts(TUiLanguage language);
// The text of a table row in that language.
QString PickText(const char* native, const char* english, TUiLanguage language);
// A window text in the current language ("TPenWindow2", "CaptionPrefix").
QString WindowText(const char* window, const char* component);

// The system language as a three-letter code ("KOR", "JPN", "ENU"), from the
// locale environment (LC_ALL, LC_MESSAGES, LANG). C, POSIX and no locale at
// all (which is C) are English, "ENU"; nullopt stands for a system that
// names no language, which a locale never is.
std::optional<std::string> SystemLanguage();
std::optional<std::string> SystemLanguageFrom(const char* lcAll, const char* lcMessages,
                                              const char* lang);
// The language at start-up: the stored "Japanese" choice, else the system
// language (Japanese, Korean or none: native; any other: English).
TUiLanguage ChooseLanguage(std::optional<bool> storedJapanese,
                           const std::optional<std::string>& systemLanguage);
TUiLanguage ChooseStartLanguage(const SettingsStore& settings);
void StoreLanguage(SettingsStore& settings, TUiLanguage language);

/*
 * Holds the interface's two-language texts and picks between them. Three static tables pair each
 * text's native and English form. The first holds named texts that LocalizeTexts copies into the
 * global TLocalizedTexts through member pointers; the second holds per-window component texts that
 * WindowText looks up; the third holds the shortcut help lines. The chosen language is global
 * state set by LocalizeTexts and read by WindowText and CurrentLanguage, so anything asked before
 * the first call gets the native side. The start language comes from a stored setting, else from
 * the locale environment variables reduced to a three-letter code.
 */
#include "app/core/localization.h"

#include <cctype>
#include <cstdlib>

#include "platform/settings.h"

namespace {

// Assigned only by LocalizeTexts; until its first call every field keeps its default-constructed
// value. LocalizedTexts hands out a reference to this one object, so a holder of that reference
// sees the texts of each later call.
TLocalizedTexts g_texts;
// Native until LocalizeTexts runs, so WindowText and CurrentLanguage answer with the native side
// before any language has been chosen.
TUiLanguage g_language = langNative;

// Each row gives a key name, the native text, the English text and the TLocalizedTexts member that
// LocalizeTexts assigns. A member with no row here is never assigned, and two rows for one member
// would leave the later row's text. Texts holding %1 keep that placeholder in both forms, and
// leading or trailing spaces are kept exactly as written.
const TextEntry kTexts[] = {
    {"TxtCannotFindFile", "파일이 발견되지 않았습니다", "Can not find file!",
     &TLocalizedTexts::TxtCannotFindFile},
    {"TxtUnknownFormat", "알수없는 형식임", "Unknown file format!",
     &TLocalizedTexts::TxtUnknownFormat},
    {"TxtNoExportAfter", "이후에는 이벤트파일로 저장 할 수 없습니다. 괜찮으시겠습니까?",
     "After this event, you can't export event data, OK?", &TLocalizedTexts::TxtNoExportAfter},
    {"TxtClipNotBitmap", "클립보드의 데이터는 비트맵형식이 아닙니다.",
     "Clip board's data is not BITAMP format", &TLocalizedTexts::TxtClipNotBitmap},
    {"TxtImported", "이벤트 파일 재생.", "Imported", &TLocalizedTexts::TxtImported},
    {"TxtStoppedPlaying", "재생 정지/종료", "Stopped event playing",
     &TLocalizedTexts::TxtStoppedPlaying},
    {"TxtPlayingImported", "이벤트파일 재생중:::::::", "Playing imported file",
     &TLocalizedTexts::TxtPlayingImported},
    {"TxtLayerMemory", "레이어/ 사용메모리 ", "Layer/ used memory ",
     &TLocalizedTexts::TxtLayerMemory},
    {"TxtCloseApp", "프로그램을 종료하시겠습니까?", "Are you ready to close application?",
     &TLocalizedTexts::TxtCloseApp},
    {"TxtSavedImage", "작품 저장 완료.", "Saved image.", &TLocalizedTexts::TxtSavedImage},
    {"TxtExportedEvents", "이벤트 파일을 저장했습니다.", "Exported event file.",
     &TLocalizedTexts::TxtExportedEvents},
    {"TxtDangerousData", "위험한 데이터여서 불러오기를 중지합니다!!",
     "Aborted, because of dangerous data!", &TLocalizedTexts::TxtDangerousData},
    {"TxtCaptured", "현재 캔버스에 보여지는 작품을 캡쳐함", "Captured active window.",
     &TLocalizedTexts::TxtCaptured},
    {"TxtResizeTitle", "사이즈변경", "Resize", &TLocalizedTexts::TxtResizeTitle},
    {"TxtResolutionTitle", "해상도변경", "Change resolution", &TLocalizedTexts::TxtResolutionTitle},
    {"TxtCloseDocument", "정말 닫습니까?", "Are you sure to close?",
     &TLocalizedTexts::TxtCloseDocument},
    {"TxtNoUndoAfter", "Undo를 할수 없습니다.괜찮습니까?", "After this event, you can't Undo, OK?",
     &TLocalizedTexts::TxtNoUndoAfter},
    {"TxtSavedSetting", "「설정 저장 완료」", "\"Saved Setting\"",
     &TLocalizedTexts::TxtSavedSetting},
    {"TxtSizeOn", "필압사이즈ON", "EnableSize", &TLocalizedTexts::TxtSizeOn},
    {"TxtSizeOff", "필압사이즈OFF", "DisableSize", &TLocalizedTexts::TxtSizeOff},
    {"TxtTransOn", "필압투명도ON", "EnableTransparency", &TLocalizedTexts::TxtTransOn},
    {"TxtTransOff", "필압투명도OFF", "DisableTransparency", &TLocalizedTexts::TxtTransOff},
    {"TxtEdgeOn", "끝을 매끄럽게", "EnableEdgeSmooth", &TLocalizedTexts::TxtEdgeOn},
    {"TxtEdgeOff", "끝을 매끄럽게 안함", "DisableEdgeSmooth", &TLocalizedTexts::TxtEdgeOff},
    {"TxtMinLabel", "최소사이즈 ", "MinimumSize ", &TLocalizedTexts::TxtMinLabel},
    {"TxtWidthLabel", "최대굵기 ", "BrushWidth ", &TLocalizedTexts::TxtWidthLabel},
    {"TxtEffectLabel", "효과 ", "Effect ", &TLocalizedTexts::TxtEffectLabel},
    {"TxtEnvLabel", "주변영향 ", "EnvEffect ", &TLocalizedTexts::TxtEnvLabel},
    {"TxtSpeedLabel", "침투속도 ", "Penetrate ", &TLocalizedTexts::TxtSpeedLabel},
    {"TxtGammaLabel", "필압보정 ", "PressCorrect ", &TLocalizedTexts::TxtGammaLabel},
    {"TxtPenName", "『연필/펜』", "\"Pencil/Pen\"", &TLocalizedTexts::TxtPenName},
    {"TxtWcName", "『수채풍』", "\"Watercolor\"", &TLocalizedTexts::TxtWcName},
    {"TxtBlurName", "『블러(久)』", "\"Blur (former)\"", &TLocalizedTexts::TxtBlurName},
    {"TxtEraserName", "『 지우개 』", "\"Eraser\"", &TLocalizedTexts::TxtEraserName},
    {"TxtBlur2Name", "『블러(新)』", "\"Blur (new)\"", &TLocalizedTexts::TxtBlur2Name},
    {"TxtSaveFailed", "저장하지 못했습니다. 이전 파일은 그대로 남아 있습니다.",
     "Could not save the file. The previous file is unchanged.", &TLocalizedTexts::TxtSaveFailed},
    {"TxtCannotReadFile", "파일을 읽을 수 없습니다.", "Can not read the file!",
     &TLocalizedTexts::TxtCannotReadFile},
    {"TxtLobbyBadValue", "로비의 방 정보가 없거나 잘못되었습니다: ",
     "The lobby's room value is missing or invalid: ", &TLocalizedTexts::TxtLobbyBadValue},
    {"TxtLobbyBusy", "< 방이 열려 있어 로비의 요청을 거절함 >",
     "< A room is open: the lobby's request was refused >", &TLocalizedTexts::TxtLobbyBusy},
    {"TxtWarningCaption", "경고", "Warning", &TLocalizedTexts::TxtWarningCaption},
    {"TxtWpbUnknownFormat", "형식을 알수 없음", "Unknown format",
     &TLocalizedTexts::TxtWpbUnknownFormat},
    {"TxtEventsBroken", "이벤트파일이 깨졌습니다. 이벤트파일 출력은 무효입니다.",
     "The event data is broken. The event file can no longer be exported.",
     &TLocalizedTexts::TxtEventsBroken},
    {"TxtRecoveryNotice", "지난번에 프로그램이 비정상적으로 종료되어 파일을 복구합니다.",
     "The program did not end normally last time, so the file is restored.",
     &TLocalizedTexts::TxtRecoveryNotice},
    {"TxtCombineQuestion", "합치면 되돌릴수 없어요. 실행할까요?",
     "Combined layers cannot be undone. Combine them?", &TLocalizedTexts::TxtCombineQuestion},
    {"TxtCombineRefused", "다른 레이어와는 합칠수 없어요.", "These layers cannot be combined.",
     &TLocalizedTexts::TxtCombineRefused},
    {"TxtPictureIncomplete",
     "파일이 도중에 끝나서 그림이 완전하지 않습니다. 다 읽지 못한 레이어 (1이 맨 아래): ",
     "The file ends early, so the picture is incomplete. Layers not read in full (1 is the "
     "bottom layer): ",
     &TLocalizedTexts::TxtPictureIncomplete},
    {"TxtOpenedUntitled", "원본 파일을 덮어쓰지 않도록 이름 없는 작품으로 열었습니다.",
     "It was opened as an untitled picture, so that saving cannot overwrite the original file.",
     &TLocalizedTexts::TxtOpenedUntitled},
    {"TxtSaveChanges", "\"%1\"의 변경 내용을 저장하시겠습니까?", "Save the changes to \"%1\"?",
     &TLocalizedTexts::TxtSaveChanges},
    {"TxtSaveButton", "저장(&S)", "&Save", &TLocalizedTexts::TxtSaveButton},
    {"TxtDiscardButton", "저장 안 함(&D)", "&Discard", &TLocalizedTexts::TxtDiscardButton},
    {"TxtCancelButton", "취소(&C)", "&Cancel", &TLocalizedTexts::TxtCancelButton},
    {"TxtOkButton", "확인(&O)", "&OK", &TLocalizedTexts::TxtOkButton},
    {"TxtYesButton", "예(&Y)", "&Yes", &TLocalizedTexts::TxtYesButton},
    {"TxtNoButton", "아니요(&N)", "&No", &TLocalizedTexts::TxtNoButton},
    {"TxtUnknownSaveType", "알 수 없는 파일 형식이어서 저장하지 않았습니다: ",
     "Nothing was saved: the file type is unknown: ", &TLocalizedTexts::TxtUnknownSaveType},
    {"TxtReplaceFile", "\"%1\" 파일이 이미 있습니다. 바꾸시겠습니까?",
     "\"%1\" already exists. Replace it?", &TLocalizedTexts::TxtReplaceFile},
    {"TxtSaveCopyTitle", "파일을 복제하여 저장", "Save a copy", &TLocalizedTexts::TxtSaveCopyTitle},
    {"TxtSaveEventTitle", "이벤트 파일 저장", "Save event file",
     &TLocalizedTexts::TxtSaveEventTitle},
    {"TxtOpenPictureFilter",
     "읽기가능한 파일 (*.wpb; *.bmp; *.jpg) |*.wpb;*.bmp;*.jpg|Quillorama1.1 형식 "
     "(*.wpb)|*.wpb|Windows 비트맵파일형식 (*.bmp)  |*.bmp|JPEG format (*.jpg)|*.jpg",
     "Readable files (*.wpb; *.bmp; *.jpg) |*.wpb;*.bmp;*.jpg|Quillorama1.1 format "
     "(*.wpb)|*.wpb|Windows bitmap (*.bmp)  |*.bmp|JPEG format (*.jpg)|*.jpg",
     &TLocalizedTexts::TxtOpenPictureFilter},
    {"TxtSavePictureFilter",
     "Quillorama형식 (작품데이터) *.wpb|*.wpb|Windows비트맵파일(*.bmp)|*.bmp|JPEG파일 "
     "(*.jpg)|*.jpg",
     "Quillorama format (picture data) *.wpb|*.wpb|Windows bitmap file (*.bmp)|*.bmp|JPEG file "
     "(*.jpg)|*.jpg",
     &TLocalizedTexts::TxtSavePictureFilter},
    {"TxtSaveCopyFilter", "Windows비트맵 파일(*.bmp)|*.bmp|JPEG파일 (*.jpg)|*.jpg",
     "Windows bitmap file (*.bmp)|*.bmp|JPEG file (*.jpg)|*.jpg",
     &TLocalizedTexts::TxtSaveCopyFilter},
    {"TxtEventFilter", "Quillorama이벤트형식 (*.wpe)|*.wpe", "Quillorama event file (*.wpe)|*.wpe",
     &TLocalizedTexts::TxtEventFilter},
    {"TxtLayerStatus", "레이어: ", "Layer: ", &TLocalizedTexts::TxtLayerStatus},
    {"TxtUndoStatus", "[KB] / 실행취소: ", "[KB] / Undo: ", &TLocalizedTexts::TxtUndoStatus},
    {"TxtRoomDataLost", " : 메모리가 부족해 받은 데이터를 잃음, 그림이 다를 수 있음",
     " : received data lost for lack of memory; this copy may differ",
     &TLocalizedTexts::TxtRoomDataLost},
    {"TxtRoomMemberCut", " : 따라오지 못해 연결을 끊음",
     " : could not keep up and was disconnected", &TLocalizedTexts::TxtRoomMemberCut},
    {"TxtRoomForged", " : 다른 멤버로 보내어 연결을 끊음",
     " : sent as another member and was disconnected", &TLocalizedTexts::TxtRoomForged},
    {"TxtRoomForeignLayers", " : 남의 레이어나 없는 레이어에 보낸 이벤트는 버림",
     " : events on others' or missing layers were dropped",
     &TLocalizedTexts::TxtRoomForeignLayers},
    {"TxtRoomBusy", "< 접속이 많음, 잠시후 다시 접속 >", "< The room is busy; try again shortly >",
     &TLocalizedTexts::TxtRoomBusy},
    {"TxtRoomStandby", "< 서버대기 >", "< Standing by >", &TLocalizedTexts::TxtRoomStandby},
    {"TxtRoomConnecting", "<서버에 접속  (%1) >", "<Connecting to the server (%1) >",
     &TLocalizedTexts::TxtRoomConnecting},
    {"TxtRoomJoined", " 가 입장.현재%1명.", " joined. Now %1 members.",
     &TLocalizedTexts::TxtRoomJoined},
    {"TxtRoomLeft", " 가 퇴실:현재 %1명>", " left: now %1 members>", &TLocalizedTexts::TxtRoomLeft},
    {"TxtRoomCannotConnect", "< 접속할수없음 >", "< Cannot connect >",
     &TLocalizedTexts::TxtRoomCannotConnect},
    {"TxtRoomServerFound", "< 서버인식 >", "< Server found >",
     &TLocalizedTexts::TxtRoomServerFound},
    {"TxtRoomConnected", "<접속완료>", "<Connected>", &TLocalizedTexts::TxtRoomConnected},
    {"TxtRoomOtherVersion", "< 타 버젼은 접속 불가 >", "< Another version cannot join >",
     &TLocalizedTexts::TxtRoomOtherVersion},
    {"TxtRoomFull", "<  인원 꽉참  >", "< The room is full >", &TLocalizedTexts::TxtRoomFull},
    {"TxtRoomBadPassword", "<   암호가 맞지않음     >", "< Wrong password >",
     &TLocalizedTexts::TxtRoomBadPassword},
    {"TxtRoomCanvasReceived", "< 캔버스  정보얻음 >", "< Canvas received >",
     &TLocalizedTexts::TxtRoomCanvasReceived},
    {"TxtRoomLayers", "<레이어장수: %1[장/명]>", "<Layers: %1 [per member]>",
     &TLocalizedTexts::TxtRoomLayers},
    {"TxtRoomBadEvent", " : 잘못된 이벤트, 재생중지", " : bad event, replay stopped",
     &TLocalizedTexts::TxtRoomBadEvent},
    {"TxtRoomServerDown", "서버다운되어 접속을 끊습니다.", "The server is down; disconnecting.",
     &TLocalizedTexts::TxtRoomServerDown},
    {"TxtRoomConnectionEnded", "<서버접속끝>", "<Server connection ended>",
     &TLocalizedTexts::TxtRoomConnectionEnded},
    // Not TxtExportedEvents: the room has always written this one without
    // the space.
    {"TxtRoomExportedEvents", "이벤트파일을 저장했습니다.", "Exported event file.",
     &TLocalizedTexts::TxtRoomExportedEvents},
};

using P = TextProperty;

// Rows give the window class name, the component name (nullptr for the window's own text), the
// property the text is for, then the native and English texts. WindowText scans these rows from
// the top, and WindowTextTable hands out the whole array.
const WindowTextEntry kWindowTexts[] = {
    // Main window menus.
    {"TQVMain", "File1", TextProperty::Caption, "파일(&F)", "File(&F)"},
    {"TQVMain", "FileNewItem", TextProperty::Caption, "새 파일 ...(&N)", "New(&N)..."},
    {"TQVMain", "FileOpenItem", TextProperty::Caption, "열기(&O)...", "Open(&O)..."},
    {"TQVMain", "FileCloseItem", TextProperty::Caption, "닫기(&C)", "Close(&C)"},
    {"TQVMain", "FileSaveItem", TextProperty::Caption, "저장(&S)", "Save(&S)"},
    {"TQVMain", "FileSaveAsItem", TextProperty::Caption, "다른이름 저장...(&A)", "SaveAs(&A)..."},
    {"TQVMain", "FileSaveCopyItem", TextProperty::Caption, "복제저장...(&Y)", "SaveCopy(&Y)..."},
    {"TQVMain", "EventImportItem", TextProperty::Caption, "이벤트파일 불러오기...(&I)",
     "Import event file(&I)..."},
    {"TQVMain", "EventExportItem", TextProperty::Caption, "이벤트파일 저장...(&E)",
     "Export event file(&E)..."},
    {"TQVMain", "EnvWinItem", TextProperty::Caption, "환경설정...(&P)", "Preference(&P)..."},
    {"TQVMain", "FileExitItem", TextProperty::Caption, "종료(&X)", "Exit(&X)"},
    {"TQVMain", "FileExitItem", TextProperty::Hint, "프로그램을 종료합니다.", "Exits the program."},
    {"TQVMain", "Edit1", TextProperty::Caption, "편집(&E)", "Edit(&E)"},
    {"TQVMain", "UndoItem", TextProperty::Caption, "Undo(&Z)", "Undo(&X)"},
    {"TQVMain", "CopyItem", TextProperty::Caption, "보이는 부분을 복사 (클립보드로)",
     "Copy to clipboard"},
    {"TQVMain", "PasteItem", TextProperty::Caption, "클립보드로부터 붙여넣기(&V)",
     "Paste from clipboard(&V)"},
    {"TQVMain", "PaperResizeItem", TextProperty::Caption, "용지사이즈변경...", "Resize..."},
    {"TQVMain", "PaperResolutionItem", TextProperty::Caption, "용지해상도변경...", "Reolution..."},
    {"TQVMain", "PaperColorItem", TextProperty::Caption, "현재색으로 용지색으로 변경(&P)",
     "Change paper color(&P)"},
    {"TQVMain", "VFlipItem", TextProperty::Caption, "보이는부분상하반전",
     "Vertical turn over (Visible layer)"},
    {"TQVMain", "HFlipItem", TextProperty::Caption, "보이는부분좌우반전",
     "Horizontal turn over (Visible layer)"},
    {"TQVMain", "Rotate180Item", TextProperty::Caption, "보이는부분180도회전",
     "Rotate 3.14[rad] (Visible layer)"},
    {"TQVMain", "NegaPosiItem", TextProperty::Caption, "보이는부분색반전",
     "Reversal (Visible layer)"},
    {"TQVMain", "RotateRightItem", TextProperty::Caption, "작품 우회전", "Rotate right"},
    {"TQVMain", "RotateLeftItem", TextProperty::Caption, "작품 좌회전", "Rotate left"},
    {"TQVMain", "Show1", TextProperty::Caption, "보기(&V)", "Show(&V)"},
    {"TQVMain", "ZoomInItem", TextProperty::Caption, "확대보기\tCtrl+\"+\"", "ZoomIn\tCtrl+\"+\""},
    {"TQVMain", "ZoomOutItem", TextProperty::Caption, "축소보기\tCtrl+\"-\"",
     "ZoomOut\tCtrl+\"-\""},
    {"TQVMain", "EventWaitItem", TextProperty::Caption, "이벤트파일재생을 천천히...",
     "Event playing with weight"},
    {"TQVMain", "EventStopItem", TextProperty::Caption, "이벤트파일재생중지", "Stop event playing"},
    {"TQVMain", "CaptureSaveItem", TextProperty::Caption, "기본저장위치에 년월일표기로 BITMAP저장",
     "Quick save as BMP"},
    {"TQVMain", "Window1", TextProperty::Caption, "윈도우(&W)", "Window(&W)"},
    {"TQVMain", "WindowCascadeItem", TextProperty::Caption, "계단식배열(&C)", "Cascade(&C)"},
    {"TQVMain", "WindowTileItem", TextProperty::Caption, "타일식배열(&T)", "Tile(&T)"},
    {"TQVMain", "WindowArrangeItem", TextProperty::Caption, "아이콘정렬(&A)", "Arrange(&A)"},
    {"TQVMain", "WindowMinimizeItem", TextProperty::Caption, "창 최소화 (&M)", "Minimize(&M)"},
    {"TQVMain", "ShowAllToolItem", TextProperty::Caption, "모든 툴 보기", "Show all tools"},
    {"TQVMain", "DefaultToolPosItem", TextProperty::Caption, "툴 위치 초기화",
     "Set default tool pos"},
    {"TQVMain", "ToolWinItem", TextProperty::Caption, "툴박스 보기", "Show ToolBox"},
    {"TQVMain", "ColorWinItem", TextProperty::Caption, "컬러 팔레트 보기", "Show ColorPalette"},
    {"TQVMain", "BrushWinItem", TextProperty::Caption, "브러시 툴 보기", "Show BrushWindow"},
    {"TQVMain", "PreviewWinItem", TextProperty::Caption, "미리보기 보기", "Show PreviewWindow"},
    {"TQVMain", "LayerWinItem", TextProperty::Caption, "레이어 윈도우 보기", "Show LayerWindow"},
    {"TQVMain", "NetworkItem", TextProperty::Caption, "네트웍(&N)", "Network(&N)"},
    {"TQVMain", "NetHomepageItem", TextProperty::Caption, "Quillorama  WebPage를 웹으로 보기",
     "Open Quillorama support site through WebBrowser"},
    {"TQVMain", "NetUploadItem", TextProperty::Caption, "완성된 이벤트 데이터를 업로드(영문)",
     "Upload image through WebBrowser"},
    {"TQVMain", "NetLatestItem", TextProperty::Caption, "한글QV 받는곳",
     "QV Korean_ver Download..."},
    {"TQVMain", "NetClientItem", TextProperty::Caption, "네트웍 윈도우 보기...(&N)",
     "Show NetworkWindow(&N)..."},
    {"TQVMain", "NetFinishItem", TextProperty::Caption, "네트웍 종료(&E)", "Finish Networking(&E)"},
    {"TQVMain", "Help1", TextProperty::Caption, "도움말(&H)", "Help(&H)"},
    {"TQVMain", "N24", TextProperty::Caption, "단축키 보기...(&H)", "Show help(&H)..."},
    {"TQVMain", "JapaneseItem", TextProperty::Caption, "한국어(&K)", "한국어(&K)"},
    {"TQVMain", "EnglishItem", TextProperty::Caption, "English(&E)", "English(&E)"},
    // Chat and network windows.
    {"TChatWindow", nullptr, P::Caption, "채팅 윈도우", "ChatWindow"},
    {"TChatWindow", "LabelMessage", P::Caption, "메시지", "Message"},
    {"TNetWindow", nullptr, P::Caption, "네트웍 윈도우", "NetworkWindow"},
    {"TNetWindow", "TabSheet2", P::Caption, "서버대기", "Server"},
    {"TNetWindow", "TabSheet1", P::Caption, "클라이언트 접속", "Client"},
    {"TNetWindow", "TabSheet3", P::Caption, "네트웍 설정", "Network Preference"},
    {"TNetWindow", "LabelNetWidth", P::Caption, "↔", "Width"},
    {"TNetWindow", "LabelNetHeight", P::Caption, " ↕", "Height"},
    {"TNetWindow", "LabelPort", P::Caption, "포트번호", "Port"},
    {"TNetWindow", "ButtonStandby", P::Caption, "대기", "Stand by"},
    {"TNetWindow", "ButtonConnect", P::Caption, "접속", "Connect"},
    {"TNetWindow", "LabelIP", P::Caption, "접속  IP", "Connect IP"},
    {"TNetWindow", "LabelMan", P::Caption, "최대인원", "MaxMember"},
    {"TNetWindow", "LabelLayer", P::Caption, "레이어수", "LayerNum"},
    {"TNetWindow", "LabelClientUser", P::Caption, "유저이름", "UserName"},
    {"TNetWindow", "LabelServerUser", P::Caption, "유저이름", "UserName"},
    {"TNetWindow", "LabelClientPassword", P::Caption, "   암호", "Password"},
    {"TNetWindow", "LabelServerPassword", P::Caption, "   암호", "Password"},
    // Tool windows and the brush window.
    {"TColorWindow", nullptr, P::Caption, "컬러 팔레트", "Color Palette"},
    {"TColorWindow", "PaintBox3", P::Hint,
     "자주사용하는 색을 저장할수 있습니다.왼쪽클릭으로 꺼내, 오른쪽 클릭으로 현재의 색을 저장",
     "You can stock colors. Click to get, RightClick to stock brush color."},
    {"TLayerWindow", nullptr, P::Caption, "레이어 윈도우", "Layer Window"},
    {"TPreviewWindow", nullptr, P::Caption, "미리보기 보기", "Preview Window"},
    {"TColorWindow", "PaintBox4", P::Hint, "현재 선택한 색입니다.", "The colour in use."},
    {"TPenWindow2", "CaptionPrefix", P::Value, "브러시 : ", "BrushInfo : "},
    {"TPenWindow2", "HintWcEffect", P::Value, "최초로 접한 색과의 영향받는 색의 수치는...",
     "How much the colour first touched tints the brush..."},
    {"TPenWindow2", "HintBlurEffect", P::Value, "얼마나 짙한 흐림을 줄것인가...",
     "How strong a blur to give..."},
    {"TPenWindow2", "HintWcEnv", P::Value, "브러시 주변의 색은 영향을 얼마나",
     "How much the colours around the brush count"},
    {"TPenWindow2", "HintWcSpeed", P::Value, "선택한 색이 변화할때까지의 번짐의 길이는...",
     "How far the chosen colour spreads before it changes..."},
    {"TLayerWindow", "LayerItem", P::Caption, "레이어", "Layer"},
    {"TLayerWindow", "MultiItem", P::Caption, "새레이어 (곱셈레이어 / 표준)",
     "NewLayer (MultiplyMode/Default)"},
    {"TLayerWindow", "AddItem", P::Caption, "새레이어 (덧셈레이어)", "NewLayer (AddMode)"},
    {"TLayerWindow", "SubItem", P::Caption, "새레이어 (뺄셈레이어)", "NewLayer (SubtractMode)"},
    {"TLayerWindow", "DeleteItem", P::Caption, "사용중인 레이어 삭제", "Delete (Active layer)"},
    {"TLayerWindow", "EditItem", P::Caption, "편집", "Edit"},
    {"TLayerWindow", "CombineItem", P::Caption, "보이는부분합침", "Combine (Shown layer)"},
    {"TLayerWindow", "CopyItem", P::Caption, "사용중인 레이어 복제", "Copy (Active layer)"},
    {"TLayerWindow", "CombLowerItem", P::Caption, "아래레이어 합침", "Combine to lower layer"},
    {"TLayerWindow", "FilterItem", P::Caption, "필터", "Filter"},
    {"TLayerWindow", "UpsideDownItem", P::Caption, "사용중인 레이어 상하반전",
     "Vertical turn over (Active layer)"},
    {"TLayerWindow", "MirrorItem", P::Caption, "사용중인 레이어 좌우반전",
     "Horizontal turn over (Active layer)"},
    {"TLayerWindow", "NegaposiItem", P::Caption, "사용중인 레이어 색 반전",
     "Reversal (Active layer)"},
    {"TLayerWindow", "Rot180Item", P::Caption, "사용중인 레이어 180도회전",
     "Rotate 180[deg] (Active layer)"},
    // Dialogs.
    {"TNewWindow", nullptr, P::Caption, "새 파일", "New"},
    {"TNewWindow", "Label3", P::Caption, "↔", "Width"},
    {"TNewWindow", "Label4", P::Caption, " ↕", "Height"},
    {"TNewWindow", "TabControl1#5", P::Caption, "*클립보드 크기", "*Clipboard's Size"},
    {"TNewWindow", "BitBtn1", P::Caption, "확인", "OK"},
    {"TNewWindow", "BitBtn2", P::Caption, "취소", "Cancel"},
    {"TEnvWindow", nullptr, P::Caption, "환경설정", "Preference"},
    {"TEnvWindow", "LabelJpeg", P::Caption, "JPEG저장품질", "JPEG Save Quality"},
    {"TEnvWindow", "BitBtn1", P::Caption, "확인", "OK"},
    {"TEnvWindow", "BitBtn2", P::Caption, "취소", "Cancel"},
    {"TResoWindow", "LabelWidth", P::Caption, "新넓이", "NewWidth"},
    {"TResoWindow", "LabelWidth2", P::Caption, "新넓이", "NewWidth"},
    {"TResoWindow", "LabelHeight", P::Caption, "  新길이", "NewHeight"},
    {"TResoWindow", "LabelHeight2", P::Caption, "  新길이", "NewHeight"},
    {"TResoWindow", "CheckFixed", P::Caption, "작품 종횡비 고정", "Fix width and height rate"},
    {"TResoWindow", "LabelCaution", P::Caption, "(주의)작품축소(웹용)때만 사용바람.",
     "(*) Use mainly minimize."},
    {"TResoWindow", "PageControl1#0", P::Caption, "픽셀", "pixel"},
    {"TResoWindow", "BitBtn1", P::Caption, "확인", "OK"},
    {"TResoWindow", "BitBtn2", P::Caption, "취소", "Cancel"},
    {"TSizeWindow", "LabelWidth", P::Caption, "↔", "Width"},
    {"TSizeWindow", "LabelHeight", P::Caption, " ↕", "Height"},
    {"TSizeWindow", "RadioButton1", P::Caption, "좌상단", "TopLeft"},
    {"TSizeWindow", "RadioButton2", P::Caption, "상단", "Top"},
    {"TSizeWindow", "RadioButton3", P::Caption, "우상단", "TopRight"},
    {"TSizeWindow", "RadioButton4", P::Caption, "좌측", "Left"},
    {"TSizeWindow", "RadioButton5", P::Caption, "중앙", "Center"},
    {"TSizeWindow", "RadioButton6", P::Caption, "우측", "Right"},
    {"TSizeWindow", "RadioButton7", P::Caption, "좌하단", "BottomLeft"},
    {"TSizeWindow", "RadioButton8", P::Caption, "하단", "Bottom"},
    {"TSizeWindow", "RadioButton9", P::Caption, "우하단", "BottomRight"},
    {"TSizeWindow", "BitBtn1", P::Caption, "확인", "OK"},
    {"TSizeWindow", "BitBtn2", P::Caption, "취소", "Cancel"},
    {"TFormEventMul", nullptr, P::Caption, "재생 옵션", "Playback options"},
    {"TFormEventMul", "RadioRecorded", P::Caption, "원래 크기로 재생",
     "Replay at the recorded size"},
    {"TFormEventMul", "RadioScaled", P::Caption, "배율을 바꾸어 재생", "Replay scaled"},
    {"TFormEventMul", "Label1", P::Caption, "배율을 바꾸면 그림이 원본과",
     "A scaled replay may not"},
    {"TFormEventMul", "Label2", P::Caption, "같지 않을 수 있습니다.",
     "match the original picture."},
    {"TFormEventMul", "BitBtn1", P::Caption, "확인", "OK"},
    {"TFormEventMul", "BitBtn2", P::Caption, "취소", "Cancel"},
    // Selection viewer.
    {"TSelectWindow", nullptr, P::Caption, "선택 영역 보기", "Selection viewer"},
    // Shortcut help window.
    {"TEzHelpWindow", nullptr, P::Caption, "단축키 모음 윈도우", "Help Window"},
    {"TEzHelpWindow", "TabSheet1", P::Caption, "단축키 일람", "Short cuts"},
};

// Native and English forms of each shortcut help line, in the order HelpLines returns them; the
// rows whose two texts are both empty sit between groups of shortcuts.
const HelpLine kHelpLines[] = {
    {"[Ctrl][+] / [F5] 『줌인』", "[Ctrl][+] / [F5]  \"ZoomIn\""},
    {"[Ctrl][-] / [F6] 『줌아웃』", "[Ctrl][-] / [F6]  \"ZoomOut\""},
    {"[SPACE][Ctrl][클릭] 『줌인』", "[SPACE][Ctrl][Click] \"ZoomIn\""},
    {"[SPACE][Ctrl][Alt][클릭] 『줌아웃』", "[SPACE][Ctrl][Alt][Click] \"ZoomOut\""},
    {"", ""},
    {"[Ctrl][Alt][+] 『줌인(윈도우사이즈 자동변경)』",
     "[Ctrl][Alt][+] \"ZoomIn (Auto window resize)\""},
    {"[Ctrl][Alt][-] 『줌아웃(윈도우사이즈 자동변경)』",
     "[Ctrl][Alt][-] \"ZoomOut (Auto window resize)\""},
    {"[Ctrl][Z] 『실행취소 (각 레이어당 8회까지 가능)』",
     "[Ctrl][Z] \"Undo (Max 8 times /layer)\""},
    {"", ""},
    {"[Delete] 『사용중인 레이어그림 완전삭제』", "[Delete] \"Clear layer\""},
    {"[Insert] 『사용중인 레이어를 현재색으로 채움』", "[Insert] \"Fill layer use brush color\""},
    {"", ""},
    {"[SPACE][드래그] 『화면 스크롤』", "[SPACE][Drag] \"Scroll view\""},
    {"[Alt][드래그] 『화면 회전 스크롤([Alt]로 원위치)』",
     "[Alt][Drag] \"Rotate view ([Alt] to return)\""},
    {"[Ctrl][Alt][드래그] 『좌우로 브러시 사이즈 변경』", "[Ctrl][Alt][Drag] \"Change pen width\""},
    {"[우클릭] 또는 [Shift] 『스포이드 : 커서위치의 색 추출/사용』",
     "[Right click] or [Shift] \"Spoit: Pick up cursor position's color\""},
    {"[Ctrl+스포이드] 『사용중인 레이어의 색 추출/사용』",
     "[Ctrl+Spoit] \"Pick up ActiveLayer's color"},
    {"", ""},
    {"[Tab] 『툴 윈도우들을 숨기거나 나타냄』", "[Tab] \"Show/Hide, ToolWindow\""},
    {"[A] 『브러시툴·연필/펜 사용』", "[A] \"BrushTool/ Pen\""},
    {"[S] 『브러시툴·수채화 사용』", "[S] \"BrushTool/ Watercolor\""},
    {"[D] 『브러시툴·블러(新/久)사용』", "[D] \"BrushTool/ Blur\""},
    {"[F] 『브러시툴·지우개 사용』", "[F] \"BrushTool/ Eraser\""},
    {"[E] 『브러시툴의 설정탭을 좌로 이동』", "[E] \"BrushTool/ Change to left setting\""},
    {"[R] 『브러시툴의 설정탭을 우로 이동』", "[R] \"BrushTool/ Change to right setting\""},
    {"[브러시탭의 블러를 더블클릭] 『블러(久)사용가능』",
     "[Change to Blur with double click] \"Former blur brush\""},
    {"", ""},
    {"[Ctrl+레이어얼굴 클릭] 『클릭한 레이어 외에 다른레이어 상태 반전』",
     "[Ctrl+ Layer visible button] \"Set the layer visible inverse\""},
};

// std::toupper on a negative char value is undefined, so each byte goes through unsigned char
// first. It is used on the locale's region part and on the fallback language code.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// A reference to the single global set of texts, reflecting the most recent LocalizeTexts call.
const TLocalizedTexts& LocalizedTexts() {
  return g_texts;
}

// Only langEnglish takes the English text; every other language value takes the native one. Both
// are decoded as UTF-8, so the non-ASCII literals in the tables come out as written.
QString PickText(const char* native, const char* english, TUiLanguage language) {
  return QString::fromUtf8(language == langEnglish ? english : native);
}

// Always langNative or langEnglish, since LocalizeTexts folds every other value into langNative
// before storing it.
TUiLanguage CurrentLanguage() {
  return g_language;
}

// Views over the static arrays, valid for the whole run of the program.
std::span<const TextEntry> LocalizedTextTable() {
  return kTexts;
}

// The same rows WindowText searches, in the same order.
std::span<const WindowTextEntry> WindowTextTable() {
  return kWindowTexts;
}

// The pairs are not yet picked: a caller chooses a side itself, as PickText does for the other
// tables.
std::span<const HelpLine> HelpLines() {
  return kHelpLines;
}

// Stores the folded language first, so PickText below and every later WindowText use it. Then
// every TLocalizedTexts member named in kTexts is rewritten, and a second call switches all of
// them at once. Texts returned earlier by WindowText are QString copies and do not change.
void LocalizeTexts(TUiLanguage language) {
  g_language = language == langEnglish ? langEnglish : langNative;
  // entry.field is a pointer to a TLocalizedTexts member, so .* selects that member of g_texts.
  for (const TextEntry& entry : kTexts)
    g_texts.*entry.field = PickText(entry.native, entry.english, g_language);
}

// A linear search in which the first row matching both window and component wins, and no match
// gives an empty QString. The property is not compared, so where a component has several rows,
// such as FileExitItem's caption and hint, the earliest row answers. Example:
// WindowText("TNetWindow", nullptr) returns that window's caption row.
QString WindowText(const char* window, const char* component) {
  for (const WindowTextEntry& row : kWindowTexts) {
    if (qstrcmp(row.window, window) != 0) continue;
    // A null component asks for the window's own row and matches only rows whose component is
    // null; a named component never matches such a row, so the comparison below always sees two
    // names.
    if ((row.component == nullptr) != (component == nullptr)) continue;
    if (component && qstrcmp(row.component, component) != 0) continue;
    // The side follows g_language, that is, the last LocalizeTexts call.
    return PickText(row.native, row.english, g_language);
  }
  return {};
}

// Example: with LC_ALL unset and LC_MESSAGES "ko_KR.UTF-8", that value is taken, cut to "ko_KR"
// and split into "ko" and "KR", and the "ko" row gives "KOR". Every path below returns a code, so
// the result is never nullopt.
std::optional<std::string> SystemLanguageFrom(const char* lcAll, const char* lcMessages,
                                              const char* lang) {
  // The first non-empty of the three decides, as the C library does.
  const char* value = nullptr;
  // An empty variable is skipped just like an unset one: with LC_ALL set to "" and LC_MESSAGES
  // set, LC_MESSAGES decides.
  for (const char* v : {lcAll, lcMessages, lang})
    if (v && *v) {
      value = v;
      break;
    }
  // No locale at all is C. C and POSIX are the untranslated default of
  // servers, containers and ssh sessions: their messages are English.
  if (!value) return std::string("ENU");
  std::string locale = value;
  // The codeset after '.' and the modifier after '@' are dropped, whichever comes first: both
  // "de_DE@euro" and "de_DE.UTF-8" become "de_DE".
  const size_t cut = locale.find_first_of(".@");
  if (cut != std::string::npos) locale.resize(cut);
  // A value that was only a codeset or modifier, such as ".UTF-8", is empty after the cut and is
  // treated like C.
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::string("ENU");
  // The language is everything before the first '_', or the whole locale when there is none. It is
  // compared as written, while the region is upper-cased, so "en_gb" still finds the GB row but
  // "EN_US" matches no row and ends as "EN" on the last line.
  const std::string lang2 = locale.substr(0, locale.find('_'));
  // Without '_' the region is empty, and only the rows with an empty region can match; "de" gives
  // "DEU".
  const std::string region = locale.find('_') == std::string::npos
                                 ? std::string()
                                 : Upper(locale.substr(locale.find('_') + 1));
  // lang and region are compared with the locale's parts; code is the three-letter name returned
  // on a match.
  struct Code {
    const char* lang;
    const char* region;
    const char* code;
  };
  // A row with an empty region matches its language in any region, so a language's region rows
  // must come before its empty-region row. "zh_TW" stops at CHT, while "zh_CN" passes the TW and
  // HK rows and reaches CHS. "en_GB" gives ENG and "en_AU" falls through to ENU.
  static const Code kCodes[] = {
      {"ko", "", "KOR"},   {"ja", "", "JPN"},   {"en", "GB", "ENG"}, {"en", "", "ENU"},
      {"de", "", "DEU"},   {"fr", "", "FRA"},   {"es", "", "ESP"},   {"it", "", "ITA"},
      {"zh", "TW", "CHT"}, {"zh", "HK", "CHT"}, {"zh", "", "CHS"},   {"pt", "BR", "PTB"},
      {"pt", "", "PTG"},   {"ru", "", "RUS"},   {"nl", "", "NLD"},   {"sv", "", "SVE"},
      {"pl", "", "PLK"},
  };
  // !*c.region tests for an empty region string; such a row ignores the locale's region entirely.
  for (const Code& c : kCodes)
    if (lang2 == c.lang && (!*c.region || region == c.region)) return std::string(c.code);
  // A language with no row comes back upper-cased on its own: "fi_FI" gives "FI", which
  // ChooseLanguage then takes as English.
  return Upper(lang2);
}

// An unset variable makes getenv return null, which SystemLanguageFrom skips like an empty one.
std::optional<std::string> SystemLanguage() {
  return SystemLanguageFrom(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

// Example: stored nullopt with system "ENG" gives English; stored true with system "ENG" still
// gives the native interface.
TUiLanguage ChooseLanguage(std::optional<bool> storedJapanese,
                           const std::optional<std::string>& systemLanguage) {
  // A stored choice wins outright, whatever the system says: true means the native interface,
  // false English.
  if (storedJapanese) return *storedJapanese ? langNative : langEnglish;
  // With no system language to go on the native interface is chosen; SystemLanguage as written
  // always yields a code, so only a caller passing nullopt itself reaches this.
  if (!systemLanguage) return langNative;
  // A Japanese system has always chosen the native interface; a
  // Korean system plainly means the Korean interface too.
  return (*systemLanguage == "JPN" || *systemLanguage == "KOR") ? langNative : langEnglish;
}

// The "Japanese" bool under kQuilloramaKey is the stored choice; when ReadBool gives no value the
// locale decides. Example: no setting and LANG=fr_FR.UTF-8 give "FRA", so English.
TUiLanguage ChooseStartLanguage(const SettingsStore& settings) {
  return ChooseLanguage(settings.ReadBool(kQuilloramaKey, "Japanese"), SystemLanguage());
}

// Writes the key that ChooseStartLanguage reads, true for the native interface. The next start
// then repeats this choice without looking at the locale.
void StoreLanguage(SettingsStore& settings, TUiLanguage language) {
  settings.WriteBool(kQuilloramaKey, "Japanese", language == langNative);
}
